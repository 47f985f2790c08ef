#include "encoder/DKMFDLLDoorlock.h"

#include "core/CodePage.h"
#include "encoder/CardData.h"
#include "encoder/HostedMFDLL.h"
#include "encoder/MFDLL.h"
#include "encoder/Option.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"

#include <exception>

namespace dk {
namespace {
constexpr qsizetype kCardNoSize = 17;
constexpr qsizetype kCardDataSize = 201;

QByteArray ConversionFailure(const QByteArray& cardNoText, const QByteArray& reason)
{
    return Ansi(u"卡号转换失败: ") + cardNoText + " (" + reason + ")";
}
} // namespace

TDKMFDLLDoorlock::TDKMFDLLDoorlock(const TOption& option, TLogFile& log, std::unique_ptr<IEncoderLibrary> library)
    : m_option(option)
    , m_log(log)
    , m_library(std::move(library))
{
    // Asks the member, because the parameter has been moved from and is null by now. A library
    // that did not load is logged and the driver is still created.
    if (!m_library->Loaded())
        m_log.WriteLog(m_library->Error());
}

void TDKMFDLLDoorlock::ShowOptionForm()
{
    if (m_optionFormHandler)
        m_optionFormHandler();
}

// The log line of a call that did not complete.
static QByteArray FailedCallText(const char* function, const EEncoderCallFailed& e, bool cardUnknown)
{
    return Ansi(u"调用") + function + Ansi(u"失败：") + e.Reason
        + (cardUnknown ? Ansi(u"，卡上结果未知") : QByteArray());
}

// Logs the failed call and puts the same words into the status, followed by whether the library is
// running again. cardUnknown is set for makecard and CancleCard, which may have changed the card
// before the call broke off.
void TDKMFDLLDoorlock::LogFailedCall(const char* function, const EEncoderCallFailed& e, bool cardUnknown)
{
    m_log.WriteLog(FailedCallText(function, e, cardUnknown));
    // The binding has started the library afresh, or says why it could not.
    const QString restart = m_library->Loaded() ? QStringLiteral(u"；发卡器进程已重新启动")
                                                : QStringLiteral(u"；") + FromAnsi(m_library->Error());
    std::lock_guard lock(m_statusMutex);
    m_status = {TEncoderStatus::TState::Failed, FromAnsi(FailedCallText(function, e, cardUnknown)) + restart};
}

// Gives the log and the status the same words. The log is written before the lock is taken, so a
// reader of the status does not wait for the file.
void TDKMFDLLDoorlock::Outcome(TEncoderStatus::TState state, const QByteArray& line)
{
    m_log.WriteLog(line);
    std::lock_guard lock(m_statusMutex);
    m_status = {state, FromAnsi(line)};
}

// Starts the clock for one library function. Only the pointer is kept, so the name must outlive
// the call; the callers here pass string literals.
void TDKMFDLLDoorlock::Calling(const char* function)
{
    std::lock_guard lock(m_statusMutex);
    m_calling = function;
    m_callingSince = std::chrono::steady_clock::now();
}

template <typename F>
auto TDKMFDLLDoorlock::Call(const char* function, F&& call) -> decltype(call())
{
    Calling(function);
    // Clears the note on return and on an exception alike. Otherwise a call that threw would go on
    // counting as running and the status would turn to Unresponsive.
    struct TEnd {
        TDKMFDLLDoorlock& Driver;
        ~TEnd()
        {
            std::lock_guard lock(Driver.m_statusMutex);
            Driver.m_calling = nullptr;
        }
    } end{*this};
    return call();
}

bool TDKMFDLLDoorlock::ReopenIfRestarted()
{
    try {
        if (!m_library->NeedsReopen())
            return true;
        OpenPort();
        // A call of the re-opening that did not complete leaves it to do.
        return !m_library->NeedsReopen();
    } catch (const EEncoderCallFailed&) {
        // The binding logged why no library could be started. Its words are
        // taken before m_statusMutex: a library call may hold the binding's
        // lock while it marks the call in progress (Calling), so the status
        // lock is never held while the binding's is taken.
        const QString error = FromAnsi(m_library->Error());
        std::lock_guard lock(m_statusMutex);
        m_status = {TEncoderStatus::TState::Failed, error};
        return false;
    }
}

bool TDKMFDLLDoorlock::OpenPort()
{
    // The status bar shows the same words as the log.
    const char* function = "InitSoft";
    try {
        // The answer is not needed: InitSoft and MakeCardOpenPort follow in either case.
        m_library->NeedsReopen(); // a library that is gone is started afresh first
        if (!Call(function, [this] { return m_library->InitSoft(m_option.SoftPath); })) {
            Outcome(TEncoderStatus::TState::Failed, Ansi(u"InitSoft初始化失败：") + GetResultMessage(m_lastResultCode));
            return false;
        }
        // Changed before the call, so that the handler below names the function that failed.
        function = "MakeCardOpenPort";
        m_lastResultCode = Call(function, [this] { return m_library->MakeCardOpenPort(m_option.PortNameToNumber()); });
    } catch (const EEncoderCallFailed& e) {
        LogFailedCall(function, e, false);
        return false;
    }
    if (m_lastResultCode == 1) {
        Outcome(TEncoderStatus::TState::Open, Ansi(u"串口打开成功: ") + m_option.PortName);
        Beep();
        return true;
    }
    Outcome(TEncoderStatus::TState::Failed,
        Ansi(u"串口打开失败: ") + m_option.PortName + GetResultMessage(m_lastResultCode));
    return false;
}

// A call running for kUnresponsiveSeconds or longer hides the stored status without replacing it,
// so the stored one shows again when the call ends. The wait is cut to whole seconds: 4.9 seconds
// count as 4.
TEncoderStatus TDKMFDLLDoorlock::EncoderStatus() const
{
    std::lock_guard lock(m_statusMutex);
    if (m_calling) {
        const auto waited
            = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_callingSince);
        if (waited.count() >= kUnresponsiveSeconds)
            return {TEncoderStatus::TState::Unresponsive,
                QStringLiteral(u"无响应（%1已等待 %2 秒）").arg(QLatin1String(m_calling)).arg(waited.count())};
    }
    return m_status;
}

