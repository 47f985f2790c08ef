#pragma once
// The hosted binding: the vendor library lives in dk-encoder-host, a process
// of its own, and each call travels there and back over the protocol of
// protocol/EncoderHostProtocol.h. A library that hangs or crashes ends only
// that process.
//
// Supervision: every call has a time budget. A call over budget, a host that
// ended or an answer that cannot be read fails the call with
// EEncoderCallFailed; the host is then ended, waited for (it may hold the
// serial port: two hosts never run at once) and started afresh, and
// NeedsReopen() says so until the next InitSoft. A host that ended between
// calls is noticed by NeedsReopen() and started afresh the same way. Whatever
// the host writes to standard error goes to the log, line by line.
//
// Not thread-safe: callers serialise their calls (one reading thread of the
// host's standard error runs inside). The log must outlive the binding; the
// destructor ends the host and waits for it.
#include "encoder/EncoderLibrary.h"
#include "platform/ChildProcess.h"
#include "protocol/EncoderHostProtocol.h"

#include <QString>

#include <thread>

namespace dk {

class TLogFile;

class THostedMFDLL : public IEncoderLibrary {
public:
    // Starts hostFile and has it load libraryFile (empty: the vendor library's
    // file beside the host). Never throws: a host that cannot be started or a
    // library that cannot be loaded leaves Loaded() false and Error() saying
    // why. timeoutSeconds: each call's budget, kept within the range of
    // EncoderCallTimeoutSeconds in the settings schema.
    THostedMFDLL(QString hostFile, QString libraryFile, int timeoutSeconds, TLogFile& log);
    ~THostedMFDLL() override;
    THostedMFDLL(const THostedMFDLL&) = delete;
    THostedMFDLL& operator=(const THostedMFDLL&) = delete;

    // dk-encoder-host beside the executable, else in ../libexec/<package>/
    // from there; the first when neither exists.
    static QString DefaultHostFile();
    // The same from the folder programDir.
    static QString HostFileFrom(const QString& programDir);

    bool Loaded() const override { return m_loaded; }
    QByteArray Error() const override { return m_error; }
    bool NeedsReopen() override;

    bool InitSoft(const QByteArray& softPath) override;
    std::int16_t MakeCardOpenPort(std::int32_t port) override;
    std::int16_t makecard(std::int32_t flag, const QByteArray& cardData) override;
    std::int16_t GetCardNo(char* cardNo) override;
    std::int16_t decodedata(char* cardData) override;
    std::int16_t CancleCard(char* cardNo) override;

private:
    // Starts a host and has it load the library; false (Error() set) when
    // either fails.
    bool StartHost();
    // Ends the host (SIGKILL when it still runs), waits for it and for the
    // reader of its standard error; the exit as a text of the log.
    QByteArray EndHost(bool kill);
    // One call within the budget; raises EEncoderCallFailed after restarting
    // the host when it does not complete.
    protocol::TResult Call(const protocol::TCall& call);
    // A call whose result fills the caller's buffer of size bytes (sent along
    // as the call's text when sendBuffer); 0 while nothing is loaded.
    std::int16_t BufferCall(protocol::TFunction function, char* buffer, std::size_t size, bool sendBuffer);
    [[noreturn]] void Fail(QByteArray reason, bool kill);
    void ReadErrorLines();

    const QString m_hostFile;
    const QString m_libraryFile;
    const int m_timeoutMs;
    TLogFile& m_log;
    platform::TChildProcess m_host;
    std::thread m_errorReader;
    bool m_loaded = false;
    bool m_reopen = false;
    bool m_starting = false; // within StartHost: a failed call does not start another host
    bool m_restartable = false; // a host once loaded the library: start it again when it is gone
    QByteArray m_error;
};

} // namespace dk
