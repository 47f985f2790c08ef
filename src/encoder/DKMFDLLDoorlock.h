#pragma once
// The MFDLL encoder driver: the lock encoder interface on the six functions of
// the vendor library. Reports every outcome as a Boolean and writes every step
// to the daily log; shows nothing itself (the options dialog comes from the
// dialogs layer, encoderui/, through SetOptionFormHandler).
//
// The library is reached through an IEncoderLibrary: in process or in the
// supervised host. A call that does not complete there fails its operation
// (logged with the call and the reason); a library started afresh is opened
// again (InitSoft, MakeCardOpenPort) before the next operation's own calls.
//
// The driver is also the one place that tells how the encoder is doing
// (EncoderStatus, for the status bar): every library call goes through it, so
// it knows a call that has been running for kUnresponsiveSeconds or more, and
// the outcome of each open and card operation as the log words it.
//
// Not thread-safe: callers serialise card operations with
// TAppContext::DeviceLock. The option object and the log must outlive the
// driver.
#include "encoder/EncoderLibrary.h"
#include "shell/BaseDoorlock.h"
#include "shell/EncoderStatusSource.h"

#include <QString>

#include <atomic>
#include <chrono>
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
    // A library call that has been running this long shows as unresponsive.
    static constexpr int kUnresponsiveSeconds = 3;
    // Unresponsive while a library call has run kUnresponsiveSeconds or more
    // ("无响应（makecard已等待 N 秒）"); otherwise how the last open or card
    // operation ended: Open, Working (a card operation succeeded) or Failed
    // with the log's words (a call that failed says whether the encoder host
    // was started again); NotOpened before any. Any thread.
    TEncoderStatus EncoderStatus() const override;

private:
    // Runs one library call, known as the call in progress while it runs.
    template <typename F>
    auto Call(const char* function, F&& call) -> decltype(call());
    // From now on function is the call in progress.
    void Calling(const char* function);
    // Logs an operation's outcome line and makes it the encoder's status.
    void Outcome(TEncoderStatus::TState state, const QByteArray& line);
    // Opens the port again when the library was started afresh; false (and
    // logged) when that cannot be done.
    bool ReopenIfRestarted();
    void LogFailedCall(const char* function, const EEncoderCallFailed& e, bool cardUnknown);

    const TOption& m_option;
    TLogFile& m_log;
    std::unique_ptr<IEncoderLibrary> m_library;
    qint16 m_lastResultCode = 0;
    mutable std::mutex m_statusMutex;
    TEncoderStatus m_status{TEncoderStatus::TState::NotOpened, {}}; // guarded by m_statusMutex
    const char* m_calling = nullptr; // the library call in progress; guarded by m_statusMutex
    std::chrono::steady_clock::time_point m_callingSince; // guarded by m_statusMutex
    std::function<void()> m_optionFormHandler;
};

// The binding [DoorlockOption] EncoderHost chooses, for the library of
// EncoderLibrary (empty: the vendor's file name beside the executable, or
// beside the host); a hosted one logs the host's own output to log and keeps
// its host record in dataDir (empty: none; see HostedMFDLL.h) and, given
// the count of requests waiting behind its calls, looks for the host's
// answers only while any wait (THostedMFDLL::SetQueue).
std::unique_ptr<IEncoderLibrary> CreateEncoderLibrary(
    const TOption& option, TLogFile& log, const QString& dataDir = {}, const std::atomic<int>* queue = nullptr);

// The driver of a system on CreateEncoderLibrary, with the host record in
// ctx.DataDir and ctx.RequestsWaiting for its queue; logs to ctx.LogFile.
std::unique_ptr<TDKMFDLLDoorlock> CreateMFDLLDoorlock(TAppContext& ctx);

} // namespace dk
