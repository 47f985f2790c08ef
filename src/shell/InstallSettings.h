#pragma once
// Settings of the installation, shipped in "Install.ini" beside the executable
// (an installed package keeps it in its settings folder under /etc): the
// initial administrator and lock-system passwords, which apply while
// Option.ini holds none of its own. A missing file gives empty passwords; one
// that is there but cannot be read is refused (core/IniFile.h).
#include <QByteArray>
#include <QString>

namespace dk {

struct TInstallSettings {
    QByteArray InitialAdminPassword;
    QByteArray InitialLockPassword;
    bool Found = false; // the file was there

    // Raises EIniFileException when the file cannot be read.
    static TInstallSettings Load(const QString& fileName);
    // "<directory of the executable>/Install.ini"; where there is none, the
    // installed package's "Install.ini" (DK_INSTALL_SYSCONFDIR) when that exists.
    static QString DefaultFileName();

    // Whether the initial password is the one the installation ships with
    // (config/Install.ini of the build): a password every copy knows.
    bool ShippedAdminPassword() const;
    bool ShippedLockPassword() const;

    // Why no initial administrator password came from here, as the start of a
    // sentence ending in "，".
    QString NoInitialPasswordReason() const
    {
        return Found ? QStringLiteral("Install.ini 没有给出初始管理员密码，") : QStringLiteral("未找到 Install.ini，");
    }
};

} // namespace dk
