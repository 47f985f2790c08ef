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
// A library that takes its host down again and again (kBackOffAfter losses in
// a row with no operation served in between) is not started at once: the
// next start waits a delay that doubles with each further loss, up to
// kBackOffCap, and the operations meanwhile fail at once (NeedsReopen raises
// EEncoderCallFailed, logged with the time left). The first operation served
// ends it: one whose card calls completed with no host lost, as the next
// NeedsReopen (the start of every operation) finds. The opening calls a fresh
// host completes (InitSoft, MakeCardOpenPort) do not count: a library that
// crashes only at makecard is put off too.
//
// The host record (a file of the data folder, given to the constructor) names
// the host that runs and the program that started it, each with the time it
// started. A host that outlived its program (one killed while the host hung in
// a call, before hosts ended with their program) is ended before the first
// host starts; a host whose program still runs, or a process id that now
// names another process, is left alone.
//
// Thread rules: any thread, one call at a time: each call holds m_callMutex
// for its whole round trip (callers serialise their calls anyway, under the
// device lock), and every member below it is guarded by it. One more thread
// per host reads the host's standard error into the log; it touches only
// that channel of the host (platform/ChildProcess.h) and the log, and is
// joined whenever the host is ended. The log must outlive the binding; the
// destructor ends the host and waits for it.
#include "core/Mutex.h"
#include "encoder/EncoderLibrary.h"
#include "platform/ChildProcess.h"
#include "protocol/EncoderHostProtocol.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace dk {

class TLogFile;

class THostedMFDLL : public IEncoderLibrary {
public:
    // Starts hostFile and has it load libraryFile (empty: the vendor library's
    // file beside the host). Never throws: a host that cannot be started or a
    // library that cannot be loaded leaves Loaded() false and Error() saying
    // why. timeoutSeconds: each call's budget, kept within the range of
    // EncoderCallTimeoutSeconds in the settings schema. recordFile: the host
    // record (empty: none kept, no host left over is looked for).
    THostedMFDLL(QString hostFile, QString libraryFile, int timeoutSeconds, TLogFile& log, QString recordFile = {});
    ~THostedMFDLL() override;
    THostedMFDLL(const THostedMFDLL&) = delete;
    THostedMFDLL& operator=(const THostedMFDLL&) = delete;

    // dk-encoder-host beside the executable, else in ../libexec/<package>/
    // from there; the first when neither exists.
    static QString DefaultHostFile();
    // The same from the folder programDir.
    static QString HostFileFrom(const QString& programDir);
    // The host record of the data folder dataDir.
    static QString RecordFileIn(const QString& dataDir);

    // The count of requests waiting behind the calls (the server keeps it:
    // TAppContext::RequestsWaiting). While any wait, each answer is looked
    // for before the call sleeps (platform/ChildProcess.h, ReadSome): the
    // turn passes on sooner, for the processor time of the look; with none
    // waiting, that time would buy nothing. Never set: always looked for
    // (the calls come back to back, as a test or a benchmark makes them).
    void SetQueue(const std::atomic<int>& waiting) EXCLUDES(m_callMutex);

    static constexpr int kBackOffAfter = 3;
    static constexpr std::chrono::milliseconds kBackOffFirst{500};
    static constexpr std::chrono::milliseconds kBackOffCap{5000};

    bool Loaded() const override EXCLUDES(m_callMutex);
    QByteArray Error() const override EXCLUDES(m_callMutex);
    bool NeedsReopen() override EXCLUDES(m_callMutex);

