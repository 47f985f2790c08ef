// dk-bare-client: a second load generator for the request path, independent
// of dk-pms-client (no Qt, no event loop): CLIENTS threads, each a loop of
// blocking calls on a new connection per request: connect, send the request
// and its NUL, read until the answer's NUL, close. It checks that every
// answer carries ResultCode 200 and prints the throughput on its last line:
//
//   dk-bare-client PORT CLIENTS COUNT [TYPE]     TYPE: ReadCard (default)
//   ... "requests N in S s: R requests/s"
//
// Exit status 1 when a request went unanswered or was not answered "200".
// Loopback only; Linux (it is a benchmark tool, not part of the program).
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// One request on a new connection; true when it was answered "200".
bool Exchange(const sockaddr_in& address, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        std::string answer;
        char chunk[1024];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            answer.append(chunk, std::size_t(n));
            if (answer.find('\0') != std::string::npos) {
                ok = answer.find("<ResultCode>200</ResultCode>") != std::string::npos;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: dk-bare-client PORT CLIENTS COUNT [TYPE]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    const long long count = std::atoll(argv[3]);
    const std::string type = argc == 5 ? argv[4] : "ReadCard";
    if (port <= 0 || port > 65535 || clients <= 0 || count <= 0) {
        std::fprintf(stderr, "dk-bare-client: PORT, CLIENTS and COUNT must be positive\n");
        return 2;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "<DoorRequest type=\"" + type + "\"></DoorRequest>" + std::string(1, '\0');

    std::atomic<long long> issued{0}, failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(clients));
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            while (issued.fetch_add(1) < count)
                if (!Exchange(address, request))
                    ++failed;
        });
    for (std::thread& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("failed %lld\n", failed.load());
    std::printf(
        "requests %lld in %.3f s: %.1f requests/s\n", count, elapsed, elapsed > 0 ? double(count) / elapsed : 0.0);
    return failed > 0 ? 1 : 0;
}
