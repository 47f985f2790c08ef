// The encoder host's protocol end to end on Windows: the test starts
// dk-encoder-host.exe (beside it, with the simulator DLLs) through the
// platform layer's child process, sends calls, reads the results and ends the
// host.
#include "WinTest.h"

#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "platform/ProcessStamp.h"
#include "protocol/EncoderHostProtocol.h"

#include <windows.h>

#include <tlhelp32.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dk::wintest {
namespace {

namespace fs = std::filesystem;
using namespace dk::protocol;

constexpr int kReplyTimeoutMs = 20000; // a loaded machine under wine

// One call and its result; nothing when the host gives none in time.
std::optional<TResult> Send(platform::TChildProcess& host, const TCall& call)
{
    const std::string frame = EncodeCall(call);
    if (!host.Write(frame.data(), frame.size()))
        return std::nullopt;
    std::array<char, kFrameHeaderSize> header{};
    if (host.Read(header.data(), header.size(), kReplyTimeoutMs) != platform::TReadOutcome::Done)
        return std::nullopt;
    const auto length = PayloadLength(header);
    if (!length)
        return std::nullopt;
    std::string payload(*length, '\0');
    if (host.Read(payload.data(), payload.size(), kReplyTimeoutMs) != platform::TReadOutcome::Done)
        return std::nullopt;
    return DecodeResult(payload);
}

// Calls in one write, as the program sends decodedata and GetCardNo; their
// results as the host answered them, read with ReadSome (however they
// arrive); fewer when the host gives no more in time.
std::vector<TResult> SendTogether(platform::TChildProcess& host, const std::vector<TCall>& calls)
{
    std::string frames;
    for (const TCall& call : calls)
        frames += EncodeCall(call);
    std::vector<TResult> results;
    if (!host.Write(frames.data(), frames.size()))
        return results;
    std::string received;
    std::array<char, 4096> chunk;
    while (results.size() < calls.size()) {
        const TFrameScan scan = ScanFrame(received);
        if (scan.Status == TFrameStatus::Malformed)
            break;
        if (scan.Status == TFrameStatus::Complete) {
            const auto result = DecodeResult(std::string_view(received).substr(kFrameHeaderSize, scan.PayloadSize));
            if (!result)
                break;
            results.push_back(*result);
            received.erase(0, kFrameHeaderSize + scan.PayloadSize);
            continue;
        }
        std::size_t got = 0;
        if (host.ReadSome(chunk.data(), chunk.size(), got, kReplyTimeoutMs, false) != platform::TReadOutcome::Done)
            break;
        received.append(chunk.data(), got);
    }
    return results;
}

// The folder of the host and its libraries: DK_HOST_DIR when set (the 32-bit
// host and simulator beside a 64-bit test program, as deployed), else the test
// program's own.
std::string HostDir()
{
    const char* given = std::getenv("DK_HOST_DIR");
    return given && *given ? std::string(given) : platform::ExecutableDir();
}

std::string HostProgram()
{
    return HostDir() + "\\" + platform::ProgramFileName("dk-encoder-host");
}

std::wstring ThisProgram()
{
    wchar_t path[MAX_PATH] = {};
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// A process of its own, not a child of the platform layer's: the test ends it alone.
HANDLE StartProcess(const std::wstring& arguments)
{
    const std::wstring program = ThisProgram();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
            nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// The encoder host that the process of that id started; 0 when there is none.
DWORD HostOf(DWORD parent)
{
    DWORD found = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, L"dk-encoder-host.exe") == 0)
            found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeoutMs);
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(20);
    }
    return true;
}

