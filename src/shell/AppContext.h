#pragma once
// The process-wide objects of one running system, built once by the program
// file (or by a test) and handed to whatever needs them. Nothing reaches them
// through globals, so a test can build a whole system in one process.
//
// Thread rules: SysOption's fields other than Password are read-only after
// Create; LogFile and RecordManager are thread-safe; Doorlock, PoliceDevice and
// MemberDevice are entered only while DeviceLock is held.
#include "core/FairMutex.h"

#include <QString>

#include <memory>

namespace dk {

class Clock;
class TLogFile;
class TOption;
class TSysOption;
class TDoorlockRecordManager;
class TBaseDoorlock;
class TBasePolice;
class TBaseMember;
struct TInstallSettings;

struct TAppContext {
    TAppContext(QString dataDir, const Clock& clock);
    ~TAppContext();
    TAppContext(const TAppContext&) = delete;
    TAppContext& operator=(const TAppContext&) = delete;

    // Builds the objects in start-up order: encoder options, the daily log
    // (named from the clock's today), system options, the record store.
    static std::unique_ptr<TAppContext> Create(const QString& dataDir, const Clock& clock,
                                               const TInstallSettings& install);

    QString OptionFileName() const; // "<DataDir>/Option.ini"

    const QString DataDir;
    const Clock& WallClock; // every "now" of the system

    // 1 door lock, 2 police, 3 member card; set before the server starts.
    int InterfaceKind = 0;

    std::unique_ptr<TOption> DoorlockOption; // encoder options; changed only by the options dialog
    std::unique_ptr<TLogFile> LogFile;
    std::unique_ptr<TSysOption> SysOption;
    // The record store of [RecordStore] Database; uses LogFile, so declared after it.
    std::unique_ptr<TDoorlockRecordManager> RecordManager;

    // Not owned; null until the program file (or a test) sets them.
    TBaseDoorlock* Doorlock = nullptr;
    TBasePolice* PoliceDevice = nullptr;
    TBaseMember* MemberDevice = nullptr;

    // Serialises every use of the device of the running kind (encoder calls
    // together with the record-store steps around them), first come first served.
    FairMutex DeviceLock;
};

} // namespace dk
