#include "shell/LineOutput.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace dk;

namespace {

// A reader that takes nothing until it is let go.
struct HeldReader {
    std::mutex Mutex;
    std::condition_variable Opened;
    bool Open = false;
    std::vector<std::string> Lines;

    bool Write(std::string_view line)
    {
        std::unique_lock lock(Mutex);
        Opened.wait(lock, [&] { return Open; });
        Lines.emplace_back(line);
        return true;
    }
    void LetGo()
    {
        std::lock_guard lock(Mutex);
        Open = true;
        Opened.notify_all();
    }
    std::vector<std::string> Taken()
    {
        std::lock_guard lock(Mutex);
        return Lines;
    }
};

} // namespace

// A reader that does not keep up costs lines, counted, never the caller's time.
TEST(LineOutput, AReaderThatDoesNotReadDropsLinesWithACountAndNeverStallsTheCaller)
{
    HeldReader reader;
    TLineOutput output([&](std::string_view line) { return reader.Write(line); });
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
    // The first line may have been taken before the writer blocked; the rest
    // waited, up to the bound.
    ASSERT_GE(taken.size(), fit + 1);
    const std::string& count = taken[taken.size() - 2];
    EXPECT_NE(count.find("行日志"), std::string::npos) << count;
    EXPECT_TRUE(count.find(" 50 ") != std::string::npos || count.find(" 49 ") != std::string::npos) << count;
}

// A reader that never reads cannot keep the program from ending.
TEST(LineOutput, EndsWithinItsFlushWaitWhateverTheReader)
{
    auto reader = std::make_shared<HeldReader>();
    const auto start = std::chrono::steady_clock::now();
    {
        TLineOutput output([reader](std::string_view line) { return reader->Write(line); });
        output.Push("held\n");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    reader->LetGo(); // the writer left behind ends
}
