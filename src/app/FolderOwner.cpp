#include "app/FolderOwner.h"

#include "core/PrintLine.h"
#include "gui/ErrorBox.h"
#include "platform/ProcessOwner.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cstdio>

namespace dk {

bool RunAsDataFolderOwner(const QString& dataDir, bool window)
{
    const platform::TOwnerSwitch owner = platform::RunAsFolderOwner(QFile::encodeName(dataDir).toStdString());
    if (owner.Result != platform::TOwnerSwitch::TResult::Refused)
        return true;
    const QString name = QString::fromStdString(owner.Owner);
    const QString refusal
        = QStringLiteral("数据文件夹 %1 属于用户 %2：以 root 身份运行时无法改以该用户运行（%3），程序没有启动；"
                         "请以该用户运行，例如 runuser -u %2 -- DKMFDLLDoorlock ...")
              .arg(QDir::toNativeSeparators(dataDir), name, QString::fromStdString(owner.Error));
    PrintLine(stderr, refusal);
    std::fflush(stderr);
    if (window)
        ShowErrorBox(nullptr, refusal);
    return false;
}

QStringList UnwritableFiles(const QString& dataDir)
{
    const QDir folder(dataDir);
    const auto describe = [&folder](const QFileInfo& file) {
        // An id without a user name is shown as a number, 1005 as "#1005".
        const QString owner = file.owner().isEmpty() ? u'#' + QString::number(file.ownerId()) : file.owner();
        const QString name = folder.relativeFilePath(file.absoluteFilePath());
        // The folder relative to itself is "." or empty, which would tell the reader nothing, so
        // its full path is shown.
        return QStringLiteral("%1（所有者 %2）")
            .arg(QDir::toNativeSeparators(name.isEmpty() || name == u'.' ? folder.absolutePath() : name), owner);
    };
    QStringList unwritable;
    // The iterator below lists only what is inside the folder, so the folder itself is tested
    // here.
    if (const QFileInfo self(dataDir); !self.isWritable())
        unwritable << describe(self);
    QDirIterator it(
        dataDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file = it.nextFileInfo();
        // isWritable follows a link to its target, which may lie outside the folder or not exist,
        // so links are passed over.
        if (!file.isSymLink() && !file.isWritable())
            unwritable << describe(file);
    }
    unwritable.sort();
    return unwritable;
}

} // namespace dk
