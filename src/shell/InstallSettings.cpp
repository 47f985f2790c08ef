/*
 * Reads the initial passwords from an INI file, tells whether they are the shipped ones, and finds
 * which Install.ini applies.
 */
#include "shell/InstallSettings.h"

#include "core/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dk {

TInstallSettings TInstallSettings::Load(const QString& fileName)
{
    const TIniFile ini = TIniFile::ReadOnce(fileName);
    // Found is looked up separately because a missing file and a file without passwords both give
    // empty passwords.
    return {ini.ReadString("Install", "InitialAdminPassword", {}), ini.ReadString("Install", "InitialLockPassword", {}),
        QFileInfo::exists(fileName)};
}

bool TInstallSettings::ShippedAdminPassword() const
{
    return !InitialAdminPassword.isEmpty() && InitialAdminPassword == DK_SHIPPED_ADMIN_PASSWORD;
}

bool TInstallSettings::ShippedLockPassword() const
{
    return !InitialLockPassword.isEmpty() && InitialLockPassword == DK_SHIPPED_LOCK_PASSWORD;
}

QString TInstallSettings::DefaultFileName()
{
    QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Install.ini"));
#ifdef DK_INSTALL_SYSCONFDIR
    QString installed = QDir(QStringLiteral(DK_INSTALL_SYSCONFDIR)).filePath(QStringLiteral("Install.ini"));
    // The copy beside the executable wins; with neither file present its path is still returned,
    // so the result may name no file.
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return installed;
#endif
    return beside;
}

} // namespace dk
