// The encoder host's protocol end to end on Windows: the test starts
// dk-encoder-host.exe (beside it, with the simulator DLLs) through the
// platform layer's child process, sends calls, reads the results and ends the
// host.
#include "WinTest.h"

#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "protocol/EncoderHostProtocol.h"

#include <windows.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

std::string HostProgram()
{
    return platform::ExecutableDir() + "\\" + platform::ProgramFileName("dk-encoder-host");
}

void TheHostServesTheSimulatorsFunctionsOverItsProtocol(TChecks& checks)
{
    const fs::path dir = fs::temp_directory_path() / (L"dk-host-test-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(dir);
    fs::create_directories(dir);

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
    const std::string path = platform::ExecutableDir() + "\\MFDLL_WithoutCancleCard.dll";
    const auto loaded = Send(host, {TFunction::Load, 0, path});
    CHECK(loaded && loaded->Code == std::int16_t(TLoadStatus::MissingFunction) && loaded->Detail == "CancleCard");
    // Without a loaded library every call is answered with 0.
    const auto init = Send(host, {TFunction::InitSoft, 0, "."});
    CHECK(init && init->Code == 0);
    host.Kill();
    host.Wait();
}

const TTest kTests[] = {
    {"The host serves the simulator's functions over its protocol", TheHostServesTheSimulatorsFunctionsOverItsProtocol},
    {"The host names a function the library lacks", TheHostNamesAFunctionTheLibraryLacks},
};

} // namespace

std::span<const TTest> EncoderHostTests()
{
    return kTests;
}

} // namespace dk::wintest
