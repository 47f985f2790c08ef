#pragma once
// An answer on the wire: the text (bytes in the system code page) in UTF-8,
// then one NUL, written in one piece. A peer that has gone is not an error.
#include "shell/Connection.h"

#include <QByteArray>

namespace dk {

QByteArray EncodeAnswer(const QByteArray& ansiText);
void WriteAnswer(IConnection& connection, const QByteArray& ansiText);

} // namespace dk
