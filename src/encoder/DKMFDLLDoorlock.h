#pragma once
// The MFDLL encoder driver: the lock encoder interface on the six functions of
// the vendor library. Reports every outcome as a Boolean and writes every step
// to the daily log; shows nothing itself (the options dialog comes from the
// GUI layer through SetOptionFormHandler).
//
// Not thread-safe: callers serialise card operations with
// TAppContext::DeviceLock. The option object and the log must outlive the
// driver.
#include "encoder/MFDLL.h"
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
    // Loads libraryFile (see TMFDLL). A library or function that cannot be
    // found is logged here, once; every operation then fails.
    TDKMFDLLDoorlock(const TOption& option, TLogFile& log, const QString& libraryFile);

    // Runs the handler the GUI layer set (the options dialog); nothing when
    // none is set.
    void ShowOptionForm() override;
    // InitSoft with SoftPath, then MakeCardOpenPort with the port number of
    // PortName; true when the port opened.
    bool OpenPort() override;
    void Beep() override {}
    bool ClosePort() override { return true; }
    // Raise EConvertError when the library gives a card-number text that is
    // not a card number (after makecard, in WriteCard).
    bool WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode,
                   const QByteArray& RoomNo, const QByteArray& GuestName, TDateTime BeginDate, TDateTime BeginTime,
                   TDateTime EndDate, TDateTime EndTime, bool IsCopy, qint64& CardNo) override;
    bool ReadCard(qint64& CardNo) override;
    bool EraseCard() override;

    void SetOptionFormHandler(std::function<void()> handler) { m_optionFormHandler = std::move(handler); }

    // The result of the last MakeCardOpenPort (0 before the first).
    qint16 LastResultCode() const { return m_lastResultCode; }
    // False when the library or one of its functions could not be found.
    bool LibraryLoaded() const { return m_library.Loaded(); }
    // How the last OpenPort ended (NotOpened before the first). Any thread.
    TEncoderStatus EncoderStatus() const override;

private:
    const TOption& m_option;
    TLogFile& m_log;
    TMFDLL m_library;
    qint16 m_lastResultCode = 0;
    mutable std::mutex m_statusMutex;
    TEncoderStatus m_openStatus{TEncoderStatus::TState::NotOpened, {}};
    std::function<void()> m_optionFormHandler;
};

// The driver of a system: the library of ctx.DoorlockOption.EncoderLibrary,
// or, when that is empty, TMFDLL::DefaultFileName(); logs to ctx.LogFile.
std::unique_ptr<TDKMFDLLDoorlock> CreateMFDLLDoorlock(TAppContext& ctx);

} // namespace dk
