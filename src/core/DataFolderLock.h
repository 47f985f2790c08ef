#pragma once
// One program per data folder, in the program's terms: the lock file
// "DKMFDLLDoorlock.lock" in the data folder (platform/DataFolderLock.h: held
// with the system's file lock while the program runs, released by the system
// however it ends, holding the program's process id), and the refusal a
// second start gives.
//
// Thread rules: a TDataFolderLock is used by one thread; DataFolderHolder
// from any thread.
#include "core/Status.h"
#include "platform/DataFolderLock.h"

#include <QString>

namespace dk {

// "<dataDir>/DKMFDLLDoorlock.lock"
QString DataFolderLockFile(const QString& dataDir);

class TDataFolderLock {
public:
    // Takes the data folder for this process until the object goes. When it
    // cannot, the failure says why, in Chinese: another program runs on the
    // folder (with its process id), or the lock file cannot be used.
    TStatus Take(const QString& dataDir);

private:
    platform::TDataFolderLock m_lock;
};

// Whether a program runs on the data folder now, and its process id (0 while
// it has not written it yet).
struct TDataFolderHolder {
    bool Held = false;
    qint64 ProcessId = 0;
};
TDataFolderHolder DataFolderHolder(const QString& dataDir);

} // namespace dk
