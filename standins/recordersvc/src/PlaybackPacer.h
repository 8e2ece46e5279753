// Paces the playback of a recording as a recorder streams it: at playing speed, by the time
// stamps of its KLAV frames, each frame leaving when its time has come.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace recordersvc {

class PlaybackPacer {
public:
    using Clock = std::function<int64_t()>; // monotonic microseconds

    // Indexes the frames of the file (fd, size). A file that does not start with a KLAV frame
    // has no time stamps and is not paced. speed scales playing speed (2 = twice as fast).
    PlaybackPacer(int fd, uint64_t size, double speed, Clock clock = SteadyMicros);

    bool paced() const { return !m_frames.empty(); }
    size_t frameCount() const { return m_frames.size(); }

    // Playing starts (again) at a byte offset; gives the offset sending goes on from: the
    // first frame at or after it in a paced file, the offset itself otherwise.
    uint64_t Start(uint64_t offset);
    void Pause();
    void Resume();

    // The end of the bytes that may be sent now, reading on from pos (at least pos). When
    // that is pos, *waitMs gets the milliseconds until more is due.
    uint64_t Allowed(uint64_t pos, int* waitMs) const;

    static int64_t SteadyMicros();

private:
    struct Frame {
        uint64_t offset;
        int64_t ms; // media time from the start of the recording, never decreasing
    };
    void Index(int fd);
    size_t FrameAt(uint64_t offset) const; // first frame at or after offset

    uint64_t m_size;
    double m_speed;
    Clock m_clock;
    std::vector<Frame> m_frames;
    int64_t m_baseMedia = 0; // media time when playing (re)started
    int64_t m_baseWall = 0;  // clock at that moment
    bool m_paused = false;
};

} // namespace recordersvc
