// Small socket helpers over BSD sockets, shared by the library and the recorder's service.
#pragma once

#include "Wire.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace klnet::net {

using Clock = std::chrono::steady_clock;

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release()
    {
        int f = m_fd;
        m_fd = -1;
        return f;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class IoResult { Ok, Timeout, Closed, Error, Protocol };

// Connects to a numeric IPv4/IPv6 address or a host name; each try waits at most timeoutMs.
// Returns an invalid Fd when every try failed.
Fd connectTo(const std::string& address, uint16_t port, int timeoutMs, int tries);

// Sends all bytes (no SIGPIPE) before the deadline.
IoResult sendAll(int fd, const uint8_t* p, size_t n, Clock::time_point deadline);
inline IoResult sendAll(int fd, const std::vector<uint8_t>& b, Clock::time_point deadline)
{
    return sendAll(fd, b.data(), b.size(), deadline);
}

// Reads whole frames through a FrameReader, waiting until the deadline for one.
// Protocol: the stream is malformed (see reader.error()).
IoResult readFrame(int fd, wire::FrameReader& reader, wire::FrameReader::Frame& out,
                   Clock::time_point deadline);

inline Clock::time_point deadlineIn(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

} // namespace klnet::net
