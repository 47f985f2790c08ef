#pragma once
// The MFDLL encoder driver: the lock encoder interface on the six functions of
// the vendor library. Reports every outcome as a Boolean and writes every step
// to the daily log; shows nothing itself (the options dialog comes from the
// GUI layer through SetOptionFormHandler).
//
// The library is reached through an IEncoderLibrary: in process or in the
// supervised host. A call that does not complete there fails its operation
// (logged with the call and the reason); a library started afresh is opened
// again (InitSoft, MakeCardOpenPort) before the next operation's own calls.
//
// Not thread-safe: callers serialise card operations with
// TAppContext::DeviceLock. The option object and the log must outlive the
// driver.
#include "encoder/EncoderLibrary.h"
#include "shell/BaseDoorlock.h"
#include "shell/RunStatus.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace dk {

class TLogFile;
class TOption;
struct TAppContext;

class TDKMFDLLDoorlock : public TBaseDoorlock, public IEncoderStatusSource {
public:
    // A library or function that cannot be found is logged here, once; every
    // operation then fails.
    TDKMFDLLDoorlock(const TOption& option, TLogFile& log, std::unique_ptr<IEncoderLibrary> library);

    // Runs the handler the GUI layer set (the options dialog); nothing when
    // none is set.
    void ShowOptionForm() override;
    // InitSoft with SoftPath, then MakeCardOpenPort with the port number of
    // PortName; true when the port opened.
    bool OpenPort() override;
    void Beep() override { }
    bool ClosePort() override { return true; }
    // Raises EUnconfirmedCard when makecard wrote the card but its number text
    // is not a card number, or when makecard did not complete.
    bool WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode,
        const QByteArray& RoomNo, const QByteArray& GuestName, TDateTime BeginDate, TDateTime BeginTime,
        TDateTime EndDate, TDateTime EndTime, bool IsCopy, qint64& CardNo) override;
    // False, and logged, also when the card-number text is not a card number.
    bool ReadCard(qint64& CardNo) override;
    // False when no card number was read or CancleCard gave a negative result.
    bool EraseCard() override;

    void SetOptionFormHandler(std::function<void()> handler) { m_optionFormHandler = std::move(handler); }

    // The result of the last MakeCardOpenPort (0 before the first).
    qint16 LastResultCode() const { return m_lastResultCode; }
    // False when the library or one of its functions could not be found.
    bool LibraryLoaded() const { return m_library->Loaded(); }
    // How the last OpenPort ended (NotOpened before the first). Any thread.
    TEncoderStatus EncoderStatus() const override;

private:
    // Opens the port again when the library was started afresh; false (and
    // logged) when that cannot be done.
    bool ReopenIfRestarted();
    void LogFailedCall(const char* function, const EEncoderCallFailed& e, bool cardUnknown);

    const TOption& m_option;
    TLogFile& m_log;
    std::unique_ptr<IEncoderLibrary> m_library;
    qint16 m_lastResultCode = 0;
    mutable std::mutex m_statusMutex;
    TEncoderStatus m_openStatus{TEncoderStatus::TState::NotOpened, {}};
    std::function<void()> m_optionFormHandler;
};

// The binding [DoorlockOption] EncoderHost chooses, for the library of
// EncoderLibrary (empty: the vendor's file name beside the executable, or
// beside the host); a hosted one logs the host's own output to log.
std::unique_ptr<IEncoderLibrary> CreateEncoderLibrary(const TOption& option, TLogFile& log);

// The driver of a system on CreateEncoderLibrary; logs to ctx.LogFile.
std::unique_ptr<TDKMFDLLDoorlock> CreateMFDLLDoorlock(TAppContext& ctx);

} // namespace dk
