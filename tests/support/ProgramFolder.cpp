#include "support/ProgramFolder.h"

#include "platform/ChildProcess.h"
#include "platform/Platform.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace dktest {

namespace {

// A hard link where the file system allows (the program finds its folder
// through the path it was started by, so a symbolic link would not do), else
// a copy.
void LinkOrCopy(const QString& from, const QString& to)
{
#ifdef Q_OS_UNIX
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
#endif
    QFile::copy(from, to);
}

} // namespace

ProgramFolder::ProgramFolder(const QByteArray& installIni)
{
    QFile::setPermissions(m_dir.Path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    for (const std::string& name : {dk::platform::ProgramFileName("DKMFDLLDoorlock"),
             dk::platform::ProgramFileName("dk-encoder-host"), dk::platform::DefaultVendorLibraryFileName()}) {
        const QString from = BinFile(QString::fromStdString(name));
        if (QFile::exists(from))
            LinkOrCopy(from, m_dir.File(QString::fromStdString(name)));
    }
    WriteAll(InstallIni(), installIni);
}

QString ProgramFolder::Program() const
{
    return m_dir.File(QString::fromStdString(dk::platform::ProgramFileName("DKMFDLLDoorlock")));
}

bool RunningAsRoot()
{
#ifdef Q_OS_UNIX
    return ::geteuid() == 0;
#else
    return false;
#endif
}

} // namespace dktest
