#pragma once
// A received request, parsed and logged: the text goes to the log as the
// handlers' "收到消息" entry, as a malformed request (at a bounded rate) when
// it does not parse or its type is none of the handler's.
#include "server/RequestDocument.h"

#include <QString>

#include <initializer_list>

namespace dk {

class TLogFile;

// Raises ERequestError as TRequestDocument does, after logging the text.
TRequestDocument ParseAndLogRequest(TLogFile& log, const QString& text, std::initializer_list<const char*> types);

} // namespace dk
