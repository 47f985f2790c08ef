/*
 * Prints what a start would make of the settings and gives the exit status. RunCheckConfig first
 * lets CheckEncoderLibrary add its warning to the check, then prints the lines, a verdict and the
 * listening place. The library is tried only when the check has no errors.
 */
#include "app/CheckConfigCommand.h"

#include "app/SettingsCheck.h"
#include "core/CodePage.h"
#include "core/IniFileException.h"
#include "core/PrintLine.h"
#include "core/SystemClock.h"
#include "encoder/DKMFDLLDoorlock.h"
#include "encoder/Option.h"
#include "shell/LogFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace dk {

void CheckEncoderLibrary(TSettingsCheck& check)
{
    if (check.HasErrors())
        return; // no start to load it
    try {
        TOption option(check.OptionFile, check.Install.InitialLockPassword);
        option.Load();
        // What the host says goes to a log of its own.
        const QTemporaryDir scratch;
        // Declared after the scratch folder and before the library, so destruction runs the other
        // way round: library, log, then the folder with the log file in it.
        TLogFile hostLog(scratch.filePath(QStringLiteral("check.LOG")), SystemClock::Instance());
        const auto library = CreateEncoderLibrary(option, hostLog);
        if (library->Loaded())
            return;
        const TSettingsFile settings = TSettingsFile::Read(check.OptionFile);
        const TSettingProblem problem
            = settings.Problem(SettingKey("DoorlockOption", "EncoderLibrary"), TSettingProblem::TSeverity::Warning,
                FromAnsi(library->Error()) + QStringLiteral("；程序照常启动，发卡器的操作都将失败"));
        // In the order of the lines.
        const auto after = std::find_if(check.Problems.begin(), check.Problems.end(),
            [&](const TSettingProblem& p) { return p.File == problem.File && p.Line > problem.Line; });
        check.Problems.insert(after, problem);
    } catch (const EIniFileException&) {
        // said by the check already
    }
}

int RunCheckConfig(TSettingsCheck check)
{
    CheckEncoderLibrary(check);
    const auto print = [](const QString& line) { PrintLine(stdout, line); };
    for (const QString& line : check.Lines())
        print(line);
    if (check.HasErrors())
        print(QStringLiteral("有错误：程序不会启动"));
    else if (check.Problems.empty())
        print(QStringLiteral("设置没有问题: %1").arg(QDir::toNativeSeparators(check.OptionFile)));
    if (!check.Listening.isEmpty())
        print(QStringLiteral("启动后将%1").arg(check.Listening));
    std::fflush(stdout);
    // Warnings alone, the encoder library's included, still give 0.
    return check.HasErrors() ? 1 : 0;
}

} // namespace dk
