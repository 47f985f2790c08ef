// POSIX side of the data protection: libsodium secretbox under a random key
// kept in an owner-only key file (see DataProtection.h).
#include "platform/DataProtection.h"

#include <QDir>
#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dk::platform {
namespace {

const QByteArray kPrefix = QByteArrayLiteral("{secretbox}");
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

struct Key {
    unsigned char bytes[kKeySize];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

void EnsureSodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

QString KeyFileName(const QString& keyDir)
{
    const QString fromEnv = qEnvironmentVariable("DK_MACHINE_KEY_FILE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(keyDir.isEmpty() ? QStringLiteral(".") : keyDir).filePath(QStringLiteral("machine.key"));
}

// Reads exactly the key's size from a regular file of that size.
bool ReadKey(const QByteArray& path, Key& key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(kKeySize);
    size_t got = 0;
    while (ok && got < kKeySize) {
        const ssize_t n = ::read(fd, key.bytes + got, kKeySize - got);
        if (n < 0 && errno == EINTR)
            continue;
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

[[noreturn]] void Fail(const QByteArray& path, const char* what)
{
    throw std::runtime_error(std::string("Unable to ") + what + " the key file " + path.toStdString() + ": "
                             + std::strerror(errno));
}

// The existing key, or a new random one. A new key is written to a private
// temporary file (mode 0600) and linked into place, so that no reader ever
// sees a partial key and two processes creating it at once agree on one.
void LoadOrCreateKey(const QString& fileName, Key& key)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (ReadKey(path, key))
        return;
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) // never replace a key: it would orphan what it protected
        throw std::runtime_error("The key file " + path.toStdString() + " is not a valid key");

    QByteArray tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data()); // mode 0600
    if (fd < 0)
        Fail(path, "create");
    randombytes_buf(key.bytes, kKeySize);
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAllFd(fd, key.bytes, kKeySize) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.constData());
        errno = savedErrno;
        Fail(path, "write");
    }
    const bool linked = ::link(tmp.constData(), path.constData()) == 0;
    const int linkErrno = errno;
    ::unlink(tmp.constData());
    if (linked)
        return;
    if (linkErrno == EEXIST && ReadKey(path, key)) // another process was first
        return;
    errno = linkErrno;
    Fail(path, "create");
}

} // namespace

QByteArray ProtectText(const QByteArray& plain, const QString& keyDir)
{
    EnsureSodium();
    Key key;
    LoadOrCreateKey(KeyFileName(keyDir), key);

    QByteArray box(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<unsigned long long>(plain.size()), nonce, key.bytes)
        != 0)
        throw std::runtime_error("The value could not be protected");
    return kPrefix + box.toBase64();
}

bool UnprotectText(const QByteArray& text, const QString& keyDir, QByteArray& plain)
{
    if (!text.startsWith(kPrefix))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(kPrefix.size()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QByteArray& box = *decoded;
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (box.size() < overhead)
        return false;
    if (sodium_init() < 0)
        return false;
    Key key;
    if (!ReadKey(QFile::encodeName(KeyFileName(keyDir)), key))
        return false;

    QByteArray out(box.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(box.size() - crypto_secretbox_NONCEBYTES), nonce,
                                   key.bytes)
        != 0)
        return false;
    plain = out;
    return true;
}

} // namespace dk::platform
