#pragma once
// Binding to the lock vendor's card-encoder library (MFDLL.dll; libMFDLL.so,
// the simulator, elsewhere). Its six functions are resolved by name when the
// binding is created. When the library or any one function cannot be found the
// binding is unusable: Loaded() is false, Error() says why, and every call
// fails without touching the library (InitSoft false, result codes 0, buffers
// left as they are).
//
// Not thread-safe, like the library itself: callers serialise their calls.
#include "platform/DynamicLibrary.h"
#include "platform/VendorCall.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace dk {

// The vendor's signatures: 32-bit integer arguments, NUL-terminated 8-bit
// texts and caller-owned buffers, an 8-bit truth value from InitSoft and 16-bit
// signed result codes from the others.
extern "C" {
using TInitSoftFn = std::uint8_t(DK_VENDOR_CALL*)(char* softPath);
using TMakeCardOpenPortFn = std::int16_t(DK_VENDOR_CALL*)(std::int32_t port);
using TMakecardFn = std::int16_t(DK_VENDOR_CALL*)(std::int32_t flag, char* cardData);
using TGetCardNoFn = std::int16_t(DK_VENDOR_CALL*)(char* cardNo17);
using TDecodedataFn = std::int16_t(DK_VENDOR_CALL*)(char* cardData201);
using TCancleCardFn = std::int16_t(DK_VENDOR_CALL*)(char* cardNo17);
}

class TMFDLL {
public:
    // Loads fileName and resolves the six functions. Never throws.
    explicit TMFDLL(const QString& fileName);

    // The vendor library's file beside the executable; where there is none, an
    // installed package's in ../libexec/<package>/ when that exists.
    static QString DefaultFileName();

    const QString& FileName() const { return m_fileName; }
    bool Loaded() const { return m_loaded; }
    // Why the binding is unusable, in the system code page; empty when loaded.
    const QByteArray& Error() const { return m_error; }

    // Any non-zero result of the library is true.
    bool InitSoft(const QByteArray& softPath);
    std::int16_t MakeCardOpenPort(std::int32_t port);
    std::int16_t makecard(std::int32_t flag, const QByteArray& cardData);
    // cardNo: 17 bytes. Result not meaningful to callers.
    std::int16_t GetCardNo(char* cardNo);
    // cardData: 201 bytes.
    std::int16_t decodedata(char* cardData);
    // cardNo: the 17-byte buffer as GetCardNo filled it.
    std::int16_t CancleCard(char* cardNo);

private:
    QString m_fileName;
    platform::TDynamicLibrary m_library;
    bool m_loaded = false;
    QByteArray m_error;
    QByteArray m_softPath;
    TInitSoftFn m_InitSoft = nullptr;
    TMakeCardOpenPortFn m_MakeCardOpenPort = nullptr;
    TMakecardFn m_makecard = nullptr;
    TGetCardNoFn m_GetCardNo = nullptr;
    TDecodedataFn m_decodedata = nullptr;
    TCancleCardFn m_CancleCard = nullptr;
};

} // namespace dk
