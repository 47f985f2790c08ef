#pragma once
// "DKMFDLLDoorlock --backup DIR" and "--restore DIR": the data folder's
// files copied out to a backup folder and put back.
//
// A backup holds the local journal, the SQLite record store (each a
// consistent copy taken by SQLite itself: a plain copy of the live store
// misses what is still in its write-ahead log), Option.ini and machine.key
// (the protected texts of Option.ini open only with it), and last the
// manifest "DKMFDLLDoorlock.backup": the program's version, the time, and
// each file with its size and SHA-256. A folder without a whole manifest is
// no backup. The journal is copied before the store: an issue delivered in
// between is in both, and the store skips it on delivery.
//
// The journal is opened exclusively by the program that runs on the folder;
// while one does (it holds the folder's lock), that program writes the copy:
// the backup puts a request file "DKMFDLLDoorlock.backup-request" beside the
// lock, the running program answers on its next status tick (each second)
// with "DKMFDLLDoorlock.journal-copy" and "DKMFDLLDoorlock.backup-answer",
// both in the data folder (the only folder the service may write), and the
// backup moves the copy out. No answer within the wait: the backup fails.
// While no program runs, the backup holds the lock itself and opens the
// journal.
//
// A PostgreSQL or ODBC store is not copied: the backup says which tool does
// it. A restore refuses while any program holds the data folder (and holds it
// for its own run), checks the whole backup first, writes each file beside
// its place and renames it over the old one only once every file is written.
#include "core/Status.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace dk {

class TDoorlockRecordManager;

// The backup of dataDir into backupDir (created when missing; refused when it
// holds anything). answerWait: how long a running program has to answer.
// Both give what they did, as lines for standard output, or why they failed
// (Chinese, for standard error).
TExpected<QStringList> BackupDataFolder(
    const QString& dataDir, const QString& backupDir, std::chrono::milliseconds answerWait = std::chrono::seconds(10));
TExpected<QStringList> RestoreDataFolder(const QString& dataDir, const QString& backupDir);

// The commands: print the result; exit status 0 done, 1 not.
int RunBackupCommand(const QString& dataDir, const QString& backupDir);
int RunRestoreCommand(const QString& dataDir, const QString& backupDir);

// The running program's side, on its status tick: answers a backup's request
// when there is one. Main thread.
void AnswerBackupRequest(const QString& dataDir, TDoorlockRecordManager& records);

} // namespace dk