// Returns true with CardNo set when the card was written, and false when it was not.
// EUnconfirmedCard covers the cases between: a write that broke off, or a written card whose
// number does not convert. The caller must handle that exception apart from false, since a card
// may exist.
bool TDKMFDLLDoorlock::WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode,
    const QByteArray& RoomFloorCode, const QByteArray& RoomNo, const QByteArray& GuestName, TDateTime BeginDate,
    TDateTime BeginTime, TDateTime EndDate, TDateTime EndTime, bool IsCopy, qint64& CardNo)
{
    (void)RegisterId, (void)GuestName, (void)BeginTime, (void)EndTime, (void)IsCopy;
    if (!ReopenIfRestarted())
        return false;
    // Zeroed, so that a call that fills in nothing leaves an empty text, which is taken below as
    // no card number.
    char cardNo[kCardNoSize] = {};
    try {
        Call("GetCardNo", [&] { return m_library->GetCardNo(cardNo); });
    } catch (const EEncoderCallFailed& e) {
        LogFailedCall("GetCardNo", e, false);
        return false;
    }
    const QByteArray cardNoText = BufferText(cardNo, kCardNoSize);
    m_log.WriteLog("CardNoI=" + cardNoText);
    if (cardNoText.isEmpty()) {
        Outcome(TEncoderStatus::TState::Failed, Ansi(u"写卡，获取卡号失败"));
        return false;
    }

    // Stays 0 when the text does not convert; the hook then gets 0 and the write still goes ahead.
    qint64 numberRead = 0;
    try {
        numberRead = CardNoFromText(cardNoText);
    } catch (const std::exception&) {
        // reported as today after makecard
    }
    // Runs the hook set with SetBeforeWrite, where IssueCard journals the entry. It has to stand
    // after the number is read and before makecard; a refusal leaves the card untouched.
    if (!BeforeWrite(numberRead))
        return false;

    // The two dates carry the time of day as well: IssueCard passes the same moment as date and as
    // time, so the separate times are not used.
    const QByteArray cardData = CardDataText(RoomBuildingCode, RoomFloorCode, RoomNo, cardNoText, BeginDate, EndDate);
    qint16 result = 0;
    qint64 number = 0;
    QByteArray reason;
    try {
        result = Call("makecard", [&] { return m_library->makecard(0, cardData); });
    } catch (const EEncoderCallFailed& e) {
        // The card may have been written: the record keeps the number read
        // before the write.
        LogFailedCall("makecard", e, true);
        // The false says the write is not known to have happened. A number text "1A" is passed on
        // as "26", one that does not convert as it was read.
        throw EUnconfirmedCard(
            TryCardNoFromText(cardNoText, number, reason) ? QByteArray::number(number) : cardNoText, false);
    }
    if (result == 1) {
        Beep();
        if (!TryCardNoFromText(cardNoText, number, reason)) {
            Outcome(TEncoderStatus::TState::Failed, ConversionFailure(cardNoText, reason));
            // The true says the card was written and only its number is unusable, so IssueCard may
            // still move the room's stamp.
            throw EUnconfirmedCard(cardNoText, true);
        }
        Outcome(TEncoderStatus::TState::Working, Ansi(u"发卡成功,卡号为:") + QByteArray::number(number));
        CardNo = number;
        return true;
    }
    Outcome(TEncoderStatus::TState::Failed, Ansi(u"发卡失败") + QByteArray::number(result) + GetResultMessage(result));
    return false;
}

