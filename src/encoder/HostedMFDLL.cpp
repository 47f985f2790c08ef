#include "encoder/HostedMFDLL.h"

#include "core/CodePage.h"
#include "core/MutexLock.h"
#include "shell/LogFile.h"
#include "shell/SettingsSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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
    const QString packaged
        = QDir::cleanPath(dir.filePath(QStringLiteral("../libexec/") + QStringLiteral(DK_PACKAGE_NAME) + u'/' + name));
    return !QFileInfo::exists(beside) && QFileInfo::exists(packaged) ? packaged : beside;
}

THostedMFDLL::THostedMFDLL(QString hostFile, QString libraryFile, int timeoutSeconds, TLogFile& log)
    : m_hostFile(std::move(hostFile))
    , m_libraryFile(std::move(libraryFile))
    , m_timeoutMs(std::clamp(timeoutSeconds, kCallTimeout.Min, kCallTimeout.Max) * 1000)
    , m_log(log)
{
    TMutexLock lock(m_callMutex);
    StartHost();
}

THostedMFDLL::~THostedMFDLL()
{
    TMutexLock lock(m_callMutex);
    EndHost(true);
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
    m_errorReader = std::thread([this] { ReadErrorLines(); });

    TCall load;
    load.Function = TFunction::Load;
    load.Text = m_libraryFile.isEmpty() ? std::string() : QDir::toNativeSeparators(m_libraryFile).toStdString();
    TResult result;
    try {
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
    m_error = Ansi(u"发卡器进程的应答无法识别");
    return false;
}

QByteArray THostedMFDLL::EndHost(bool kill)
{
    QByteArray exit;
    if (m_host.Started()) {
        if (kill)
            m_host.Kill();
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

void THostedMFDLL::Fail(QByteArray reason, bool kill)
{
    EndHost(kill);
    if (!m_starting) {
        if (!StartHost())
            m_log.WriteLog(m_error);
        m_reopen = true;
    }
    throw EEncoderCallFailed(std::move(reason));
}

TResult THostedMFDLL::Call(const TCall& call)
{
    const std::string frame = EncodeCall(call);
    if (!m_host.Write(frame.data(), frame.size())) {
        const QByteArray exit = EndHost(true);
        Fail(Ansi(u"发卡器进程已退出(") + exit + ")", false);
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    const auto left = [&] {
        return int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    std::array<char, kFrameHeaderSize> header{};
    std::string payload;
    platform::TReadOutcome outcome = m_host.Read(header.data(), header.size(), left());
    std::optional<std::uint32_t> length;
    if (outcome == platform::TReadOutcome::Done) {
        length = PayloadLength(header);
        if (length) {
            payload.assign(*length, '\0');
            outcome = m_host.Read(payload.data(), payload.size(), left());
        }
    }
    if (outcome == platform::TReadOutcome::TimedOut)
        Fail(Ansi(u"超过") + QByteArray::number(m_timeoutMs / 1000) + Ansi(u"秒未返回"), true);
    if (outcome == platform::TReadOutcome::Ended) {
        const QByteArray exit = EndHost(false);
        Fail(Ansi(u"发卡器进程已退出(") + exit + ")", false);
    }
    const auto result = length ? DecodeResult(payload) : std::nullopt;
    if (!result || result->Function != call.Function)
        Fail(Ansi(u"发卡器进程的应答无法识别"), true);
    return *result;
}

bool THostedMFDLL::NeedsReopen()
{
    TMutexLock lock(m_callMutex);
    if (m_restartable && (!m_host.Started() || m_host.HasExited())) {
        const QByteArray exit = EndHost(false);
        if (!exit.isEmpty())
            m_log.WriteLog(Ansi(u"发卡器进程已退出(") + exit + Ansi(u")，重新启动"));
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
    if (sendBuffer)
        call.Text.assign(buffer, size);
    const TResult result = Call(call);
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

std::int16_t THostedMFDLL::CancleCard(char* cardNo)
{
    return BufferCall(TFunction::CancleCard, cardNo, kCardNoSize, true);
}

} // namespace dk
