#pragma once
// A small test framework for the Windows test program (dk-platform-win-tests):
// no test framework is built for Windows here, and the program uses no Qt.
// A test is a function that checks with CHECK; each failed check prints its
// line. WinTestMain.cpp runs every test of every file's table and prints
// "<n> passed, <m> failed" as its last line.
//
// Single-threaded.
#include <cstdio>
#include <span>
#include <string>

namespace dk::wintest {

class TChecks {
public:
    // The outcome, so that a caller can print more about a failure.
    bool Check(bool ok, const char* what, int line)
    {
        if (!ok) {
            ++m_failed;
            std::printf("    line %d: %s\n", line, what);
        }
        return ok;
    }
    int Failed() const { return m_failed; }

private:
    int m_failed = 0;
};

#define CHECK(condition) checks.Check((condition), #condition, __LINE__)

struct TTest {
    const char* Name; // a sentence: what holds when it passes
    void (*Body)(TChecks& checks);
};

// The tests of each file.
std::span<const TTest> PlatformTests();
std::span<const TTest> EncoderHostTests();
std::span<const TTest> NetworkTests();
std::span<const TTest> ServiceTests();

// The program of the test "the host ends when the program is killed": starts
// the host, has it load the simulator and call InitSoft with stateDir (whose
// results file makes the call hang), writes stateDir/calling, then waits.
int HoldHost(const std::string& stateDir);

// The service of the test "the service is registered, started, stopped ...":
// connects to the SCM as `name`, reports itself running, writes
// dataDir/running; on the SCM's stop writes dataDir/stopped and ends.
int ServeAsService(const std::string& name, const std::string& dataDir);

} // namespace dk::wintest