bool TDKMFDLLDoorlock::ReadCard(qint64& CardNo)
{
    if (!ReopenIfRestarted())
        return false;
    char cardData[kCardDataSize] = {};
    qint16 decodeResult = 0;
    char cardNo[kCardNoSize] = {};
    const char* function = "decodedata";
    try {
        // Both calls in one go: the hosted binding sends them together.
        Call(function, [&] {
            // The callback runs between the two steps. It keeps the decode result and restarts the
            // clock under the name GetCardNo, so a hang or failure in the second step is not put
            // down to decodedata.
            m_library->DecodeThenGetCardNo(cardData, cardNo, [&](std::int16_t result) {
                decodeResult = result;
                m_log.WriteLog("CardInfo=" + BufferText(cardData, kCardDataSize));
                function = "GetCardNo";
                Calling(function);
            });
        });
    } catch (const EEncoderCallFailed& e) {
        LogFailedCall(function, e, false);
        return false;
    }
    const QByteArray cardNoText = BufferText(cardNo, kCardNoSize);
    m_log.WriteLog("CardNoI=" + cardNoText);

    // The card number alone decides success; the decode result only appears in the failure text.
    if (!cardNoText.isEmpty()) {
        Beep();
        qint64 number = 0;
        QByteArray reason;
        if (!TryCardNoFromText(cardNoText, number, reason)) {
            Outcome(TEncoderStatus::TState::Failed, ConversionFailure(cardNoText, reason));
            return false;
        }
        Outcome(TEncoderStatus::TState::Working, Ansi(u"读卡成功,卡号为:") + QByteArray::number(number));
        CardNo = number;
        return true;
    }
    Outcome(TEncoderStatus::TState::Failed,
        Ansi(u"读卡失败") + QByteArray::number(decodeResult) + GetResultMessage(decodeResult));
    return false;
}

bool TDKMFDLLDoorlock::EraseCard()
{
    if (!ReopenIfRestarted())
        return false;
    char cardNo[kCardNoSize] = {};
    try {
        Call("GetCardNo", [&] { return m_library->GetCardNo(cardNo); });
    } catch (const EEncoderCallFailed& e) {
        LogFailedCall("GetCardNo", e, false);
        return false;
    }
    // With no number there is nothing to hand to CancleCard, so the operation ends before the card
    // is touched.
    if (BufferText(cardNo, kCardNoSize).isEmpty()) {
        Outcome(TEncoderStatus::TState::Failed, Ansi(u"获取卡号失败，未能注销"));
        return false;
    }
    Beep();
    qint16 result = 0;
    try {
        result = Call("CancleCard", [&] { return m_library->CancleCard(cardNo); });
    } catch (const EEncoderCallFailed& e) {
        LogFailedCall("CancleCard", e, true);
        return false;
    }
    // Only a negative code is a failure here, whereas makecard succeeds with 1 alone; the two
    // tests are not interchangeable.
    if (result < 0) {
        Outcome(
            TEncoderStatus::TState::Failed, Ansi(u"注销失败") + QByteArray::number(result) + GetResultMessage(result));
        return false;
    }
    Outcome(TEncoderStatus::TState::Working, Ansi(u"注销成功"));
    return true;
}

std::unique_ptr<IEncoderLibrary> CreateEncoderLibrary(
    const TOption& option, TLogFile& log, const QString& dataDir, const std::atomic<int>* queue)
{
    if (option.EncoderHost) {
        auto hosted = std::make_unique<THostedMFDLL>(THostedMFDLL::DefaultHostFile(), option.EncoderLibrary,
            option.EncoderCallTimeoutSeconds, log, dataDir.isEmpty() ? QString() : THostedMFDLL::RecordFileIn(dataDir));
        if (queue)
            hosted->SetQueue(*queue);
        return hosted;
    }
    return std::make_unique<TMFDLL>(
        option.EncoderLibrary.isEmpty() ? TMFDLL::DefaultFileName() : option.EncoderLibrary);
}

std::unique_ptr<TDKMFDLLDoorlock> CreateMFDLLDoorlock(TAppContext& ctx)
{
    return std::make_unique<TDKMFDLLDoorlock>(ctx.DoorlockOption, ctx.LogFile,
        CreateEncoderLibrary(ctx.DoorlockOption, ctx.LogFile, ctx.DataDir, &ctx.RequestsWaiting));
}

} // namespace dk
