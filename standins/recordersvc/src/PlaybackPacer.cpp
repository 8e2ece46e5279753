#include "PlaybackPacer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "utils/ByteOrder.h"

namespace recordersvc {

namespace {

constexpr uint32_t kHeader = 24, kTrailer = 8;
constexpr int kMaxGapMs = 5000; // a larger jump between frames is a cut, not a pause

} // namespace

int64_t PlaybackPacer::SteadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PlaybackPacer::PlaybackPacer(int fd, uint64_t size, double speed, Clock clock)
    : m_size(size), m_speed(speed > 0 ? speed : 1.0), m_clock(std::move(clock))
{
    Index(fd);
    m_baseWall = m_clock();
}

// Walks the frames: a 24-byte header ("KLAV", total length at 12, 16-bit millisecond time
// stamp at 20, extension length at 22), the payload, then "klav" and the length again. The
// walk stops at the first bytes that are no frame; what follows goes out with the last frame.
void PlaybackPacer::Index(int fd)
{
    uint64_t pos = 0;
    int64_t ms = 0, latest = 0;
    uint16_t lastStamp = 0;
    while (m_size - pos >= kHeader + kTrailer) {
        uint8_t h[kHeader];
        if (::pread(fd, h, kHeader, static_cast<off_t>(pos)) != static_cast<ssize_t>(kHeader)) break;
        const uint32_t total = Tarvo::Utils::ReadLe32(h + 12);
        if (std::memcmp(h, "KLAV", 4) != 0 || total < kHeader + kTrailer + h[22] || total > m_size - pos) break;
        const uint16_t stamp = static_cast<uint16_t>(h[20] | h[21] << 8);
        if (!m_frames.empty()) {
            const int delta = static_cast<int16_t>(static_cast<uint16_t>(stamp - lastStamp));
            if (delta > -kMaxGapMs && delta < kMaxGapMs) ms += delta;
        }
        lastStamp = stamp;
        latest = std::max(latest, ms); // audio may stamp slightly behind the picture before it
        m_frames.push_back({pos, latest});
        pos += total;
    }
}

size_t PlaybackPacer::FrameAt(uint64_t offset) const
{
    auto it = std::lower_bound(m_frames.begin(), m_frames.end(), offset,
                               [](const Frame& f, uint64_t o) { return f.offset < o; });
    return static_cast<size_t>(it - m_frames.begin());
}

uint64_t PlaybackPacer::Start(uint64_t offset)
{
    offset = std::min(offset, m_size);
    m_baseWall = m_clock();
    if (!paced()) return offset;
    const size_t i = FrameAt(offset);
    if (i == m_frames.size()) return m_size;
    m_baseMedia = m_frames[i].ms;
    return m_frames[i].offset;
}

void PlaybackPacer::Pause()
{
    if (m_paused) return;
    // Keep the media time reached; playing goes on from there.
    m_baseMedia += static_cast<int64_t>(static_cast<double>(m_clock() - m_baseWall) / 1000.0 * m_speed);
    m_paused = true;
}

void PlaybackPacer::Resume()
{
    if (!m_paused) return;
    m_baseWall = m_clock();
    m_paused = false;
}

uint64_t PlaybackPacer::Allowed(uint64_t pos, int* waitMs) const
{
    if (waitMs) *waitMs = 0;
    if (!paced() || pos >= m_size) return m_size;
    const int64_t elapsedUs = m_paused ? 0 : m_clock() - m_baseWall;
    const int64_t now = m_baseMedia + static_cast<int64_t>(static_cast<double>(elapsedUs) / 1000.0 * m_speed);
    // Each frame is due at its media time; a frame already begun goes out whole.
    const size_t j = static_cast<size_t>(std::upper_bound(m_frames.begin(), m_frames.end(), pos,
                                                          [](uint64_t o, const Frame& f) { return o < f.offset; }) -
                                         m_frames.begin());
    const Frame& holding = m_frames[j - 1]; // the first frame starts at 0, so j >= 1
    if (holding.offset == pos && holding.ms > now) {
        if (waitMs) *waitMs = std::max(1, static_cast<int>(static_cast<double>(holding.ms - now) / m_speed + 0.999));
        return pos;
    }
    size_t i = j;
    while (i < m_frames.size() && m_frames[i].ms <= now) ++i;
    return i < m_frames.size() ? m_frames[i].offset : m_size;
}

} // namespace recordersvc
