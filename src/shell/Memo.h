#pragma once
// The window's information memo (standard output when headless), as the
// interface server and the daily log see it. Handlers receive it and never
// write to it. AppendLine may be called from any thread: the server's start
// and stop lines come from the main thread, the daily log's failure reports
// from whichever thread's line failed.
#include <QString>

namespace dk {

class IMemo {
public:
    virtual ~IMemo() = default;
    virtual void AppendLine(const QString& line) = 0;
};

} // namespace dk
