/*
 * Parses a request and logs its text, marked valid only when its type is one the caller lists. A
 * document of another type is still returned, so the caller must deal with it.
 */
#include "server/LoggedRequest.h"

#include "core/CodePage.h"
#include "shell/LogFile.h"

namespace dk {

TRequestDocument ParseAndLogRequest(TLogFile& log, const QString& text, std::initializer_list<const char*> types)
{
    const QString heading = QStringLiteral(u"收到消息: \r\n");
    try {
        TRequestDocument document(ToAnsi(text));
        const QByteArray type = document.RequestType();
        bool known = false;
        // Compared exactly, letter case included.
        for (const char* t : types)
            known = known || type == t;
        log.WriteRequest(heading, text, known ? TLogFile::Request::Valid : TLogFile::Request::Malformed);
        return document;
    } catch (const ERequestError&) {
        log.WriteRequest(heading, text, TLogFile::Request::Malformed);
        throw;
    }
}

} // namespace dk
