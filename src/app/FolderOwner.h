#pragma once
// The data folder's owner runs the program: root starting any of its tasks
// (the interface, --check-config, --init-database) on a folder of another user
// becomes that user first, so that every file it creates there is the
// owner's, and --check-config judges the folder as the owner's program would.
#include <QString>

namespace dk {

// Becomes the folder's owner when root runs on another user's folder. False
// when that cannot be done: the refusal, naming the owner, is on standard
// error (and in an error box when window; a QApplication must exist) and the
// caller ends with exit status 1.
bool RunAsDataFolderOwner(const QString& dataDir, bool window);

// Every file and folder of the data folder (the folder itself, then what is
// in it, sub-folders included) that the user running the program cannot
// write, each "NAME（所有者 USER）", NAME relative to the folder.
QStringList UnwritableFiles(const QString& dataDir);

} // namespace dk
