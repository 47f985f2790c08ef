/*
 * Reads both figures afresh from Linux's /proc text files at each call and keeps no state between
 * calls; where those files cannot be opened the result is -1.
 */
#include "platform/ProcessTimes.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include <fstream>
#include <sstream>
#include <string>

namespace dk::platform {

std::int64_t ProcessCpuMSecs(std::int64_t processId)
{
    // Linux: fields 14 and 15 of /proc/PID/stat, in clock ticks; the second
    // field (the name, in parentheses) may hold blanks.
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return -1;
    // The last parenthesis is sought because the name may hold one itself; two characters on, the
    // text starts at field 3, where the loop's count begins.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long user = -1, system = -1;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoll(field);
        else if (i == 15)
            system = std::stoll(field);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (user < 0 || system < 0 || ticks <= 0)
        return -1;
    // Multiplied before dividing to keep the fraction of a second: 150 + 5 ticks at 100 a second
    // give 1550 ms.
    return (user + system) * 1000 / ticks;
}

std::int64_t ProcessWakeUps(std::int64_t processId)
{
    // Linux: voluntary_ctxt_switches of each /proc/PID/task/TID/status.
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(processId) + "/task", error);
    if (error)
        return -1;
    std::int64_t total = 0;
    for (const auto& task : tasks) {
        // A thread that ended since the listing has no file to open and adds nothing.
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line)) {
            constexpr std::string_view kField = "voluntary_ctxt_switches:";
            if (line.starts_with(kField)) {
                total += std::stoll(line.substr(kField.size()));
                break;
            }
        }
    }
    return total;
}

} // namespace dk::platform
