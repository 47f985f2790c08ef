#pragma once
// One line the program prints on a standard stream (its answers to the
// command-line options, its refusals and failures on standard error): the
// text in the local 8-bit encoding a console or a redirected file reads (on
// Windows the ANSI code page), then a line end. Thread-safe (the stream's own
// lock).
#include <QString>

#include <cstdio>

namespace dk {

void PrintLine(std::FILE* stream, const QString& line);

} // namespace dk