fs::path NewStateDir(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / (name + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void TheHostServesTheSimulatorsFunctionsOverItsProtocol(TChecks& checks)
{
    const fs::path dir = NewStateDir("dk-host-test-");

    platform::TChildProcess host;
    if (!CHECK(host.Start(HostProgram(), {}))) {
        std::printf("      %s\n", host.Error().c_str());
        return;
    }
    const auto loaded = Send(host, {TFunction::Load, 0, ""}); // MFDLL.dll beside the host
    CHECK(loaded && loaded->Code == std::int16_t(TLoadStatus::Loaded));
    CHECK(loaded && loaded->Data.ends_with("\\MFDLL.dll"));

    const auto init = Send(host, {TFunction::InitSoft, 0, dir.string()});
    CHECK(init && init->Code == 1);
    const auto port = Send(host, {TFunction::MakeCardOpenPort, 0, ""});
    CHECK(port && port->Code == 1);
    const auto noCard = Send(host, {TFunction::GetCardNo, 0, ""});
    CHECK(noCard && noCard->Code == -1);

    std::ofstream(dir / "card") << "1A2B3C4D\n";
    const auto cardNo = Send(host, {TFunction::GetCardNo, 0, ""});
    CHECK(cardNo && cardNo->Code == 1 && cardNo->Data.size() == kCardNoSize
        && std::string(cardNo->Data.c_str()) == "1A2B3C4D");
    const std::string cardData = "B00|F01|R01|S00|A0|Y0|C1A2B3C4D|I2405011345|O2405031445";
    const auto written = Send(host, {TFunction::makecard, 0, cardData});
    CHECK(written && written->Code == 1);
    const auto read = Send(host, {TFunction::decodedata, 0, ""});
    CHECK(read && read->Code == 1 && std::string(read->Data.c_str()) == cardData);
    // Sent together, served in order, each result whole.
    const auto both = SendTogether(host, {{TFunction::decodedata, 0, ""}, {TFunction::GetCardNo, 0, ""}});
    CHECK(both.size() == 2);
    CHECK(both.size() == 2 && both[0].Function == TFunction::decodedata && both[0].Code == 1
        && std::string(both[0].Data.c_str()) == cardData);
    CHECK(both.size() == 2 && both[1].Function == TFunction::GetCardNo && both[1].Code == 1
        && std::string(both[1].Data.c_str()) == "1A2B3C4D");
    if (cardNo) {
        const auto cancelled = Send(host, {TFunction::CancleCard, 0, cardNo->Data});
        CHECK(cancelled && cancelled->Code == 1);
    }

    // The host waits for the next call until the program ends it.
    CHECK(!host.HasExited());
    host.Kill();
    CHECK(host.Wait().Code == 1); // TerminateProcess's status, none of the host's own
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

void TheHostNamesAFunctionTheLibraryLacks(TChecks& checks)
{
    platform::TChildProcess host;
    if (!CHECK(host.Start(HostProgram(), {})))
        return;
    const std::string path = HostDir() + "\\MFDLL_WithoutCancleCard.dll";
    const auto loaded = Send(host, {TFunction::Load, 0, path});
    CHECK(loaded && loaded->Code == std::int16_t(TLoadStatus::MissingFunction) && loaded->Detail == "CancleCard");
    // Without a loaded library every call is answered with 0.
    const auto init = Send(host, {TFunction::InitSoft, 0, "."});
    CHECK(init && init->Code == 0);
    host.Kill();
    host.Wait();
}

// A program killed while its host hangs in a library call: the host ends
// with it (its job closes), so that it does not keep the serial port from the
// next start.
void TheHostEndsWhenTheProgramIsKilled(TChecks& checks)
{
    const fs::path dir = NewStateDir("dk-host-kill-");
    std::ofstream(dir / "results") << "InitSoft=hang\n";
    const HANDLE program = StartProcess(L"--hold-host \"" + dir.wstring() + L"\"");
    if (!CHECK(program != nullptr))
        return;
    CHECK(WaitFor([&] { return fs::exists(dir / "calling"); }, kReplyTimeoutMs));
    const DWORD hostId = HostOf(GetProcessId(program));
    const HANDLE host = hostId ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, hostId) : nullptr;
    if (CHECK(host != nullptr)) {
        CHECK(WaitForSingleObject(host, 500) == WAIT_TIMEOUT); // hung in InitSoft
        TerminateProcess(program, 9);
        const ULONGLONG killed = GetTickCount64();
        // At once on Windows; the margin is for a loaded machine under wine.
        CHECK(WaitForSingleObject(host, 5000) == WAIT_OBJECT_0);
        std::printf("      the host ended %llu ms after the program was killed\n", GetTickCount64() - killed);
        TerminateProcess(host, 9);
        CloseHandle(host);
    }
    TerminateProcess(program, 9);
    WaitForSingleObject(program, INFINITE);
    CloseHandle(program);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A library that starts a helper process (here one that sleeps for a minute)
// does not delay the end of its host: the reader of the host's standard error
// finishes when the host has been waited for, and the helper ends with the
// host's job.
void AHelperOfTheLibraryDoesNotDelayARestart(TChecks& checks)
{
    platform::TChildProcess host;
    if (!CHECK(host.Start(HostProgram(), {})))
        return;
    const auto loaded = Send(host, {TFunction::Load, 0, HostDir() + "\\StandInMFDLL.dll"});
    CHECK(loaded && loaded->Code == std::int16_t(TLoadStatus::Loaded));
    const auto init = Send(host, {TFunction::InitSoft, 0, "."});
    CHECK(init && init->Code == 1); // the helper runs
    std::thread reader([&] {
        std::array<char, 256> chunk;
        while (host.ReadErrorOutput(chunk.data(), chunk.size()) > 0) { }
    });
    const ULONGLONG started = GetTickCount64();
    host.Kill();
    host.Wait();
    reader.join();
    const ULONGLONG took = GetTickCount64() - started;
    std::printf("      the host and its reader were done in %llu ms\n", took);
    CHECK(took < 10000); // the helper sleeps for 60 s
}

// A host left by a program that is gone is ended by its stamp (its id and
// creation time); a stamp whose time differs names another process and ends
// nothing.
void AProcessIsEndedOnlyUnderItsOwnStamp(TChecks& checks)
{
    platform::TChildProcess host;
    if (!CHECK(host.Start(HostProgram(), {})))
        return;
    const auto stamp = platform::ProcessStampOf(host.ProcessId());
    if (CHECK(stamp && stamp->Id == host.ProcessId() && !stamp->Started.empty())) {
        const platform::TProcessStamp other{stamp->Id, stamp->Started + "0"};
        CHECK(platform::EndProcess(other, 1000) == platform::TEndOutcome::NotRunning);
        CHECK(!host.HasExited());
        CHECK(platform::EndProcess(*stamp, 5000) == platform::TEndOutcome::Ended);
        CHECK(host.HasExited());
        CHECK(!platform::ProcessStampOf(stamp->Id));
    }
    host.Kill();
    host.Wait();
}

const TTest kTests[] = {
    {"The host serves the simulator's functions over its protocol", TheHostServesTheSimulatorsFunctionsOverItsProtocol},
    {"The host names a function the library lacks", TheHostNamesAFunctionTheLibraryLacks},
    {"The host ends when the program is killed", TheHostEndsWhenTheProgramIsKilled},
    {"A helper of the library does not delay a restart", AHelperOfTheLibraryDoesNotDelayARestart},
    {"A process is ended only under its own stamp", AProcessIsEndedOnlyUnderItsOwnStamp},
};

} // namespace

std::span<const TTest> EncoderHostTests()
{
    return kTests;
}

int HoldHost(const std::string& stateDir)
{
    platform::TChildProcess host;
    if (!host.Start(HostProgram(), {}) || !Send(host, {TFunction::Load, 0, ""}))
        return 1;
    const std::string frame = EncodeCall({TFunction::InitSoft, 0, stateDir});
    if (!host.Write(frame.data(), frame.size()))
        return 1;
    std::ofstream(fs::u8path(stateDir) / "calling") << "InitSoft\n";
    std::array<char, kFrameHeaderSize> header{};
    host.Read(header.data(), header.size(), 600000);
    return 0;
}

} // namespace dk::wintest
