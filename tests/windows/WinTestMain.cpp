// dk-platform-win-tests: runs every test of the Windows test program (see
// WinTest.h); exit status 1 when any failed.
#include "WinTest.h"

#include <cstdio>
#include <exception>

int main()
{
    using namespace dk::wintest;
    int passed = 0;
    int failed = 0;
    for (const auto& tests : {PlatformTests(), EncoderHostTests(), NetworkTests()}) {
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
