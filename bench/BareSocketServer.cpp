// dk-bare-server: the reference the request path is measured against. One
// thread, one epoll set, non-blocking sockets: it accepts each connection,
// reads up to the request's first NUL and answers every request with the
// same fixed ReadCard answer (UTF-8, NUL-terminated), then closes. It parses
// nothing, logs nothing and calls no encoder: what it costs is the least any
// server of this protocol can cost on the machine.
//
//   dk-bare-server PORT      listens on 127.0.0.1:PORT until killed
//
// Linux only (epoll); it is a benchmark tool, not part of the program.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

namespace {

constexpr std::size_t kMaxRequestBytes = 16384;

const std::string& Answer()
{
    static const std::string answer = std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                                  "<ResultMessage>\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F"
                                                  "</ResultMessage><CardNo>439041101</CardNo></DoorResponse>")
        + std::string(1, '\0');
    return answer;
}

void CloseConnection(int epoll, int fd, std::unordered_map<int, std::size_t>& received)
{
    epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    received.erase(fd);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dk-bare-server PORT\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int port = std::atoi(argv[1]);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, SOMAXCONN) != 0) {
        std::perror("dk-bare-server: listen");
        return 1;
    }

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);

    std::unordered_map<int, std::size_t> received; // bytes read so far per connection
    epoll_event events[256];
    char buffer[4096];
    for (;;) {
        const int n = epoll_wait(epoll, events, 256, -1);
        if (n < 0 && errno != EINTR) {
            std::perror("dk-bare-server: epoll_wait");
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                for (;;) {
                    const int connection = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (connection < 0)
                        break;
                    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event e{};
                    e.events = EPOLLIN | EPOLLRDHUP;
                    e.data.fd = connection;
                    epoll_ctl(epoll, EPOLL_CTL_ADD, connection, &e);
                    received[connection] = 0;
                }
                continue;
            }
            bool answered = false;
            bool gone = false;
            for (;;) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    if (std::memchr(buffer, '\0', std::size_t(got))) {
                        answered = true;
                        break;
                    }
                    if ((received[fd] += std::size_t(got)) > kMaxRequestBytes) {
                        gone = true;
                        break;
                    }
                    continue;
                }
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    gone = true;
                break;
            }
            if (answered) {
                // A small answer fits the socket's send buffer: one write.
                const ssize_t sent = write(fd, Answer().data(), Answer().size());
                (void)sent;
                CloseConnection(epoll, fd, received);
            } else if (gone) {
                CloseConnection(epoll, fd, received);
            }
        }
    }
}
