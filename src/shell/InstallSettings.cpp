#include "shell/InstallSettings.h"

#include "core/IniFile.h"

#include <QCoreApplication>
#include <QDir>

namespace dk {

TInstallSettings TInstallSettings::Load(const QString& fileName)
{
    const TIniFile ini(fileName);
    return {ini.ReadString("Install", "InitialAdminPassword", {}),
            ini.ReadString("Install", "InitialLockPassword", {})};
}

QString TInstallSettings::DefaultFileName()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Install.ini"));
}

} // namespace dk
