#include "encoder/HostedMFDLL.h"

#include "core/CodePage.h"
#include "core/MutexLock.h"
#include "platform/ProcessStamp.h"
#include "shell/LogFile.h"
#include "shell/SettingsSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#ifndef DK_PACKAGE_NAME
#error "DK_PACKAGE_NAME: the package's folder name under libexec"
#endif

namespace dk {
namespace {

using namespace protocol;

const char* const kHostBaseName = "dk-encoder-host";
constexpr const TSettingKey& kCallTimeout = SettingKey("DoorlockOption", "EncoderCallTimeoutSeconds");
const char* const kRecordFileName = "EncoderHost.pid";
constexpr int kLeftoverEndMs = 5000;

using SteadyClock = std::chrono::steady_clock;

// The host record: "HOST-ID HOST-STARTED PROGRAM-ID PROGRAM-STARTED".
QByteArray RecordText(const platform::TProcessStamp& host, const platform::TProcessStamp& program)
{
    // ParseRecord splits this at single spaces and wants exactly four fields, such as "812 5000
    // 640 4900", so a start time must not contain a space.
    return QByteArray::number(host.Id) + ' ' + QByteArray::fromStdString(host.Started) + ' '
        + QByteArray::number(program.Id) + ' ' + QByteArray::fromStdString(program.Started) + '\n';
}

// The host and the program a record names; nothing when it is not a record.
std::optional<std::pair<platform::TProcessStamp, platform::TProcessStamp>> ParseRecord(const QByteArray& text)
{
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() != 4)
        return std::nullopt;
    bool hostOk = false, programOk = false;
    const qint64 host = fields[0].toLongLong(&hostOk);
    const qint64 program = fields[2].toLongLong(&programOk);
    // An id of zero or less names no single process (POSIX kill takes such numbers for groups), so
    // the text counts as no record.
    if (!hostOk || !programOk || host <= 0 || program <= 0 || fields[1].isEmpty() || fields[3].isEmpty())
        return std::nullopt;
    return std::pair{platform::TProcessStamp{host, fields[1].toStdString()},
        platform::TProcessStamp{program, fields[3].toStdString()}};
}

QByteArray ExitText(const platform::TExitStatus& status)
{
    return status.Signalled ? Ansi(u"信号") + QByteArray::number(status.Code)
                            : Ansi(u"退出码") + QByteArray::number(status.Code);
}

} // namespace

QString THostedMFDLL::DefaultHostFile()
{
    return HostFileFrom(QCoreApplication::applicationDirPath());
}

QString THostedMFDLL::HostFileFrom(const QString& programDir)
{
    const QString name = QString::fromStdString(platform::ProgramFileName(kHostBaseName));
    const QDir dir(programDir);
    const QString beside = dir.filePath(name);
    // From /opt/x/bin this gives /opt/x/libexec/, the package name and the host's file name. The
    // file beside the program wins when both exist, and is also the one a start error names when
    // neither does.
    const QString packaged
        = QDir::cleanPath(dir.filePath(QStringLiteral("../libexec/") + QStringLiteral(DK_PACKAGE_NAME) + u'/' + name));
    return !QFileInfo::exists(beside) && QFileInfo::exists(packaged) ? packaged : beside;
}

QString THostedMFDLL::RecordFileIn(const QString& dataDir)
{
    return QDir(dataDir).filePath(QString::fromLatin1(kRecordFileName));
}

THostedMFDLL::THostedMFDLL(QString hostFile, QString libraryFile, int timeoutSeconds, TLogFile& log, QString recordFile)
    : m_hostFile(std::move(hostFile))
    , m_libraryFile(std::move(libraryFile))
    , m_timeoutMs(std::clamp(timeoutSeconds, kCallTimeout.Min, kCallTimeout.Max) * 1000)
    , m_log(log)
    , m_recordFile(std::move(recordFile))
{
    TMutexLock lock(m_callMutex);
    // Must come before StartHost, whose WriteRecord replaces the record that names the old host;
    // that host might also still hold the serial port.
    EndLeftoverHost();
    StartHost();
}

void THostedMFDLL::SetQueue(const std::atomic<int>& waiting)
{
    TMutexLock lock(m_callMutex);
    m_queue = &waiting;
}

