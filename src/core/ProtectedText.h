#pragma once
// The machine-bound protection of a settings secret (platform/DataProtection.h)
// for values held as Qt byte arrays. Thread-safe.
#include <QByteArray>
#include <QString>

namespace dk {

bool IsProtectedText(const QByteArray& text);
// Raises std::runtime_error when the protection facility fails.
QByteArray ProtectText(const QByteArray& plain, const QString& keyDir);
// False, plain untouched, when this machine cannot open text.
bool UnprotectText(const QByteArray& text, const QString& keyDir, QByteArray& plain);

} // namespace dk
