#include "app/StatusFile.h"

#include "core/Clock.h"
#include "core/PrintLine.h"
#include "server/IInterfaceServer.h"
#include "server/InterfaceService.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/EncoderStatusSource.h"
#include "shell/InterfaceKind.h"
#include "records/DoorlockRecordManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <cstdio>

namespace dk {
namespace {

constexpr qint64 kRewriteSecs = 10; // the file is written at least this often

// Indexed by the number of TEncoderStatus::TState when writing and turned back into it when
// reading, so the order must follow the enum. The same holds for kStoreStates and
// TStoreStatus::TState.
const char* const kEncoderStates[] = {"NotReported", "NotOpened", "Open", "Working", "Failed", "Unresponsive"};
const char* const kStoreStates[] = {"Unknown", "Answering", "Failing"};

// A value on one line.
QByteArray Value(const QString& text)
{
    // Turns each run of white space into one space, so a message with a line break cannot begin a
    // new key: "a", a break and "Port=1" become "a Port=1".
    return text.simplified().toUtf8();
}

template <size_t N>
int StateIndex(const QByteArray& name, const char* const (&names)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return int(i);
    return -1;
}

qint64 Seconds(const Clock& clock)
{
    return clock.Now().toSecsSinceEpoch();
}

} // namespace

QString StatusFileIn(const QString& dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("DKMFDLLDoorlock.status"));
}

QByteArray FormatStatus(const TStatusRecord& r)
{
    const TRunStatus& s = r.Status;
    QByteArray text;
    // The parentheses matter: key + '=' alone would move the pointer instead of joining text.
    const auto line = [&text](const char* key, const QByteArray& value) { text += key + ('=' + value) + '\n'; };
    line("ProcessId", QByteArray::number(r.ProcessId));
    line("Updated", QByteArray::number(r.Updated));
    line("Listening", s.Server.Listening ? "1" : "0");
    line("Port", QByteArray::number(s.Server.Port));
    line("StopReason", Value(s.Server.StopReason));
    line("Stopping", Value(s.Server.Stopping));
    line("RequestsToday", QByteArray::number(s.Server.RequestsToday));
    line("Encoder", kEncoderStates[int(s.Encoder.State)]);
    line("EncoderMessage", Value(s.Encoder.Message));
    line("Store", kStoreStates[int(s.Store.State)]);
    line("StoreMessage", Value(s.Store.Message));
    line("RecordsWaiting", QByteArray::number(s.Store.RecordsWaiting));
    return text;
}

// Unknown keys are ignored and a missing text reads as empty, but a missing number or an unknown
// state name fails the whole parse. On false, r may already be partly filled and must not be used.
bool ParseStatus(const QByteArray& text, TStatusRecord& r)
{
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : text.split('\n')) {
        // Splits at the first "=", so "StopReason=a=b" keeps "a=b" as its value. The empty piece
        // after the last line break has no "=" and is skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    const auto number = [&values](const char* key, qint64& out) {
        bool ok = false;
        // A missing key gives an empty value, which does not convert, so ok is false for it too.
        out = values.value(key).toLongLong(&ok);
        return ok;
    };
    qint64 listening = 0, port = 0;
    const int encoder = StateIndex(values.value("Encoder"), kEncoderStates);
    const int store = StateIndex(values.value("Store"), kStoreStates);
    if (!number("ProcessId", r.ProcessId) || !number("Updated", r.Updated) || !number("Listening", listening)
        || !number("Port", port) || !number("RequestsToday", r.Status.Server.RequestsToday)
        || !number("RecordsWaiting", r.Status.Store.RecordsWaiting) || encoder < 0 || store < 0)
        return false;
    r.Status.Server.Listening = listening != 0;
    r.Status.Server.Port = quint16(port);
    r.Status.Server.StopReason = QString::fromUtf8(values.value("StopReason"));
    r.Status.Server.Stopping = QString::fromUtf8(values.value("Stopping"));
    r.Status.Encoder.State = TEncoderStatus::TState(encoder);
    r.Status.Encoder.Message = QString::fromUtf8(values.value("EncoderMessage"));
    r.Status.Store.State = TStoreStatus::TState(store);
    r.Status.Store.Message = QString::fromUtf8(values.value("StoreMessage"));
    return true;
}

TRunStatus CurrentRunStatus(
    const TAppContext& ctx, const TInterfaceService& service, const IInterfaceServer* server, const QString& stopReason)
{
    TRunStatus status;
    status.Server.Listening = service.IsListening();
    status.Server.Port = service.Port();
    status.Server.StopReason = stopReason;
    status.Server.Stopping = service.StoppingText();
    // -1 stands for no server to ask, as distinct from 0 requests.
    status.Server.RequestsToday = server ? server->RequestsServedToday() : -1;
    // The cast gives null for no device as well as for one that does not report a state; the
    // encoder's part then keeps its defaults.
    if (ctx.InterfaceKind == kDoorlockInterface)
        if (const auto* encoder = dynamic_cast<const IEncoderStatusSource*>(ctx.Doorlock))
            status.Encoder = encoder->EncoderStatus();
    status.Store = ctx.RecordManager.StoreStatus();
    return status;
}

TStatusFile::TStatusFile(const QString& dataDir, const Clock& clock)
    : m_fileName(StatusFileIn(dataDir))
    , m_clock(clock)
{
}

void TStatusFile::Update(const TRunStatus& status)
{
    TStatusRecord record;
    record.ProcessId = QCoreApplication::applicationPid();
    record.Status = status;
    const QByteArray unstamped = FormatStatus(record);
    const qint64 now = Seconds(m_clock);
    if (unstamped == m_written && now - m_writtenAt < kRewriteSecs && now >= m_writtenAt)
        return;
    record.Updated = now;
    QSaveFile file(m_fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    ok = ok && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ok = ok && file.write(FormatStatus(record)) >= 0 && file.commit();
    if (!ok) {
        if (!m_failureReported)
            PrintLine(stderr,
                QStringLiteral("无法写入状态文件 %1：%2（--status 将报告故障）")
                    .arg(QDir::toNativeSeparators(m_fileName), file.errorString()));
        m_failureReported = true;
        return;
    }
    m_failureReported = false;
    m_written = unstamped;
    m_writtenAt = now;
}

} // namespace dk
