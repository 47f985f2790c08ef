#include "core/DataFolderLock.h"

#include <QDir>

namespace dk {
namespace {

std::string PathOf(const QString& dataDir)
{
    return QDir::toNativeSeparators(DataFolderLockFile(dataDir)).toStdString();
}

} // namespace

QString DataFolderLockFile(const QString& dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("DKMFDLLDoorlock.lock"));
}

TStatus TDataFolderLock::Take(const QString& dataDir)
{
    const QString folder = QDir::toNativeSeparators(dataDir);
    switch (m_lock.Take(PathOf(dataDir))) {
    case platform::TDataFolderLock::TTake::Taken: return {};
    case platform::TDataFolderLock::TTake::Held:
        return Failure(m_lock.HolderId() > 0
                ? QStringLiteral(u"数据文件夹 %1 已由另一个正在运行的接口程序使用（进程号 %2），本程序不再启动。")
                      .arg(folder)
                      .arg(m_lock.HolderId())
                : QStringLiteral(u"数据文件夹 %1 已由另一个正在运行的接口程序使用，本程序不再启动。").arg(folder));
    case platform::TDataFolderLock::TTake::Failed: break;
    }
    QString why;
    switch (m_lock.Failure()) {
    case platform::TDataFolderLock::TFailure::AccessDenied: why = QStringLiteral(u"没有权限"); break;
    case platform::TDataFolderLock::TFailure::NoFolder: why = QStringLiteral(u"文件夹不存在"); break;
    default: why = QString::fromStdString(m_lock.Error()); break;
    }
    return Failure(QStringLiteral(u"无法使用数据文件夹的锁文件 %1（%2），本程序不再启动。")
                       .arg(QDir::toNativeSeparators(DataFolderLockFile(dataDir)), why));
}

TDataFolderHolder DataFolderHolder(const QString& dataDir)
{
    const platform::TLockHolder holder = platform::QueryLockHolder(PathOf(dataDir));
    return {holder.Held, qint64(holder.ProcessId)};
}

} // namespace dk
