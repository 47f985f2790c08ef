#pragma once
// The C signatures of the lock vendor's six library functions, as both the
// program's in-process binding and the encoder host bind them: 32-bit integer
// arguments, NUL-terminated 8-bit texts and caller-owned buffers (17 bytes for
// a card number, 201 for card data), an 8-bit truth value from InitSoft and
// 16-bit signed result codes from the others. Standard call on 32-bit Windows.
#include "platform/DynamicLibrary.h"
#include "platform/VendorCall.h"

#include <cstdint>
#include <type_traits>

namespace dk {

extern "C" {
using TInitSoftFn = std::uint8_t(DK_VENDOR_CALL*)(char* softPath);
using TMakeCardOpenPortFn = std::int16_t(DK_VENDOR_CALL*)(std::int32_t port);
using TMakecardFn = std::int16_t(DK_VENDOR_CALL*)(std::int32_t flag, char* cardData);
using TGetCardNoFn = std::int16_t(DK_VENDOR_CALL*)(char* cardNo17);
using TDecodedataFn = std::int16_t(DK_VENDOR_CALL*)(char* cardData201);
using TCancleCardFn = std::int16_t(DK_VENDOR_CALL*)(char* cardNo17);
}

// The six functions of one loaded library, bound by their names.
struct TVendorFunctions {
    TInitSoftFn InitSoft = nullptr;
    TMakeCardOpenPortFn MakeCardOpenPort = nullptr;
    TMakecardFn makecard = nullptr;
    TGetCardNoFn GetCardNo = nullptr;
    TDecodedataFn decodedata = nullptr;
    TCancleCardFn CancleCard = nullptr;

    // Binds all six; the first name the library lacks, or null when none is missing.
    const char* Bind(const platform::TDynamicLibrary& library)
    {
        const char* missing = nullptr;
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library.Symbol(name));
            if (!fn && !missing)
                missing = name;
        };
        bind(InitSoft, "InitSoft");
        bind(MakeCardOpenPort, "MakeCardOpenPort");
        bind(makecard, "makecard");
        bind(GetCardNo, "GetCardNo");
        bind(decodedata, "decodedata");
        bind(CancleCard, "CancleCard");
        return missing;
    }
};

} // namespace dk
