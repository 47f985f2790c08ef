#pragma once
// A connection that keeps what a handler writes, or refuses it like a peer
// that has gone.
#include "shell/Connection.h"

#include <QByteArray>
#include <QList>

namespace dktest {

class FakeConnection final : public dk::IConnection {
public:
    bool Write(const QByteArray& bytes) override
    {
        ++writes;
        if (gone)
            return false;
        written += bytes;
        return true;
    }
    QByteArray written;
    int writes = 0;
    bool gone = false;
};

} // namespace dktest
