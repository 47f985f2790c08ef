#pragma once
// The process-wide objects of one running system, as everything that needs
// them reaches them. The context refers to them and owns none: the program's
// start-up (app/Startup.h) builds them, the context with them, and frees them
// after it. Nothing reaches them through globals, so a test can build a whole
// system in one process.
//
// Thread rules: SysOption's fields other than Password are read-only after
// start-up; LogFile and RecordManager are thread-safe; Doorlock, PoliceDevice
// and MemberDevice are entered only while DeviceLock is held.
#include "core/FairMutex.h"

#include <QString>

#include <atomic>

namespace dk {

class Clock;
class TLogFile;
class TOption;
class TSysOption;
class TDoorlockRecordManager;
class TBaseDoorlock;
class TBasePolice;
class TBaseMember;

struct TAppContext {
    TAppContext(QString dataDir, const Clock& clock, TOption& doorlockOption, TLogFile& logFile, TSysOption& sysOption,
        TDoorlockRecordManager& recordManager);
    virtual ~TAppContext();
    TAppContext(const TAppContext&) = delete;
    TAppContext& operator=(const TAppContext&) = delete;

    QString OptionFileName() const; // "<DataDir>/Option.ini"

    const QString DataDir;
    const Clock& WallClock; // every "now" of the system

    // 1 door lock, 2 police, 3 member card; set before the server starts.
    int InterfaceKind = 0;

    TOption& DoorlockOption; // encoder options; changed only by the options dialog
    TLogFile& LogFile;
    TSysOption& SysOption;
    TDoorlockRecordManager& RecordManager; // the record store of [RecordStore] Database

    // Not owned; null until the program file (or a test) sets them.
    TBaseDoorlock* Doorlock = nullptr;
    TBasePolice* PoliceDevice = nullptr;
    TBaseMember* MemberDevice = nullptr;

    // Serialises every use of the device of the running kind, first come
    // first served: the encoder's calls, and for a card issue the local
    // journal's writes around its card write (doorlock/CardOperation.h).
    // Never held while the record store is waited for.
    FairMutex DeviceLock;
    // Set by the orderly stop once it no longer waits for the requests being
    // served (their connections are closed): a card operation that gets the
    // device after that leaves it alone, since nobody would learn its outcome.
    std::atomic<bool> DeviceClosing{false};
    // Requests of the running kind's server read and waiting for a handler,
    // kept by the server (server/KindServer.h). The hosted encoder spends
    // processor time on a quicker hand-over only while any wait
    // (encoder/HostedMFDLL.h, SetQueue).
    std::atomic<int> RequestsWaiting{0};
};

// "<dataDir>/Option.ini"
QString OptionFileNameIn(const QString& dataDir);

} // namespace dk
