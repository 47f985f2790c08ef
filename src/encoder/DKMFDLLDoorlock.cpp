#include "encoder/DKMFDLLDoorlock.h"

#include "core/CodePage.h"
#include "encoder/CardData.h"
#include "encoder/Option.h"
#include "shell/AppContext.h"
#include "shell/LogFile.h"

namespace dk {
namespace {
constexpr qsizetype kCardNoSize = 17;
constexpr qsizetype kCardDataSize = 201;
} // namespace

TDKMFDLLDoorlock::TDKMFDLLDoorlock(const TOption& option, TLogFile& log, const QString& libraryFile)
    : m_option(option)
    , m_log(log)
    , m_library(libraryFile)
{
    if (!m_library.Loaded())
        m_log.WriteLog(m_library.Error());
}

void TDKMFDLLDoorlock::ShowOptionForm()
{
    if (m_optionFormHandler)
        m_optionFormHandler();
}

bool TDKMFDLLDoorlock::OpenPort()
{
    // The status bar shows the same words as the log.
    auto outcome = [this](TEncoderStatus::TState state, const QByteArray& line) {
        m_log.WriteLog(line);
        std::lock_guard lock(m_statusMutex);
        m_openStatus = {state, FromAnsi(line)};
    };
    if (!m_library.InitSoft(m_option.SoftPath)) {
        outcome(TEncoderStatus::TState::Failed, Ansi(u"InitSoft初始化失败：") + GetResultMessage(m_lastResultCode));
        return false;
    }
    m_lastResultCode = m_library.MakeCardOpenPort(m_option.PortNameToNumber());
    if (m_lastResultCode == 1) {
        outcome(TEncoderStatus::TState::Open, Ansi(u"串口打开成功: ") + m_option.PortName);
        Beep();
        return true;
    }
    outcome(TEncoderStatus::TState::Failed,
            Ansi(u"串口打开失败: ") + m_option.PortName + GetResultMessage(m_lastResultCode));
    return false;
}

TEncoderStatus TDKMFDLLDoorlock::EncoderStatus() const
{
    std::lock_guard lock(m_statusMutex);
    return m_openStatus;
}

bool TDKMFDLLDoorlock::WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode,
                                 const QByteArray& RoomFloorCode, const QByteArray& RoomNo,
                                 const QByteArray& GuestName, TDateTime BeginDate, TDateTime BeginTime,
                                 TDateTime EndDate, TDateTime EndTime, bool IsCopy, qint64& CardNo)
{
    (void)RegisterId, (void)GuestName, (void)BeginTime, (void)EndTime, (void)IsCopy;
    char cardNo[kCardNoSize] = {};
    m_library.GetCardNo(cardNo);
    const QByteArray cardNoText = BufferText(cardNo, kCardNoSize);
    m_log.WriteLog("CardNoI=" + cardNoText);
    if (cardNoText.isEmpty()) {
        m_log.WriteLog(Ansi(u"写卡，获取卡号失败"));
        return false;
    }

    const QByteArray cardData = CardDataText(RoomBuildingCode, RoomFloorCode, RoomNo, cardNoText, BeginDate, EndDate);
    const qint16 result = m_library.makecard(0, cardData);
    if (result == 1) {
        Beep();
        const qint64 number = CardNoFromText(cardNoText);
        m_log.WriteLog(Ansi(u"发卡成功,卡号为:") + QByteArray::number(number));
        CardNo = number;
        return true;
    }
    m_log.WriteLog(Ansi(u"发卡失败") + QByteArray::number(result) + GetResultMessage(result));
    return false;
}

bool TDKMFDLLDoorlock::ReadCard(qint64& CardNo)
{
    char cardData[kCardDataSize] = {};
    const qint16 decodeResult = m_library.decodedata(cardData);
    m_log.WriteLog("CardInfo=" + BufferText(cardData, kCardDataSize));

    char cardNo[kCardNoSize] = {};
    m_library.GetCardNo(cardNo);
    const QByteArray cardNoText = BufferText(cardNo, kCardNoSize);
    m_log.WriteLog("CardNoI=" + cardNoText);

    if (!cardNoText.isEmpty()) {
        Beep();
        const qint64 number = CardNoFromText(cardNoText);
        m_log.WriteLog(Ansi(u"读卡成功,卡号为:") + QByteArray::number(number));
        CardNo = number;
        return true;
    }
    m_log.WriteLog(Ansi(u"读卡失败") + QByteArray::number(decodeResult) + GetResultMessage(decodeResult));
    return false;
}

bool TDKMFDLLDoorlock::EraseCard()
{
    char cardNo[kCardNoSize] = {};
    m_library.GetCardNo(cardNo);
    if (!BufferText(cardNo, kCardNoSize).isEmpty()) {
        Beep();
        m_library.CancleCard(cardNo);
        m_log.WriteLog(Ansi(u"注销成功"));
        return true;
    }
    m_log.WriteLog(Ansi(u"获取卡号失败，未能注销"));
    return false;
}

std::unique_ptr<TDKMFDLLDoorlock> CreateMFDLLDoorlock(TAppContext& ctx)
{
    const QString library =
        ctx.DoorlockOption.EncoderLibrary.isEmpty() ? TMFDLL::DefaultFileName() : ctx.DoorlockOption.EncoderLibrary;
    return std::make_unique<TDKMFDLLDoorlock>(ctx.DoorlockOption, ctx.LogFile, library);
}

} // namespace dk
