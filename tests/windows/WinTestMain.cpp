// dk-platform-win-tests: runs every test of the Windows test program (see
// WinTest.h); exit status 1 when any failed.
#include "WinTest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

// Arguments: none, every test; "--host", the encoder host's tests only (a
// 64-bit program beside a 32-bit host and library: the in-process tests
// cannot load a 32-bit library); "--hold-host DIR", "--sleep SECONDS" and
// "--serve NAME DIR", the processes some tests start.
int main(int argc, char* argv[])
{
    using namespace dk::wintest;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--hold-host" && argc == 3)
        return HoldHost(argv[2]);
    if (mode == "--serve" && argc == 4)
        return ServeAsService(argv[2], argv[3]);
    if (mode == "--sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
    if (!mode.empty() && mode != "--host") {
        std::printf("unknown argument %s\n", mode.c_str());
        return 2;
    }
    const bool hostOnly = mode == "--host";
    int passed = 0;
    int failed = 0;
    const auto all = {PlatformTests(), EncoderHostTests(), NetworkTests(), ServiceTests()};
    const auto hostTests = {EncoderHostTests()};
    for (const auto& tests : hostOnly ? hostTests : all) {
        for (const TTest& test : tests) {
            TChecks checks;
            try {
                test.Body(checks);
            } catch (const std::exception& e) {
                checks.Check(false, e.what(), 0);
            }
            std::printf("%s  %s\n", checks.Failed() == 0 ? "ok  " : "FAIL", test.Name);
            (checks.Failed() == 0 ? passed : failed) += 1;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}
