// dk-encoder-host: holds the lock vendor's encoder library in a process of its
// own and serves its six functions to the program, one call at a time, over
// the protocol of protocol/EncoderHostProtocol.h. A call that never returns or
// a library that crashes then ends only this process; the program ends it,
// starts a new one and carries on.
//
// Standard input: call frames. The protocol's output: a private duplicate of
// standard output taken before anything else; standard output itself goes to
// standard error from then on, and the program logs whatever reaches standard
// error. The host writes nothing of its own there; it ends with status 0 when
// the program closes its standard input or ends (even during a library call
// that hangs), 2 on a frame it cannot read, 3 when the streams cannot be set
// up. "dk-encoder-host --version" prints its version.
#include "platform/DynamicLibrary.h"
#include "platform/HostStreams.h"
#include "platform/Platform.h"
#include "protocol/EncoderHostProtocol.h"
#include "protocol/VendorFunctions.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace dk;
using namespace dk::protocol;

constexpr int kMalformedFrame = 2;
constexpr int kNoStreams = 3;

// The library and its six functions; every call needs all of them.
class TVendorLibrary {
public:
    TResult Serve(const TCall& call)
    {
        TResult result;
        result.Function = call.Function;
        switch (call.Function) {
        case TFunction::Load: Load(call.Text, result); break;
        case TFunction::InitSoft:
            if (m_loaded) {
                // Kept alive with the library, which may hold on to the path.
                m_softPath = call.Text;
                m_softPath.push_back('\0');
                result.Code = m_fn.InitSoft(m_softPath.data()) != 0 ? 1 : 0;
            }
            break;
        case TFunction::MakeCardOpenPort:
            if (m_loaded)
                result.Code = m_fn.MakeCardOpenPort(call.Number);
            break;
        case TFunction::makecard:
            if (m_loaded) {
                std::string text = call.Text;
                text.push_back('\0');
                result.Code = m_fn.makecard(call.Number, text.data());
            }
            break;
        case TFunction::GetCardNo:
            result.Data.assign(kCardNoSize, '\0');
            if (m_loaded)
                result.Code = m_fn.GetCardNo(result.Data.data());
            break;
        case TFunction::decodedata:
            result.Data.assign(kCardDataSize, '\0');
            if (m_loaded)
                result.Code = m_fn.decodedata(result.Data.data());
            break;
        case TFunction::CancleCard:
            result.Data = call.Text;
            if (m_loaded)
                result.Code = m_fn.CancleCard(result.Data.data());
            break;
        }
        return result;
    }

private:
    void Load(const std::string& fileName, TResult& result)
    {
        std::string path = fileName;
        if (path.empty()) {
            const std::string dir = platform::ExecutableDir();
            const char separator = dir.find('\\') != std::string::npos ? '\\' : '/';
            path = dir + separator + platform::DefaultVendorLibraryFileName();
        }
        result.Data = path;
        m_loaded = false;
        if (!m_library.Load(path)) {
            result.Code = std::int16_t(TLoadStatus::CannotLoad);
            result.Detail = m_library.Error();
            return;
        }
        const char* missing = m_fn.Bind(m_library);
        if (missing) {
            result.Code = std::int16_t(TLoadStatus::MissingFunction);
            result.Detail = missing;
            return;
        }
        m_loaded = true;
        result.Code = std::int16_t(TLoadStatus::Loaded);
    }

    platform::TDynamicLibrary m_library;
    bool m_loaded = false;
    std::string m_softPath;
    TVendorFunctions m_fn;
};

} // namespace

int main(int argc, char* argv[])
{
    // The one argument, for the administrator: the version, then exit.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("dk-encoder-host %s\n", DK_VERSION);
        return 0;
    }
    platform::EndSilentlyOnCrash();
    const platform::TStreamHandle out = platform::DivertStandardOutput();
    if (out == -1)
        return kNoStreams;
    platform::EndWithProgram();
    const platform::TStreamHandle in = platform::StandardInput();
    TVendorLibrary library;
    // What came from the program and is not served yet: calls sent together
    // arrive in one read and are served in order, each result written as soon
    // as its call returns.
    std::string received;
    std::array<char, 4096> chunk;
    for (;;) {
        const TFrameScan scan = ScanFrame(received);
        if (scan.Status == TFrameStatus::Malformed)
            return kMalformedFrame;
        if (scan.Status == TFrameStatus::Incomplete) {
            const std::size_t n = platform::ReadSome(in, chunk.data(), chunk.size());
            if (n == 0)
                return 0; // the program is done with us
            received.append(chunk.data(), n);
            continue;
        }
        const auto call = DecodeCall(std::string_view(received).substr(kFrameHeaderSize, scan.PayloadSize));
        if (!call)
            return kMalformedFrame;
        received.erase(0, kFrameHeaderSize + scan.PayloadSize);
        const std::string frame = EncodeResult(library.Serve(*call));
        if (!platform::WriteAll(out, frame.data(), frame.size()))
            return 0;
    }
}
