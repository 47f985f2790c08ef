#pragma once
// The administrator password's protected form: "{pwhash}" followed by a
// libsodium Argon2id hash string (salted, one-way). Any other stored value is
// a plain-text password from an earlier release.
#include <QByteArray>

namespace dk {

bool IsProtectedAdminPassword(const QByteArray& stored);
// A new protected form of plain (a fresh salt every call).
QByteArray ProtectAdminPassword(const QByteArray& plain);
// A plain stored value must equal entered byte for byte; a protected one must
// verify against it.
bool VerifyAdminPassword(const QByteArray& stored, const QByteArray& entered);

} // namespace dk
