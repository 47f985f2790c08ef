#include "shell/DataFolder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace dk {

QString DefaultDataDirFor(const QString& exeDir, const QString& installBinDir, const QString& installDataDir)
{
    if (installBinDir.isEmpty())
        return exeDir;
    const QString exe = QFileInfo(exeDir).canonicalFilePath();
    return !exe.isEmpty() && exe == QFileInfo(installBinDir).canonicalFilePath() ? installDataDir : exeDir;
}

QString DefaultDataDir()
{
#if defined(DK_INSTALL_BINDIR) && defined(DK_INSTALL_DATADIR)
    return DefaultDataDirFor(
        QCoreApplication::applicationDirPath(), QStringLiteral(DK_INSTALL_BINDIR), QStringLiteral(DK_INSTALL_DATADIR));
#else
    return QCoreApplication::applicationDirPath();
#endif
}

} // namespace dk
