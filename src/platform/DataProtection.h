#pragma once
// Machine-bound, reversible protection of a secret kept in a settings file
// (the lock-system password of Option.ini). Texts are byte strings.
//
// Text form: a scheme prefix followed by Base64 of the protected bytes:
//   "{dpapi}..."     Windows: DPAPI, machine scope (any account of this machine
//                    can read it back, no other machine can).
//   "{secretbox}..." elsewhere: libsodium crypto_secretbox (XSalsa20-Poly1305),
//                    a random nonce per value, under a random 32-byte key kept
//                    in a key file readable by its owner only (mode 0600).
// No plain value of an earlier release starts with either prefix, so a stored
// value is always told apart from a plain one.
//
// The POSIX key file: the environment variable DK_MACHINE_KEY_FILE when set,
// otherwise "machine.key" in keyDir (the folder of Option.ini, a path in the
// file system's encoding). It is created on the first ProtectText and never
// replaced; losing it makes the values it protected unreadable. keyDir is not
// used on Windows.
//
// Thread-safe.
#include <string>

namespace dk::platform {

// True when text has the form of a protected value (of any platform).
inline bool IsProtectedText(const std::string& text)
{
    return text.rfind("{dpapi}", 0) == 0 || text.rfind("{secretbox}", 0) == 0;
}

// The protected text form of plain. Raises std::runtime_error when the
// protection facility fails (on POSIX: the key file cannot be created or read).
std::string ProtectText(const std::string& plain, const std::string& keyDir);

// Gives the protected value back in plain. False, with plain untouched, when
// text is not a protected value this machine can open: another scheme or
// machine, a missing or different key, a damaged value.
bool UnprotectText(const std::string& text, const std::string& keyDir, std::string& plain);

} // namespace dk::platform