THostedMFDLL::~THostedMFDLL()
{
    TMutexLock lock(m_callMutex);
    // The reader thread has to be joined before m_errorReader is destroyed, since destroying a
    // joinable std::thread terminates the program. The record goes last, so it names the host for
    // as long as one may run.
    EndHost(true);
    if (!m_recordFile.isEmpty())
        QFile::remove(m_recordFile);
}

void THostedMFDLL::EndLeftoverHost()
{
    if (m_recordFile.isEmpty())
        return;
    QFile file(m_recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto record = ParseRecord(file.read(256));
    file.close();
    if (!record)
        return;
    const auto& [host, program] = *record;
    if (platform::ProcessStampOf(host.Id) != host)
        return; // ended with its program, or the id names another process now
    if (program == platform::CurrentProcessStamp())
        return; // a host of this program's own (another binding's): not left over
    const QByteArray hostId = QByteArray::number(host.Id);
    // Id and start time must both match. A program id that has passed to another process counts as
    // gone, and the host is then ended.
    if (platform::ProcessStampOf(program.Id) == program) {
        m_log.WriteLog(Ansi(u"发卡器进程(进程号") + hostId + Ansi(u")属于仍在运行的程序(进程号")
            + QByteArray::number(program.Id) + Ansi(u")，未结束它"));
        return;
    }
    switch (platform::EndProcess(host, kLeftoverEndMs)) {
    case platform::TEndOutcome::Ended:
        m_log.WriteLog(Ansi(u"已结束上次运行遗留的发卡器进程(进程号") + hostId + ")");
        break;
    case platform::TEndOutcome::Failed:
        m_log.WriteLog(Ansi(u"无法结束上次运行遗留的发卡器进程(进程号") + hostId + ")");
        break;
    // The host went by itself between the stamp check above and the attempt to end it, so there is
    // nothing to report.
    case platform::TEndOutcome::NotRunning: break;
    }
}

void THostedMFDLL::WriteRecord()
{
    if (m_recordFile.isEmpty())
        return;
    const auto host = platform::ProcessStampOf(m_host.ProcessId());
    // QSaveFile replaces the old record only at commit, so a reader finds a whole record, old or
    // new. A failure is logged and the host runs on without a new record.
    QSaveFile file(m_recordFile);
    if (!host || !file.open(QIODevice::WriteOnly) || file.write(RecordText(*host, platform::CurrentProcessStamp())) < 0
        || !file.commit())
        m_log.WriteLog(Ansi(u"发卡器进程记录无法写入: ") + ToAnsi(QDir::toNativeSeparators(m_recordFile)));
}

bool THostedMFDLL::Loaded() const
{
    TMutexLock lock(m_callMutex);
    return m_loaded;
}

QByteArray THostedMFDLL::Error() const
{
    TMutexLock lock(m_callMutex);
    return m_error;
}

bool THostedMFDLL::StartHost()
{
    // Cleared first, so that each failing return below leaves the library calls answering false or
    // 0 at their m_loaded check.
    m_loaded = false;
    const QByteArray shownHost = ToAnsi(QDir::toNativeSeparators(m_hostFile));
    // The host runs in the library's folder (when there is one), where a
    // vendor's library may look for files of its own.
    QString libraryDir = QFileInfo(m_libraryFile.isEmpty() ? m_hostFile : m_libraryFile).absolutePath();
    if (!QFileInfo(libraryDir).isDir())
        libraryDir.clear();
    if (!m_host.Start(QDir::toNativeSeparators(m_hostFile).toStdString(), {},
            QDir::toNativeSeparators(libraryDir).toStdString())) {
        m_error
            = Ansi(u"发卡器进程无法启动: ") + shownHost + " (" + ToAnsi(QString::fromStdString(m_host.Error())) + ")";
        return false;
    }
    // Reading starts before the first call: a child whose error pipe is full blocks in its write
    // and would not get round to answering. The previous reader must have been joined by EndHost,
    // because assigning to a joinable std::thread terminates the program.
    m_errorReader = std::thread([this] { ReadErrorLines(); });
    // Written before Load, so a host that hangs while loading the library is already on record.
    WriteRecord();

    TCall load;
    load.Function = TFunction::Load;
    load.Text = m_libraryFile.isEmpty() ? std::string() : QDir::toNativeSeparators(m_libraryFile).toStdString();
    TResult result;
    try {
        // If the library brings the host down while loading, Fail still ends the host and counts
        // the loss but does not call StartHost, which would otherwise recurse through Call and
        // Fail again. Both ways out must reset the flag.
        m_starting = true;
        result = Call(load);
        m_starting = false;
    } catch (const EEncoderCallFailed& e) {
        m_starting = false;
        m_error = Ansi(u"发卡器进程无法加载动态库: ") + shownHost + " (" + e.Reason + ")";
        return false;
    }
    const QByteArray shownName = ToAnsi(QString::fromStdString(result.Data));
    switch (TLoadStatus(result.Code)) {
    case TLoadStatus::Loaded:
        m_loaded = true;
        // Never reset: after one successful load, a later start that fails is tried again by
        // NeedsReopen, while a library that never loaded is not.
        m_restartable = true;
        m_error.clear();
        return true;
    case TLoadStatus::CannotLoad:
        m_error
            = Ansi(u"发卡器动态库无法加载: ") + shownName + " (" + ToAnsi(QString::fromStdString(result.Detail)) + ")";
        return false;
    case TLoadStatus::MissingFunction:
        m_error = Ansi(u"发卡器动态库缺少函数 ") + QByteArray::fromStdString(result.Detail) + ": " + shownName;
        return false;
    }
    // Reached when the code matches none of the cases above.
    m_error = Ansi(u"发卡器进程的应答无法识别");
    return false;
}

QByteArray THostedMFDLL::EndHost(bool kill)
{
    QByteArray exit;
    if (m_host.Started()) {
        if (kill)
            m_host.Kill();
        // The order matters: the reader returns only when the error output has ended, so joining
        // it before the host is gone could block. With no host started, the exit text stays empty.
        exit = ExitText(m_host.Wait());
    }
    if (m_errorReader.joinable())
        m_errorReader.join();
    return exit;
}

void THostedMFDLL::ReadErrorLines()
{
    QByteArray pending;
    std::array<char, 4096> chunk;
    for (;;) {
        const std::size_t n = m_host.ReadErrorOutput(chunk.data(), chunk.size());
        if (n > 0)
            pending.append(chunk.data(), qsizetype(n));
        qsizetype end;
        // A chunk may end in the middle of a line, so the rest waits in pending: "ab\ncd" followed
        // by "e\n" logs "ab" and "cde". At the end of the output (n is 0) a last line without a
        // newline is logged too.
        while ((end = pending.indexOf('\n')) >= 0 || (n == 0 && !pending.isEmpty())) {
            QByteArray line = end >= 0 ? pending.left(end) : pending;
            pending.remove(0, end >= 0 ? end + 1 : pending.size());
            while (line.endsWith('\r'))
                line.chop(1);
            m_log.WriteLog(Ansi(u"发卡器进程: ") + line);
        }
        if (n == 0)
            return;
    }
}

void THostedMFDLL::CountLoss()
{
    m_lostSinceCheck = true;
    ++m_losses;
    m_nextStart = SteadyClock::now();
    if (m_losses >= kBackOffAfter) {
        // With three losses the delay is 500 ms, then 1000, 2000 and 4000; the seventh would give
        // 8000 and is cut to 5000. The limit of 8 keeps the shift from overflowing however long
        // the row of losses grows.
        const int doublings = std::min(m_losses - kBackOffAfter, 8);
        m_nextStart += std::min<std::chrono::milliseconds>(kBackOffFirst * (1 << doublings), kBackOffCap);
    }
}

void THostedMFDLL::Fail(QByteArray reason, bool kill)
{
    // The old host must be gone before StartHost, and CountLoss must run before m_nextStart is
    // compared, since it sets that time. Losses one and two therefore restart at once and the
    // third does not. If the new host is lost during Load, that counts as a further loss.
    EndHost(kill);
    CountLoss();
    if (!m_starting) {
        m_reopen = true;
        // Put off: the next operation starts it, or says how long it waits.
        if (SteadyClock::now() >= m_nextStart && !StartHost())
            m_log.WriteLog(m_error);
    }
    // Thrown even when a new host is up: the failed call is not repeated there, as its first run
    // may already have changed the card.
    throw EEncoderCallFailed(std::move(reason));
}

TResult THostedMFDLL::Call(const TCall& call)
{
    TResult result;
    Calls({&call}, [&](std::size_t, const TResult& r) { result = r; });
    return result;
}

void THostedMFDLL::Calls(
    std::initializer_list<const TCall*> calls, const std::function<void(std::size_t, const TResult&)>& taken)
{
    // While a start is put off, m_loaded keeps its value from the last start, so calls can get
    // this far without a host. Thrown directly and not through Fail, because no further host was
    // lost.
    if (!m_host.Started()) // its start is put off: NeedsReopen says why
        throw EEncoderCallFailed(Ansi(u"发卡器进程未运行"));
    std::string frames;
    for (const TCall* call : calls)
        frames += EncodeCall(*call);
    // Bytes left from a host that failed must not be read as the answer of the next one.
    m_received.clear();
    if (!m_host.Write(frames.data(), frames.size())) {
        // Ended here to obtain the exit text for the reason; the EndHost inside Fail then finds no
        // host to end.
        const QByteArray exit = EndHost(true);
        Fail(Ansi(u"发卡器进程已退出(") + exit + ")", false);
    }
    std::size_t index = 0;
    for (const TCall* call : calls) {
        const TResult result = NextResult(call->Function);
        // Set as each result arrives, so it stays true when a later call of the same batch fails.
        // NeedsReopen then keeps the loss count because m_lostSinceCheck is set as well.
        if (call->Function != TFunction::Load && call->Function != TFunction::InitSoft
            && call->Function != TFunction::MakeCardOpenPort)
            m_cardCallServed = true;
        taken(index++, result);
    }
    // A host that answers more than it was asked is out of step.
    if (!m_received.empty())
        Fail(Ansi(u"发卡器进程的应答无法识别"), true);
}

TResult THostedMFDLL::NextResult(TFunction function)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(m_timeoutMs);
    std::array<char, 4096> chunk;
    for (;;) {
        const TFrameScan scan = ScanFrame(m_received);
        if (scan.Status == TFrameStatus::Malformed)
            Fail(Ansi(u"发卡器进程的应答无法识别"), true);
        if (scan.Status == TFrameStatus::Complete) {
            const auto result = DecodeResult(std::string_view(m_received).substr(kFrameHeaderSize, scan.PayloadSize));
            m_received.erase(0, kFrameHeaderSize + scan.PayloadSize);
            if (!result || result->Function != function)
                Fail(Ansi(u"发卡器进程的应答无法识别"), true);
            return *result;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        std::size_t got = 0;
        const bool look = !m_queue || m_queue->load(std::memory_order_relaxed) > 0;
        switch (m_host.ReadSome(chunk.data(), chunk.size(), got, int(std::max<long long>(0, left)), look)) {
        case platform::TReadOutcome::Done: m_received.append(chunk.data(), got); break;
        case platform::TReadOutcome::TimedOut:
            Fail(Ansi(u"超过") + QByteArray::number(m_timeoutMs / 1000) + Ansi(u"秒未返回"), true);
        case platform::TReadOutcome::Ended: {
            const QByteArray exit = EndHost(false);
            Fail(Ansi(u"发卡器进程已退出(") + exit + ")", false);
        }
        }
    }
}

bool THostedMFDLL::NeedsReopen()
{
    TMutexLock lock(m_callMutex);
    // Each operation starts here: the one before it served a card call and
    // lost no host, so the library works (the opening calls that a fresh host
    // completes before a card call kills it again do not count).
    if (m_cardCallServed && !m_lostSinceCheck)
        m_losses = 0;
    m_cardCallServed = m_lostSinceCheck = false;
    if (m_restartable && (!m_host.Started() || m_host.HasExited())) {
        // A host that died between calls is counted here; one that is not started was already
        // counted by Fail and must not count twice.
        if (m_host.Started()) {
            const QByteArray exit = EndHost(false);
            m_log.WriteLog(Ansi(u"发卡器进程已退出(") + exit + Ansi(u")，重新启动"));
            CountLoss();
        }
        // Nothing sleeps here: the operation fails, and the first one begun after m_nextStart
        // starts the host. With a delay of 500 ms, an operation 100 ms later reports 0.4 seconds.
        if (const auto wait = m_nextStart - SteadyClock::now(); wait > SteadyClock::duration::zero()) {
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            const QByteArray reason = Ansi(u"发卡器进程连续") + QByteArray::number(m_losses) + Ansi(u"次异常结束，")
                + QByteArray::number(double(waitMs) / 1000, 'f', 1) + Ansi(u"秒后再启动");
            m_log.WriteLog(reason);
            throw EEncoderCallFailed(reason);
        }
        if (!StartHost()) {
            m_log.WriteLog(m_error);
            throw EEncoderCallFailed(m_error);
        }
        m_reopen = true;
    }
    return m_reopen;
}

bool THostedMFDLL::InitSoft(const QByteArray& softPath)
{
    TMutexLock lock(m_callMutex);
    if (!m_loaded)
        return false;
    TCall call;
    call.Function = TFunction::InitSoft;
    call.Text = softPath.toStdString();
    const bool ok = Call(call).Code != 0;
    // Cleared only once the call has completed, whatever its result; when it throws, the flag
    // stays set and the next operation opens the port again.
    m_reopen = false;
    return ok;
}

std::int16_t THostedMFDLL::MakeCardOpenPort(std::int32_t port)
{
    TMutexLock lock(m_callMutex);
    if (!m_loaded)
        return 0;
    TCall call;
    call.Function = TFunction::MakeCardOpenPort;
    call.Number = port;
    return Call(call).Code;
}

std::int16_t THostedMFDLL::makecard(std::int32_t flag, const QByteArray& cardData)
{
    TMutexLock lock(m_callMutex);
    if (!m_loaded)
        return 0;
    TCall call;
    call.Function = TFunction::makecard;
    call.Number = flag;
    call.Text = cardData.toStdString();
    return Call(call).Code;
}

std::int16_t THostedMFDLL::BufferCall(TFunction function, char* buffer, std::size_t size, bool sendBuffer)
{
    TMutexLock lock(m_callMutex);
    if (!m_loaded)
        return 0;
    TCall call;
    call.Function = function;
    // Copied by size and not as a C string, so zero bytes within the buffer travel too.
    if (sendBuffer)
        call.Text.assign(buffer, size);
    const TResult result = Call(call);
    // The caller's buffer is written only after a result has arrived; a call that throws leaves it
    // unchanged.
    std::memcpy(buffer, result.Data.data(), size);
    return result.Code;
}

std::int16_t THostedMFDLL::GetCardNo(char* cardNo)
{
    return BufferCall(TFunction::GetCardNo, cardNo, kCardNoSize, false);
}

std::int16_t THostedMFDLL::decodedata(char* cardData)
{
    return BufferCall(TFunction::decodedata, cardData, kCardDataSize, false);
}

void THostedMFDLL::DecodeThenGetCardNo(
    char* cardData, char* cardNo, const std::function<void(std::int16_t)>& afterDecode)
{
    TMutexLock lock(m_callMutex);
    if (!m_loaded) {
        // The callback runs even with nothing loaded, as in the base class, and both buffers stay
        // as they are.
        afterDecode(0);
        return;
    }
    TCall decode;
    decode.Function = TFunction::decodedata;
    TCall number;
    number.Function = TFunction::GetCardNo;
    // afterDecode runs with m_callMutex held, so it must not call this binding. The time it takes
    // is not charged to GetCardNo, whose deadline is set only when its result is awaited.
    Calls({&decode, &number}, [&](std::size_t index, const TResult& result) {
        if (index == 0) {
            std::memcpy(cardData, result.Data.data(), kCardDataSize);
            afterDecode(result.Code);
        } else {
            std::memcpy(cardNo, result.Data.data(), kCardNoSize);
        }
    });
}

std::int16_t THostedMFDLL::CancleCard(char* cardNo)
{
    return BufferCall(TFunction::CancleCard, cardNo, kCardNoSize, true);
}

} // namespace dk
