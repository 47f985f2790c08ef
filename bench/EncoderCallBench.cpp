// dk-encoder-call-bench: the cost of one encoder library call in process and
// through dk-encoder-host, on the simulator (latency 0). Runs GetCardNo in
// rounds, alternating the two bindings so that both see the same machine
// load, and prints the median time per call of each.
//
//   dk-encoder-call-bench [ROUNDS [CALLS_PER_ROUND]]     (default 21, 2000)
//
// MFDLL_SIM_DIR should name a folder with a card (the script
// bench/run-encoder-call-bench prepares one).
#include "core/SystemClock.h"
#include "encoder/HostedMFDLL.h"
#include "encoder/MFDLL.h"
#include "shell/LogFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Microseconds per call of one round.
double Round(dk::IEncoderLibrary& library, int calls)
{
    char cardNo[17];
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        library.GetCardNo(cardNo);
    const auto spent = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(spent).count() / calls;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const QTemporaryDir logDir;
    dk::TLogFile log(QDir(logDir.path()).filePath(QStringLiteral("bench.LOG")), dk::SystemClock::Instance());

    dk::TMFDLL inProcess(dk::TMFDLL::DefaultFileName());
    dk::THostedMFDLL hosted(dk::THostedMFDLL::DefaultHostFile(), QString(), 20, log);
    if (!inProcess.Loaded() || !hosted.Loaded()) {
        std::fprintf(stderr, "the simulator or the host cannot be loaded\n");
        return 1;
    }
    std::vector<double> local, remote;
    for (int r = 0; r < rounds; ++r) {
        local.push_back(Round(inProcess, calls));
        remote.push_back(Round(hosted, calls));
    }
    const double l = Median(local), h = Median(remote);
    std::printf("GetCardNo, %d rounds of %d calls, median per call: in process %.2f us, hosted %.2f us, "
                "host's cost %.2f us\n",
        rounds, calls, l, h, h - l);
    return 0;
}
