// dk-server-only: the program's interface server with a handler that does
// nothing but write the fixed ReadCard answer (no parsing, no log, no
// encoder), for telling the server's own cost from the handler's.
//
//   dk-server-only PORT
#include "server/InterfaceServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

class TFixedAnswer final : public dk::TMessageHandler {
public:
    void HandleMessage(dk::IConnection& connection, const QString&) override
    {
        static const QByteArray answer
            = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DoorResponse><ResultCode>200</ResultCode>"
                         "<ResultMessage>\xe8\xaf\xbb\xe5\x8d\xa1\xe6\x88\x90\xe5\x8a\x9f</"
                         "ResultMessage><CardNo>439041101</CardNo>"
                         "</DoorResponse>")
            + '\0';
        connection.Write(answer);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: dk-server-only PORT\n");
        return 2;
    }
    dk::TInterfaceServer server([] { return std::make_unique<TFixedAnswer>(); });
    const dk::TStatus started = server.Start(quint16(std::atoi(argv[1])));
    if (!started.Ok()) {
        std::fprintf(stderr, "%s\n", started.Message().toLocal8Bit().constData());
        return 1;
    }
    return QCoreApplication::exec();
}
