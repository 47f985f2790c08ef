// POSIX side of the data protection: libsodium secretbox under a random key
// kept in an owner-only key file (see DataProtection.h).
#include "platform/DataProtection.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dk::platform {
namespace {

const std::string kPrefix = "{secretbox}";
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

// Holds the raw key and wipes it on every way out of a scope, exceptions included. Copying is
// barred so that no second copy escapes the wipe.
struct Key {
    unsigned char bytes[kKeySize];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

void EnsureSodium()
{
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string KeyFileName(const std::string& keyDir)
{
    // The variable names the whole file, not a folder, and an empty value counts as unset.
    // Otherwise "/etc/dk" gives "/etc/dk/machine.key", "/" gives "/machine.key" and an empty
    // keyDir "./machine.key".
    const char* fromEnv = std::getenv("DK_MACHINE_KEY_FILE");
    if (fromEnv && *fromEnv)
        return fromEnv;
    const std::string dir = keyDir.empty() ? std::string(".") : keyDir;
    return dir.back() == '/' ? dir + "machine.key" : dir + "/machine.key";
}

std::string ToBase64(const std::string& bytes)
{
    // The encoded length counts a terminating NUL: 3 bytes need 5 here, and the resize below cuts
    // that to 4.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Strict Base64 (padding required, nothing else allowed).
bool FromBase64(const std::string& text, std::string& bytes)
{
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium stops at the first foreign character and still reports success,
    // so only the comparison with the end of the text rejects trailing junk.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
            &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return false;
    out.resize(length);
    bytes = std::move(out);
    return true;
}

// Reads exactly the key's size from a regular file of that size.
bool ReadKey(const std::string& path, Key& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    // A file of any other size is refused whole, so a cut-off key is never used in part.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(kKeySize);
    size_t got = 0;
    while (ok && got < kKeySize) {
        const ssize_t n = ::read(fd, key.bytes + got, kKeySize - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 means the file ended before 32 bytes were read.
        if (n <= 0)
            ok = false;
        else
            got += size_t(n);
    }
    ::close(fd);
    return ok;
}

bool WriteAllFd(int fd, const unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Takes the reason from errno, so a caller that made other system calls since the failure must put
// errno back first.
[[noreturn]] void Fail(const std::string& path, const char* what)
{
    throw std::runtime_error(std::string("Unable to ") + what + " the key file " + path + ": " + std::strerror(errno));
}

// The existing key, or a new random one. A new key is written to a private
// temporary file (mode 0600) and linked into place, so that no reader ever
// sees a partial key and two processes creating it at once agree on one.
void LoadOrCreateKey(const std::string& path, Key& key)
{
    if (ReadKey(path, key))
        return;
    struct stat st { };
    // lstat also sees a dangling symbolic link. A file that exists but could not be read ends here
    // too, and is kept.
    if (::lstat(path.c_str(), &st) == 0) // never replace a key: it would orphan what it protected
        throw std::runtime_error("The key file " + path + " is not a valid key");

    // The temporary file sits beside the key because a hard link cannot cross file systems.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data()); // mode 0600
    if (fd < 0)
        Fail(path, "create");
    randombytes_buf(key.bytes, kKeySize);
    // The sync comes before the link, so the key's name never refers to bytes that were not yet
    // flushed.
    const bool written
        = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAllFd(fd, key.bytes, kKeySize) && ::fsync(fd) == 0;
    // close and unlink may change errno, so the cause is saved before the cleanup.
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        errno = savedErrno;
        Fail(path, "write");
    }
    // link fails with EEXIST when the name is taken, where rename would replace the other
    // process's key.
    const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
    const int linkErrno = errno;
    ::unlink(tmp.c_str());
    if (linked)
        return;
    // This read overwrites the random bytes generated above with the key that won, so both
    // processes protect under the same one.
    if (linkErrno == EEXIST && ReadKey(path, key)) // another process was first
        return;
    errno = linkErrno;
    Fail(path, "create");
}

} // namespace

std::string ProtectText(const std::string& plain, const std::string& keyDir)
{
    EnsureSodium();
    Key key;
    LoadOrCreateKey(KeyFileName(keyDir), key);

    // The box is nonce, then authentication tag, then ciphertext. An 8-byte plain gives 24 + 16 +
    // 8 = 48 bytes, which is 64 Base64 characters, or 75 with the prefix.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A nonce must not repeat under one key. Being random, it also makes two protections of the
    // same plain differ, so stored texts cannot be compared for equality.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
            static_cast<unsigned long long>(plain.size()), nonce, key.bytes)
        != 0)
        throw std::runtime_error("The value could not be protected");
    return kPrefix + ToBase64(box);
}

bool UnprotectText(const std::string& text, const std::string& keyDir, std::string& plain)
{
    if (text.rfind(kPrefix, 0) != 0)
        return false;
    // Reports false where EnsureSodium would throw, as the caller expects a plain answer here.
    if (sodium_init() < 0)
        return false;
    std::string box;
    if (!FromBase64(text.substr(kPrefix.size()), box))
        return false;
    constexpr size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Keeps the subtractions below from wrapping around. Exactly 40 bytes is valid and stands for
    // an empty plain.
    if (box.size() < overhead)
        return false;
    Key key;
    // Only reads the key: a new one could not open an existing value.
    if (!ReadKey(KeyFileName(keyDir), key))
        return false;

    std::string out(box.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    // The tag is checked as part of opening, so a wrong key or a changed byte fails here, before
    // plain is assigned.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce, key.bytes)
        != 0)
        return false;
    plain = std::move(out);
    return true;
}

} // namespace dk::platform
