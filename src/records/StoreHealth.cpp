/*
 * Turns a job's optional answer into a log line or a stored status, an empty optional meaning that
 * the time budget ran out. Note and Status share one status under a mutex, so a reader gets a
 * state and a message that belong together.
 */
#include "records/StoreHealth.h"

#include "core/CodePage.h"
#include "core/MutexLock.h"
#include "shell/LogFile.h"

namespace dk {

QString NoAnswerText(const TRecordStoreSettings& settings)
{
    return QStringLiteral(u"记录库在%1秒内未应答").arg(settings.TimeoutSeconds);
}

bool LogUnlessOk(TLogFile& log, const TRecordStoreSettings& settings, const std::optional<TStoreAnswer>& answer,
    const QByteArray& what)
{
    if (!answer) {
        log.WriteLog(ToAnsi(NoAnswerText(settings)) + what);
        return false;
    }
    if (!answer->Ok) {
        log.WriteLog(answer->Error);
        return false;
    }
    return true;
}

TStoreHealth::TStoreHealth(const TRecordStoreSettings& settings)
    : m_noAnswer(NoAnswerText(settings))
{
}

void TStoreHealth::Note(const std::optional<TStoreAnswer>& answer)
{
    TMutexLock lock(m_mutex);
    if (!answer) {
        m_status.State = TStoreStatus::TState::Failing;
        m_status.Message = m_noAnswer;
    } else if (!answer->Ok) {
        m_status.State = TStoreStatus::TState::Failing;
        m_status.Message = answer->Error;
    } else {
        m_status.State = TStoreStatus::TState::Answering;
        // Without this, the message of an earlier failure would stay beside the answering state.
        m_status.Message.clear();
    }
}

TStoreStatus TStoreHealth::Status() const
{
    TMutexLock lock(m_mutex);
    return m_status;
}

} // namespace dk
