/*
 * Keeps the watched sockets in the kernel's epoll set, so Watch and Unwatch reach a Wait already
 * running without waking it. An eventfd sits in the same set under a reserved key: Wake writes to
 * it, and Wait drains it without reporting it. The methods need no lock, because they share only
 * two descriptors that stay fixed after construction.
 */
#include "platform/Poller.h"

#ifndef __linux__
#error "The poller's POSIX side is written for Linux's epoll."
#endif

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace dk::platform {

namespace {
// The wake descriptor's key; no caller's key is this.
constexpr std::uint64_t kWakeKey = ~std::uint64_t(0);
// Ready sockets beyond this many are left for a later Wait, which level-triggered interest still
// reports.
constexpr int kBatch = 256;
} // namespace

struct TPoller::TState {
    int Epoll = -1;
    int WakeFd = -1;
};

TPoller::TPoller()
    : m_state(std::make_unique<TState>())
{
    m_state->Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_state->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_state->Epoll >= 0 && m_state->WakeFd >= 0) {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.u64 = kWakeKey;
        if (::epoll_ctl(m_state->Epoll, EPOLL_CTL_ADD, m_state->WakeFd, &event) != 0) {
            ::close(m_state->WakeFd);
            m_state->WakeFd = -1;
        }
    }
}

TPoller::~TPoller()
{
    if (m_state->WakeFd >= 0)
        ::close(m_state->WakeFd);
    if (m_state->Epoll >= 0)
        ::close(m_state->Epoll);
}

bool TPoller::Ok() const
{
    return m_state->Epoll >= 0 && m_state->WakeFd >= 0;
}

bool TPoller::Watch(SocketHandle socket, std::uint64_t key, PollInterest interest)
{
    epoll_event event = {};
    event.events = interest == PollInterest::Read ? EPOLLIN | EPOLLRDHUP : EPOLLOUT;
    event.data.u64 = key;
    if (::epoll_ctl(m_state->Epoll, EPOLL_CTL_ADD, int(socket), &event) == 0)
        return true;
    // Already watched: the new key and interest replace the old ones, they are not merged.
    return errno == EEXIST && ::epoll_ctl(m_state->Epoll, EPOLL_CTL_MOD, int(socket), &event) == 0;
}

void TPoller::Unwatch(SocketHandle socket)
{
    ::epoll_ctl(m_state->Epoll, EPOLL_CTL_DEL, int(socket), nullptr);
}

bool TPoller::Wait(std::vector<std::uint64_t>& ready, int timeoutMs)
{
    ready.clear();
    epoll_event events[kBatch];
    const int count = ::epoll_wait(m_state->Epoll, events, kBatch, timeoutMs < 0 ? -1 : timeoutMs);
    // A signal counts as an early return: count is -1, the loop is skipped and ready stays empty.
    if (count < 0 && errno != EINTR) {
        m_error = std::string("epoll_wait: ") + std::strerror(errno);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Copied out: the system's event structure is packed, its key unaligned.
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
            std::uint64_t drained = 0;
            // One read resets the counter however many wakes were added; left unread, it would end
            // each later Wait at once.
            [[maybe_unused]] const ssize_t n = ::read(m_state->WakeFd, &drained, sizeof drained);
            continue;
        }
        ready.push_back(key);
    }
    return true;
}

void TPoller::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_state->WakeFd, &one, sizeof one);
}

} // namespace dk::platform
