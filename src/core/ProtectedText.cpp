/*
 * Passes byte arrays to the platform's protection calls as std::string, key directories in Qt's
 * file-name encoding, and converts the results back.
 */
#include "core/ProtectedText.h"

#include "platform/DataProtection.h"

#include <QFile>

namespace dk {
namespace {

std::string Bytes(const QByteArray& bytes)
{
    return bytes.toStdString();
}

} // namespace

bool IsProtectedText(const QByteArray& text)
{
    return platform::IsProtectedText(Bytes(text));
}

QByteArray ProtectText(const QByteArray& plain, const QString& keyDir)
{
    return QByteArray::fromStdString(platform::ProtectText(Bytes(plain), QFile::encodeName(keyDir).toStdString()));
}

bool UnprotectText(const QByteArray& text, const QString& keyDir, QByteArray& plain)
{
    // Receives the result in place of plain, so a failed call returns before plain is assigned.
    std::string opened;
    if (!platform::UnprotectText(Bytes(text), QFile::encodeName(keyDir).toStdString(), opened))
        return false;
    plain = QByteArray::fromStdString(opened);
    return true;
}

} // namespace dk
