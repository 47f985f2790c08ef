#pragma once
// The program, its encoder host and the simulator in a folder of their own,
// beside an Install.ini of the test's (the program reads Install.ini beside
// itself). Every file there is readable by anyone, so that the program can be
// run as an unprivileged user.
#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>

namespace dktest {

// Initial passwords of an installation's own (not the shipped ones).
inline const QByteArray kOwnInstallIni = "[Install]\nInitialAdminPassword=front-desk-7\nInitialLockPassword=51515151\n";

class ProgramFolder {
public:
    explicit ProgramFolder(const QByteArray& installIni = kOwnInstallIni);
    QString Program() const;
    QString InstallIni() const { return m_dir.File(QStringLiteral("Install.ini")); }

private:
    TempDir m_dir;
};

// Whether the tests run as root (who reads a file of mode 000 all the same).
bool RunningAsRoot();

} // namespace dktest
