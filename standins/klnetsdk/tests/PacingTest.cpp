// The simulated recorder streams a recording at playing speed by its KLAV frames' time
// stamps (on a virtual clock here), and through the service: not in one burst, no sooner
// than the recording lasts (at the speed the folder asks for), and a seek resumes at a frame.
#include "PlaybackPacer.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <mutex>

// This file's own names, apart from the other test sources built with it.
namespace PacingTest_cpp {
using namespace klnettest;
using recordersvc::PlaybackPacer;
namespace {

// One KLAV frame: a 24-byte header (total length at 12, millisecond stamp at 20, extension
// length at 22), the payload, then "klav" and the total length.
std::string klavFrame(uint16_t stamp, size_t payload, uint8_t type = 0xFC)
{
    const uint32_t total = static_cast<uint32_t>(24 + payload + 8);
    std::string f(total, '\0');
    std::memcpy(&f[0], "KLAV", 4);
    f[4] = static_cast<char>(type);
    f[6] = 1;
    std::memcpy(&f[12], &total, 4);
    f[20] = static_cast<char>(stamp & 0xFF);
    f[21] = static_cast<char>(stamp >> 8);
    for (size_t i = 0; i < payload; ++i) f[24 + i] = static_cast<char>(i * 7);
    std::memcpy(&f[total - 8], "klav", 4);
    std::memcpy(&f[total - 4], &total, 4);
    return f;
}

struct PacedFile {
    TempDir tmp;
    std::vector<uint64_t> offsets; // of each frame
    std::string bytes;
    int fd = -1;
    explicit PacedFile(const std::vector<uint16_t>& stamps, const std::string& tail = {})
    {
        for (size_t i = 0; i < stamps.size(); ++i) {
            offsets.push_back(bytes.size());
            bytes += klavFrame(stamps[i], 100 + 37 * i, i == 0 ? 0xFD : 0xFC);
        }
        bytes += tail;
        writeFile(tmp.path() / "f.kav", bytes);
        fd = ::open((tmp.path() / "f.kav").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~PacedFile() { ::close(fd); }
};

struct VirtualClock {
    int64_t us = 1000000;
    PlaybackPacer::Clock fn()
    {
        return [this] { return us; };
    }
};

} // namespace

TEST(PlaybackPacer, FramesLeaveWhenTheirTimeHasCome)
{
    // 25 frames a second; the stamps wrap past 65535 ms on the way.
    const std::vector<uint16_t> stamps = {65480, 65520, 24, 64, 104};
    PacedFile file(stamps);
    VirtualClock clock;
    PlaybackPacer pacer(file.fd, file.bytes.size(), 1.0, clock.fn());
    ASSERT_TRUE(pacer.paced());
    EXPECT_EQ(pacer.frameCount(), 5u);
    EXPECT_EQ(pacer.Start(0), 0u);
    struct Step {
        int64_t atMs;   // virtual time since the start
        uint64_t pos;   // where sending stands
        uint64_t until; // what may go
        int waitMs;     // when nothing may go
    };
    const auto& o = file.offsets;
    const uint64_t end = file.bytes.size();
    const Step steps[] = {
        {0, 0, o[1], 0},          // the first frame at once
        {0, o[1], o[1], 40},      // the second 40 ms later
        {39, o[1], o[1], 1},
        {40, o[1], o[2], 0},
        {40, o[1] + 5, o[2], 0},  // a frame begun goes out whole
        {80, o[2], o[3], 0},      // across the wrap of the stamps
        {500, o[2], end, 0},      // late: everything due goes at once
        {500, end, end, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.atMs << " ms from " << s.pos);
        clock.us = 1000000 + s.atMs * 1000;
        int wait = -1;
        EXPECT_EQ(pacer.Allowed(s.pos, &wait), s.until);
        EXPECT_EQ(wait, s.waitMs);
    }
}

TEST(PlaybackPacer, SpeedPauseAndSeek)
{
    std::vector<uint16_t> stamps;
    for (uint16_t t = 0; t < 2000; t += 40) stamps.push_back(t);
    PacedFile file(stamps);
    const auto& o = file.offsets;
    VirtualClock clock;
    // Four times playing speed: the frame of 400 ms is due after 100 ms.
    PlaybackPacer fast(file.fd, file.bytes.size(), 4.0, clock.fn());
    fast.Start(0);
    clock.us += 99 * 1000;
    EXPECT_EQ(fast.Allowed(o[10], nullptr), o[10]);
    clock.us += 1000;
    EXPECT_EQ(fast.Allowed(o[10], nullptr), o[11]);

    // Time paused does not count.
    PlaybackPacer pacer(file.fd, file.bytes.size(), 1.0, clock.fn());
    pacer.Start(0);
    clock.us += 200 * 1000;
    pacer.Pause();
    clock.us += 5000 * 1000;
    pacer.Resume();
    EXPECT_EQ(pacer.Allowed(o[5], nullptr), o[6]);
    int wait = 0;
    EXPECT_EQ(pacer.Allowed(o[6], &wait), o[6]);
    EXPECT_EQ(wait, 40);

    // A seek into the middle of a frame goes on from the next frame, due at once; the one
    // after it follows 40 ms later.
    EXPECT_EQ(pacer.Start(o[30] + 3), o[31]);
    EXPECT_EQ(pacer.Allowed(o[31], nullptr), o[32]);
    EXPECT_EQ(pacer.Allowed(o[32], &wait), o[32]);
    EXPECT_EQ(wait, 40);
    EXPECT_EQ(pacer.Start(file.bytes.size() + 100), file.bytes.size());
}

TEST(PlaybackPacer, FilesWithoutFramesAreNotPaced)
{
    TempDir tmp;
    struct Case {
        const char* what;
        std::string bytes;
        size_t frames;
    };
    const std::string good = klavFrame(0, 50) + klavFrame(40, 50);
    const Case cases[] = {
        {"H.264 elementary stream", std::string("\0\0\0\1\x67", 5) + patternBytes(4000, 1), 0},
        {"empty", "", 0},
        {"short header", "KLAV", 0},
        {"length past the end", good.substr(0, good.size() - 1), 1},
        {"length below a header", std::string("KLAV") + std::string(8, '\0') + std::string("\x04\0\0\0", 4) +
                                      std::string(20, '\0'), 0},
        {"garbage after two frames", good + patternBytes(100, 2), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(tmp.path() / "x", c.bytes);
        int fd = ::open((tmp.path() / "x").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        VirtualClock clock;
        PlaybackPacer pacer(fd, c.bytes.size(), 1.0, clock.fn());
        EXPECT_EQ(pacer.frameCount(), c.frames);
        pacer.Start(0);
        // Unpaced bytes go at once; what follows the last frame goes out with it.
        if (c.frames > 0) clock.us += 10000 * 1000;
        EXPECT_EQ(pacer.Allowed(0, nullptr), c.bytes.size());
        ::close(fd);
    }
}

namespace {

struct Received {
    std::mutex m;
    std::string bytes;
    std::vector<std::chrono::steady_clock::time_point> calls;
    std::vector<size_t> received; // the bytes received up to each call
    std::vector<uint32_t> positions;
    bool ended = false;
};

int onData(long, uint32_t, const uint8_t* p, uint32_t n, void* user)
{
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> g(r->m);
    r->bytes.append(reinterpret_cast<const char*>(p), n);
    r->calls.push_back(std::chrono::steady_clock::now());
    r->received.push_back(r->bytes.size());
    return 0;
}

void onPos(long, uint32_t, uint32_t kb, void* user)
{
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> g(r->m);
    if (kb == KLNET_PLAY_END) r->ended = true;
    else r->positions.push_back(kb);
}

} // namespace

// Two seconds of frames at ten times playing speed: the data comes in pieces over at least
// 0.2 s, whole, and a seek starts at a frame at or after the offset asked for.
TEST(PlaybackPacing, ServiceStreamsAtTheSpeedTheFolderAsks)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-PACE");
    std::string content;
    std::vector<size_t> offsets;
    for (int i = 0; i < 50; ++i) {
        offsets.push_back(content.size());
        content += klavFrame(static_cast<uint16_t>(i * 40), 3000 + i, i % 25 == 0 ? 0xFD : 0xFC);
    }
    rec.add("Record/video/20240501080000_20240501080002_0001.kav", content);
    writeFile(rec.dir / "net" / "playback_speed", "10\n");
    LibraryScope scope;
    ServiceProcess svc(rec.dir);
    ASSERT_TRUE(svc.running());
    long h = login(svc.port());
    ASSERT_NE(h, 0);
    KLNET_FIND_CONDITION cond{};
    cond.dwSize = KLNET_FIND_CONDITION_SIZE;
    cond.stStartTime = makeTime(2000, 1, 1, 0, 0, 0);
    cond.stEndTime = makeTime(2099, 1, 1, 0, 0, 0);
    long find = KLNET_FindFileStart(h, KLNET_FIND_RECORD_FILES, &cond, nullptr, 10000);
    auto r = std::make_unique<KLNET_FIND_RESULT>();
    r->dwSize = KLNET_FIND_RESULT_SIZE;
    ASSERT_EQ(KLNET_FindNextFile(find, 1, r.get(), sizeof *r, nullptr, 10000), 1);
    KLNET_FindClose(find);
    KLNET_DEVICE_FILE_INFO info{};
    info.dwFileSize = r->dwFileSize;
    info.stStartTime = r->stStartTime;
    info.stEndTime = r->stEndTime;
    info.nFileId = r->nFileId;

    Received got;
    const auto started = std::chrono::steady_clock::now();
    long ph = KLNET_PlayBackByFile(h, &info, 0, onPos, &got, onData, &got);
    ASSERT_NE(ph, 0) << KLNET_GetLastError();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(got.m);
        return got.ended;
    }));
    {
        std::lock_guard<std::mutex> g(got.m);
        EXPECT_TRUE(got.bytes == content);
        // Frame i is stamped 40 i ms: at ten times speed it is due 4 i ms after the request,
        // never earlier (a busy machine only makes it later). No piece holds a frame before
        // it was due, so the last one comes after 196 ms and the data is not one burst.
        ASSERT_EQ(got.calls.size(), got.received.size());
        for (size_t k = 0; k < got.calls.size(); ++k) {
            const auto elapsed = got.calls[k] - started;
            const size_t due = size_t(elapsed / std::chrono::milliseconds(4)) + 1;
            const size_t allowed = due < offsets.size() ? offsets[due] : content.size();
            EXPECT_LE(got.received[k], allowed) << "piece " << k << " came "
                << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() << " us after the request";
        }
        EXPECT_GE(got.calls.back() - started, std::chrono::milliseconds(196));
        EXPECT_TRUE(std::is_sorted(got.positions.begin(), got.positions.end()));
        got.bytes.clear();
        got.calls.clear();
        got.received.clear();
        got.ended = false;
    }
    // A seek to 60 KiB goes on from the first frame at or after it.
    ASSERT_EQ(KLNET_SeekPlayBack(ph, 0xFFFFFFFFu, 60), 1);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(got.m);
        return got.ended;
    }));
    const size_t next = *std::lower_bound(offsets.begin(), offsets.end(), size_t(60 * 1024));
    {
        std::lock_guard<std::mutex> g(got.m);
        EXPECT_TRUE(got.bytes == content.substr(next)) << got.bytes.size() << " bytes after the seek";
    }
    EXPECT_EQ(KLNET_StopPlayBack(ph), 1);
    KLNET_Logout(h);
}
}  // namespace PacingTest_cpp
