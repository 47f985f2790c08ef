/*
 * Picks what one start does by testing groups of options in a fixed order, where the first group
 * found decides, so an option's position on the command line does not matter. With none of them
 * given, a missing display still forces Headless.
 */
#include "app/ProgramMode.h"

namespace dk {

TProgramMode ChooseProgramMode(const QStringList& arguments, bool displayAvailable)
{
    // An option given alone, or with its value after "=".
    const auto given = [&arguments](std::initializer_list<const char*> names) {
        // "--backup=x" counts as "--backup", but "--backupx" does not.
        for (const char* name : names)
            for (const QString& argument : arguments)
                if (argument == QLatin1String(name) || argument.startsWith(QLatin1String(name) + u'='))
                    return true;
        return false;
    };
    if (given({"--install-service"}))
        return TProgramMode::InstallService;
    if (given({"--uninstall-service"}))
        return TProgramMode::UninstallService;
    if (given({"--check-config", "--init-database", "--status", "--backup", "--restore", "--version", "-v", "--help",
            "-h", "-?"}))
        return TProgramMode::Command;
    if (given({"--service"}))
        return TProgramMode::Service;
    if (given({"--headless"}) || !displayAvailable)
        return TProgramMode::Headless;
    return TProgramMode::Window;
}

} // namespace dk
