#include "platform/StandardOutput.h"
#include "shell/LineOutput.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

using namespace dk;

namespace {

// A reader that takes nothing until it is let go, and keeps each write
// it was given apart.
struct HeldReader {
    std::mutex Mutex;
    std::condition_variable Opened;
    bool Open = false;
    int Entered = 0;
    std::vector<std::string> Writes;

    bool Write(std::string_view lines)
    {
        std::unique_lock lock(Mutex);
        ++Entered;
        Opened.wait(lock, [&] { return Open; });
        Writes.emplace_back(lines);
        return true;
    }
    void LetGo()
    {
        std::lock_guard lock(Mutex);
        Open = true;
        Opened.notify_all();
    }
    bool Blocked()
    {
        std::lock_guard lock(Mutex);
        return Entered > 0 && !Open;
    }
    std::vector<std::string> TakenWrites()
    {
        std::lock_guard lock(Mutex);
        return Writes;
    }
    // Every line written, each with its newline.
    std::vector<std::string> Taken()
    {
        std::vector<std::string> lines;
        for (const std::string& write : TakenWrites()) {
            for (std::size_t at = 0; at < write.size();) {
                const std::size_t end = write.find('\n', at);
                const std::size_t next = end == std::string::npos ? write.size() : end + 1;
                lines.push_back(write.substr(at, next - at));
                at = next;
            }
        }
        return lines;
    }
};

} // namespace

// Lines that come while the writer is busy are written together, whole and in
// order, in one call.
TEST(LineOutput, ABurstOfLinesIsWrittenWholeInOrderInOneWrite)
{
    HeldReader reader;
    TLineOutput output([&](std::string_view lines) { return reader.Write(lines); });
    std::vector<std::string> pushed;
    for (int i = 0; i < 200; ++i) {
        pushed.push_back("第 " + std::to_string(i) + " 行 " + std::string(std::size_t(i % 7) * 10, 'x') + '\n');
        output.Push(pushed.back());
    }
    reader.LetGo();
    ASSERT_TRUE(dktest::Eventually([&] { return reader.Taken().size() >= pushed.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(reader.Taken(), pushed);
    // The writer may have taken the first line (or a few) before it blocked;
    // the rest waited and went in one write.
    EXPECT_LE(reader.TakenWrites().size(), 2u);
}

// A request's log lines, a little apart, cost the writer far fewer writes
// (and wake-ups) than lines, even when it keeps up.
TEST(LineOutput, LinesALittleApartAreGatheredIntoFewerWrites)
{
    HeldReader reader;
    reader.LetGo();
    TLineOutput output([&](std::string_view lines) { return reader.Write(lines); });
    std::vector<std::string> pushed;
    for (int i = 0; i < 20; ++i) {
        pushed.push_back("行 " + std::to_string(i) + '\n');
        output.Push(pushed.back());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(dktest::Eventually([&] { return reader.Taken().size() >= pushed.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(reader.Taken(), pushed);
    EXPECT_LE(reader.TakenWrites().size(), pushed.size() / 2);
}

// A reader that does not keep up costs lines, counted, never the caller's time.
TEST(LineOutput, AReaderThatDoesNotReadDropsLinesWithACountAndNeverStallsTheCaller)
{
    HeldReader reader;
    TLineOutput output([&](std::string_view lines) { return reader.Write(lines); });
    output.Push("first\n");
    ASSERT_TRUE(dktest::Eventually([&] { return reader.Blocked(); }, std::chrono::seconds(30)));
    const std::string line(1000, 'x');
    const std::size_t fit = TLineOutput::kMaxQueuedBytes / (line.size() + 1);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < fit + 50; ++i)
        output.Push(line + '\n');
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "Push waited for the reader";
    reader.LetGo();
    output.Push("after\n");
    ASSERT_TRUE(dktest::Eventually(
        [&] { return !reader.Taken().empty() && reader.Taken().back() == "after\n"; }, std::chrono::seconds(30)));
    const std::vector<std::string> taken = reader.Taken();
    // The lines up to the bound waited, then the count of those left out,
    // then the next line.
    ASSERT_EQ(taken.size(), 1 + fit + 2);
    EXPECT_EQ(taken.front(), "first\n");
    for (std::size_t i = 1; i <= fit; ++i)
        ASSERT_EQ(taken[i], line + '\n') << i;
    EXPECT_EQ(taken[fit + 1], "（输出跟不上，此处略去 50 行日志）\n");
}

// A reader that never reads cannot keep the program from ending.
TEST(LineOutput, EndsWithinItsFlushWaitWhateverTheReader)
{
    auto reader = std::make_shared<HeldReader>();
    const auto start = std::chrono::steady_clock::now();
    {
        TLineOutput output([reader](std::string_view lines) { return reader->Write(lines); });
        output.Push("held\n");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    reader->LetGo(); // the writer left behind ends
}

#ifndef _WIN32
// Standard output's reader gone (a closed pipe): the writes fail, SIGPIPE is
// never delivered (it would end this test program), and later lines still go
// out once standard output leads somewhere again.
TEST(LineOutput, AClosedReaderOfStandardOutputEndsNothing)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    int open[2];
    ASSERT_EQ(::pipe(open), 0);

    std::mutex mutex;
    std::vector<bool> results; // guarded by mutex
    bool leftPending = false; // a SIGPIPE left for later; guarded by mutex
    auto writtenResults = [&] {
        std::lock_guard lock(mutex);
        return results;
    };
    std::string read;
    {
        TLineOutput output([&](std::string_view lines) {
            const bool ok = platform::WriteStandardOutput(lines);
            sigset_t pending;
            sigpending(&pending);
            std::lock_guard lock(mutex);
            results.push_back(ok);
            leftPending = leftPending || sigismember(&pending, SIGPIPE) == 1;
            return ok;
        });
        ::dup2(closed[1], STDOUT_FILENO);
        for (int i = 0; i < 3; ++i) {
            output.Push("无人读取\n");
            dktest::Eventually([&] { return writtenResults().size() > std::size_t(i); }, std::chrono::seconds(30));
        }
        ::dup2(open[1], STDOUT_FILENO);
        output.Push("又有人读了\n");
        dktest::Eventually([&] { return writtenResults().size() >= 4; }, std::chrono::seconds(30));
        ::dup2(saved, STDOUT_FILENO); // before any check can print
    }
    ::close(saved);
    ::close(closed[1]);
    ::close(open[1]);
    char buffer[256];
    for (ssize_t n; (n = ::read(open[0], buffer, sizeof buffer)) > 0;)
        read.append(buffer, std::size_t(n));
    ::close(open[0]);

    EXPECT_EQ(writtenResults(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(read, "又有人读了\n");
    EXPECT_FALSE(leftPending);
}
#endif
