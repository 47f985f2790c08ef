// Windows side of the data protection: DPAPI in machine scope (see
// DataProtection.h).
#include "platform/DataProtection.h"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <stdexcept>
#include <string>

namespace dk::platform {
namespace {

const std::string kPrefix = "{dpapi}";

// Extra entropy ties the values to this program: another program of the
// machine calling DPAPI without it cannot open them.
const std::string kEntropy = "DKMFDLLDoorlock lock-system password";

// The blob points into the string's own memory, so the string must outlive it and stay unchanged.
// The cast only satisfies the field's type; the blobs made here serve as inputs.
DATA_BLOB Blob(const std::string& bytes)
{
    DATA_BLOB b;
    b.cbData = DWORD(bytes.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return b;
}

std::string ToBase64(const BYTE* data, DWORD size)
{
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // The first call reports the size with the terminating NUL; the second sets length to the
    // characters written without it, hence the final resize.
    DWORD length = 0;
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &length))
        throw std::runtime_error("The value could not be protected (Base64)");
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(data, size, flags, text.data(), &length))
        throw std::runtime_error("The value could not be protected (Base64)");
    text.resize(length); // without the terminating NUL
    return text;
}

bool FromBase64(const std::string& text, std::string& bytes)
{
    // Only the Base64 alphabet and padding: no blanks or line breaks inside.
    if (text.empty()
        || text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")
            != std::string::npos)
        return false;
    // The call without a buffer only reports the size needed. bytes is assigned after the second
    // call succeeds, so a failure leaves it alone.
    DWORD length = 0;
    if (!CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &length, nullptr, nullptr))
        return false;
    std::string out(length, '\0');
    if (!CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(out.data()),
            &length, nullptr, nullptr))
        return false;
    out.resize(length);
    bytes = std::move(out);
    return true;
}

} // namespace

std::string ProtectText(const std::string& plain, const std::string& keyDir)
{
    (void)keyDir;
    DATA_BLOB in = Blob(plain);
    DATA_BLOB entropy = Blob(kEntropy);
    DATA_BLOB out{};
    // The machine scope is chosen here and recorded in the result. Forbidding UI makes the call
    // fail rather than prompt, which matters in a process without a desktop.
    if (!CryptProtectData(&in, L"DKMFDLLDoorlock", &entropy, nullptr, nullptr,
            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw std::runtime_error(
            "The value could not be protected (CryptProtectData error " + std::to_string(GetLastError()) + ")");
    std::string text;
    // DPAPI allocated the output, and ToBase64 can throw, so the buffer has to be freed on both
    // paths.
    try {
        text = kPrefix + ToBase64(out.pbData, out.cbData);
    } catch (...) {
        LocalFree(out.pbData);
        throw;
    }
    LocalFree(out.pbData);
    return text;
}

bool UnprotectText(const std::string& text, const std::string& keyDir, std::string& plain)
{
    (void)keyDir;
    if (text.rfind(kPrefix, 0) != 0)
        return false;
    std::string decoded;
    if (!FromBase64(text.substr(kPrefix.size()), decoded) || decoded.empty())
        return false;
    DATA_BLOB in = Blob(decoded);
    // The entropy is not stored in the value; it must match the bytes used by ProtectText, so
    // changing kEntropy makes existing values unreadable.
    DATA_BLOB entropy = Blob(kEntropy);
    DATA_BLOB out{};
    // No scope flag is needed, since the value itself carries its scope.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The buffer holds the plain secret, so it is wiped before going back to the heap. The zeroing
    // must come after the copy into plain and before LocalFree.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

} // namespace dk::platform
