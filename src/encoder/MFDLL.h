#pragma once
// The in-process binding to the lock vendor's card-encoder library (MFDLL.dll; libMFDLL.so,
// the simulator, elsewhere). Its six functions are resolved by name when the
// binding is created. When the library or any one function cannot be found the
// binding is unusable: Loaded() is false, Error() says why, and every call
// fails without touching the library (InitSoft false, result codes 0, buffers
// left as they are).
//
// Not thread-safe, like the library itself: callers serialise their calls.
#include "encoder/EncoderLibrary.h"
#include "platform/DynamicLibrary.h"
#include "protocol/VendorFunctions.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace dk {

class TMFDLL : public IEncoderLibrary {
public:
    // Loads fileName and resolves the six functions. Never throws.
    explicit TMFDLL(const QString& fileName);

    // The vendor library's file beside the executable; where there is none, an
    // installed package's in ../libexec/<package>/ when that exists.
    static QString DefaultFileName();

    const QString& FileName() const { return m_fileName; }
    bool Loaded() const override { return m_loaded; }
    QByteArray Error() const override { return m_error; }

    bool InitSoft(const QByteArray& softPath) override;
    std::int16_t MakeCardOpenPort(std::int32_t port) override;
    std::int16_t makecard(std::int32_t flag, const QByteArray& cardData) override;
    std::int16_t GetCardNo(char* cardNo) override;
    std::int16_t decodedata(char* cardData) override;
    std::int16_t CancleCard(char* cardNo) override;

private:
    QString m_fileName;
    platform::TDynamicLibrary m_library;
    bool m_loaded = false;
    QByteArray m_error;
    QByteArray m_softPath;
    TVendorFunctions m_fn;
};

} // namespace dk
