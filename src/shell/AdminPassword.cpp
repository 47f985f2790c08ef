/*
 * Hashes the administrator password for storage and checks an entered one against either stored
 * form, the prefixes deciding which comparison runs.
 */
#include "shell/AdminPassword.h"

#include <sodium.h>

#include <stdexcept>

namespace dk {
namespace {

const QByteArray kPrefix = QByteArrayLiteral("{pwhash}");

void EnsureSodium()
{
    // Repeated calls are fine: sodium_init returns 1 once initialised, and only a negative result
    // is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium 无法初始化");
}

} // namespace

bool IsProtectedAdminPassword(const QByteArray& stored)
{
    // Both prefixes must match, so a plain password that merely begins with "{pwhash}" is still
    // compared as plain text.
    return stored.startsWith(kPrefix) && stored.mid(kPrefix.size()).startsWith(crypto_pwhash_STRPREFIX);
}

QByteArray ProtectAdminPassword(const QByteArray& plain)
{
    EnsureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, plain.constData(), static_cast<unsigned long long>(plain.size()),
            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("保护密码时内存不足");
    // The hash string is NUL-terminated, so QByteArray(out) stops there and leaves out the
    // buffer's padding.
    return kPrefix + QByteArray(out);
}

bool VerifyAdminPassword(const QByteArray& stored, const QByteArray& entered)
{
    if (!IsProtectedAdminPassword(stored)) {
        // sodium_memcmp takes one length for both buffers, so the sizes must be equal before it
        // runs.
        return stored.size() == entered.size()
            && (stored.isEmpty() || sodium_memcmp(stored.constData(), entered.constData(), size_t(stored.size())) == 0);
    }
    EnsureSodium();
    const QByteArray hash = stored.mid(kPrefix.size());
    return crypto_pwhash_str_verify(
               hash.constData(), entered.constData(), static_cast<unsigned long long>(entered.size()))
        == 0;
}

} // namespace dk