    bool InitSoft(const QByteArray& softPath) override EXCLUDES(m_callMutex);
    std::int16_t MakeCardOpenPort(std::int32_t port) override EXCLUDES(m_callMutex);
    std::int16_t makecard(std::int32_t flag, const QByteArray& cardData) override EXCLUDES(m_callMutex);
    std::int16_t GetCardNo(char* cardNo) override EXCLUDES(m_callMutex);
    std::int16_t decodedata(char* cardData) override EXCLUDES(m_callMutex);
    std::int16_t CancleCard(char* cardNo) override EXCLUDES(m_callMutex);
    // Both calls in one write to the host; their results come back one by
    // one, each within its own budget.
    void DecodeThenGetCardNo(char* cardData, char* cardNo,
        const std::function<void(std::int16_t)>& afterDecode) override EXCLUDES(m_callMutex);

private:
    // Starts a host and has it load the library; false (Error() set) when
    // either fails.
    bool StartHost() REQUIRES(m_callMutex);
    // Ends the host (SIGKILL when it still runs), waits for it and for the
    // reader of its standard error; the exit as a text of the log.
    QByteArray EndHost(bool kill) REQUIRES(m_callMutex);
    // One call within the budget; raises EEncoderCallFailed after restarting
    // the host when it does not complete.
    protocol::TResult Call(const protocol::TCall& call) REQUIRES(m_callMutex);
    // The calls in one write, their results read in order, each within the
    // budget from the arrival of the one before and handed to taken(index,
    // result) as it arrives; raises EEncoderCallFailed, after restarting the
    // host, at the first call that does not complete (those before it did).
    void Calls(std::initializer_list<const protocol::TCall*> calls,
        const std::function<void(std::size_t, const protocol::TResult&)>& taken) REQUIRES(m_callMutex);
    // The next result frame, for a call of function.
    protocol::TResult NextResult(protocol::TFunction function) REQUIRES(m_callMutex);
    // A call whose result fills the caller's buffer of size bytes (sent along
    // as the call's text when sendBuffer); 0 while nothing is loaded.
    std::int16_t BufferCall(protocol::TFunction function, char* buffer, std::size_t size, bool sendBuffer)
        EXCLUDES(m_callMutex);
    [[noreturn]] void Fail(QByteArray reason, bool kill) REQUIRES(m_callMutex);
    // A host was lost (a call failed, or it ended between calls): counted, and
    // from kBackOffAfter losses on the next start is put off.
    void CountLoss() REQUIRES(m_callMutex);
    // Ends a host that the record names and whose program is gone.
    void EndLeftoverHost() REQUIRES(m_callMutex);
    void WriteRecord() REQUIRES(m_callMutex);
    // The reading thread: the host's standard error, line by line, to the log.
    // It reads m_host's standard-error channel without m_callMutex, which the
    // host lets one other thread do while its owner writes, reads and waits
    // (the owner joins it before the next host), and touches nothing else of
    // the binding but the log: the analysis is told so.
    void ReadErrorLines() NO_THREAD_SAFETY_ANALYSIS;

    const QString m_hostFile;
    const QString m_libraryFile;
    const int m_timeoutMs;
    TLogFile& m_log;
    const QString m_recordFile;
    mutable TMutex m_callMutex;
    const std::atomic<int>* m_queue GUARDED_BY(m_callMutex) = nullptr;
    platform::TChildProcess m_host GUARDED_BY(m_callMutex);
    // Bytes of the host's results not taken yet (several may come in one read).
    std::string m_received GUARDED_BY(m_callMutex);
    std::thread m_errorReader GUARDED_BY(m_callMutex);
    bool m_loaded GUARDED_BY(m_callMutex) = false;
    bool m_reopen GUARDED_BY(m_callMutex) = false;
    // Within StartHost: a failed call does not start another host.
    bool m_starting GUARDED_BY(m_callMutex) = false;
    // A host once loaded the library: start it again when it is gone.
    bool m_restartable GUARDED_BY(m_callMutex) = false;
    QByteArray m_error GUARDED_BY(m_callMutex);
    // Hosts lost in a row with no operation served in between.
    int m_losses GUARDED_BY(m_callMutex) = 0;
    // Since the last NeedsReopen: a card call (not Load, InitSoft or
    // MakeCardOpenPort) completed; a host was lost.
    bool m_cardCallServed GUARDED_BY(m_callMutex) = false;
    bool m_lostSinceCheck GUARDED_BY(m_callMutex) = false;
    // No host starts before it.
    std::chrono::steady_clock::time_point m_nextStart GUARDED_BY(m_callMutex);
};

} // namespace dk
