// Windows side of the data protection: DPAPI in machine scope (see
// DataProtection.h).
#include "platform/DataProtection.h"

#include <windows.h>
#include <dpapi.h>

#include <stdexcept>
#include <string>

namespace dk::platform {
namespace {

const QByteArray kPrefix = QByteArrayLiteral("{dpapi}");

// Extra entropy ties the values to this program: another program of the
// machine calling DPAPI without it cannot open them.
const QByteArray kEntropy = QByteArrayLiteral("DKMFDLLDoorlock lock-system password");

DATA_BLOB Blob(const QByteArray& bytes)
{
    DATA_BLOB b;
    b.cbData = DWORD(bytes.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return b;
}

} // namespace

QByteArray ProtectText(const QByteArray& plain, const QString& keyDir)
{
    (void)keyDir;
    DATA_BLOB in = Blob(plain);
    DATA_BLOB entropy = Blob(kEntropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"DKMFDLLDoorlock", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error("The value could not be protected (CryptProtectData error "
                                 + std::to_string(GetLastError()) + ")");
    const QByteArray protectedBytes(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
    LocalFree(out.pbData);
    return kPrefix + protectedBytes.toBase64();
}

bool UnprotectText(const QByteArray& text, const QString& keyDir, QByteArray& plain)
{
    (void)keyDir;
    if (!text.startsWith(kPrefix))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(kPrefix.size()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded->isEmpty())
        return false;
    DATA_BLOB in = Blob(*decoded);
    DATA_BLOB entropy = Blob(kEntropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain = QByteArray(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

} // namespace dk::platform
