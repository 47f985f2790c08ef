#pragma once
// Settings of the installation, shipped in "Install.ini" beside the executable:
// the initial administrator and lock-system passwords, which apply while
// Option.ini holds none of its own. A missing file gives empty passwords.
#include <QByteArray>
#include <QString>

namespace dk {

struct TInstallSettings {
    QByteArray InitialAdminPassword;
    QByteArray InitialLockPassword;

    static TInstallSettings Load(const QString& fileName);
    // "<directory of the executable>/Install.ini"
    static QString DefaultFileName();
};

} // namespace dk
