#include "core/PrintLine.h"

namespace dk {

void PrintLine(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

} // namespace dk
