/*
 * Connects TCP sockets, sends buffers and receives frames, with poll doing the socket waits
 * against a steady-clock deadline. connectTo yields an owned Fd, while sendAll and readFrame
 * borrow a raw descriptor and leave closing to its owner. readFrame feeds the bytes it receives
 * into the caller's FrameReader, which keeps leftovers between calls, so a reader has to stay with
 * one connection.
 */
#include "Net.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace klnet::net {

Fd& Fd::operator=(Fd&& o) noexcept
{
    // release empties o first, so only one Fd is left to close the descriptor; reset closes the
    // one held here before.
    if (this != &o) reset(o.release());
    return *this;
}

void Fd::reset(int fd)
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

static int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the count within poll's int argument.
    if (left > 1000000) return 1000000;
    return static_cast<int>(left);
}

static Fd connectOnce(const addrinfo* ai, int timeoutMs)
{
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd) return Fd();
    int rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) return Fd();
    if (rc != 0) {
        auto deadline = deadlineIn(timeoutMs);
        for (;;) {
            pollfd p{fd.get(), POLLOUT, 0};
            int n = ::poll(&p, 1, remainingMs(deadline));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fd(); // time-out or failure
            int err = 0;
            socklen_t len = sizeof err;
            // A refused connection also ends the poll, so SO_ERROR has to tell success from
            // failure.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Fd();
            break;
        }
    }
    // Back to blocking mode: every later read and write is bounded by poll.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The time-out applies to each address in turn: two tries at a name with 3 addresses and 1000 ms
// can wait 6 seconds, lookups not counted.
Fd connectTo(const std::string& address, uint16_t port, int timeoutMs, int tries)
{
    if (tries < 1) tries = 1;
    if (timeoutMs < 1) timeoutMs = 1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    std::string service = std::to_string(port);
    for (int t = 0; t < tries; ++t) {
        addrinfo* res = nullptr;
        // A failed lookup ends the call at once and leaves the remaining tries unused.
        if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &res) != 0) return Fd();
        Fd fd;
        for (addrinfo* ai = res; ai && !fd; ai = ai->ai_next) fd = connectOnce(ai, timeoutMs);
        ::freeaddrinfo(res);
        if (fd) return fd;
    }
    return Fd();
}

// On any result but Ok, part of the data may already be sent, and how much is not reported.
IoResult sendAll(int fd, const uint8_t* p, size_t n, Clock::time_point deadline)
{
    while (n > 0) {
        pollfd pf{fd, POLLOUT, 0};
        int r = ::poll(&pf, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return IoResult::Error;
        if (r == 0) return IoResult::Timeout;
        // The socket is in blocking mode, so without MSG_DONTWAIT a large send could block past
        // the deadline.
        ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return (errno == EPIPE || errno == ECONNRESET) ? IoResult::Closed : IoResult::Error;
        }
        p += s;
        n -= static_cast<size_t>(s);
    }
    return IoResult::Ok;
}

IoResult readFrame(int fd, wire::FrameReader& reader, wire::FrameReader::Frame& out,
                   Clock::time_point deadline)
{
    uint8_t buf[16384];
    for (;;) {
        // Frames already buffered come first: one recv can bring several, and poll would not
        // report those again.
        if (reader.next(out)) return IoResult::Ok;
        if (reader.failed()) return IoResult::Protocol;
        pollfd pf{fd, POLLIN, 0};
        int r = ::poll(&pf, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return IoResult::Error;
        if (r == 0) return IoResult::Timeout;
        ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0) return IoResult::Closed;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return (errno == ECONNRESET) ? IoResult::Closed : IoResult::Error;
        }
        reader.append(buf, static_cast<size_t>(got));
    }
}

} // namespace klnet::net
