// The PCM render: on ALSA through a private .asoundrc of file plugins over the null device,
// and on a virtual device for what the null device cannot show (pace, a full ring).
#include "AudioRender/CAlsaPcmOut.h"
#include "AudioRender/CPcmRender.h"
#include "vuzaz3/LogFilter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace PcmRenderTest_cpp {
namespace {

namespace V = Tarvo::Vuzaz;

std::string WorkDir()
{
    static const std::string dir = [] {
        const std::string d = std::string(AREN_TEST_WORK);
        EXPECT_EQ(std::system(("mkdir -p '" + d + "'").c_str()), 0);
        return d;
    }();
    return dir;
}

// HOME with an .asoundrc of one file-plugin output, before ALSA reads its configuration.
class AlsaHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string home = WorkDir() + "/home";
        ASSERT_EQ(std::system(("mkdir -p '" + home + "'").c_str()), 0);
        std::ofstream rc(home + "/.asoundrc");
        rc << "pcm.vqrout { type file; slave.pcm \"null\"; file \"" << WorkDir() << "/out.raw\"; format \"raw\" }\n";
        // A device that stalls once nobody reads the pipe it writes into.
        rc << "pcm.vqrstall { type file; slave.pcm \"null\"; file \"" << WorkDir() << "/stall.fifo\"; format \"raw\" }\n";
        rc.close();
        setenv("HOME", home.c_str(), 1);
        setenv("VQR_ALSA_PLAYBACK", "vqrout", 1);
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new AlsaHome);

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

SF_AUDIO_PCM Block(std::vector<uint8_t>& bytes, int rate, int bits, int channels)
{
    SF_AUDIO_PCM pcm{};
    pcm.pData = bytes.data();
    pcm.nDataLen = uint32_t(bytes.size());
    pcm.nBufSize = int32_t(bytes.size());
    pcm.nSamplesPerSec = rate;
    pcm.nBitsPerSample = bits;
    pcm.nChannels = channels;
    return pcm;
}

// sox's two tones, 16-bit stereo, through the render in blocks of 20 ms: the file plugin
// gets the same bytes; then the volume word scales each side by its half.
TEST(PcmRenderAlsa, PlaysBytesIdenticalAndAppliesTheVolumeWord)
{
    const std::string wav = WorkDir() + "/tones.raw";
    ASSERT_EQ(std::system(("sox -n -r 8000 -c 2 -b 16 -e signed -t raw '" + wav + "' synth 2 sine 440 sine 660 2>/dev/null").c_str()), 0);
    const std::vector<uint8_t> tones = ReadFile(wav);
    ASSERT_EQ(tones.size(), 64000u);
    CPcmRender::SetVolumeWord(0xFFFFFFFF);
    {
        CPcmRender render;
        ASSERT_EQ(render.Open(), 1);
        for (size_t p = 0; p < tones.size(); p += 640) {
            std::vector<uint8_t> b(tones.begin() + long(p), tones.begin() + long(p) + 640);
            SF_AUDIO_PCM pcm = Block(b, 8000, 16, 2);
            ASSERT_EQ(render.Render(&pcm), 0);
        }
        EXPECT_EQ(render.IsRenderFailed(), 0);
        ASSERT_EQ(render.Drain(10000), 1);
        EXPECT_EQ(render.Close(), 1);
    }
    EXPECT_EQ(ReadFile(WorkDir() + "/out.raw"), tones);

    // Halves 0x8000 and 0x4000, then 0xFFFF: 0xFFFF and 0x8000; cached for every render.
    CPcmRender::SetVolumeWord(0x40008000);
    CPcmRender render;
    ASSERT_EQ(render.SetAudioVolume(0xFFFF), 1);
    EXPECT_EQ(CPcmRender::VolumeWord(), 0x8000FFFFu);
    EXPECT_EQ(CPcmRender().GetVolume(), 0xFFFF);
    std::vector<uint8_t> loud;
    for (int i = 0; i < 800; ++i) {
        for (int16_t v : {int16_t(20000), int16_t(-20000)}) {
            loud.push_back(uint8_t(v));
            loud.push_back(uint8_t(uint16_t(v) >> 8));
        }
    }
    render.Open();
    SF_AUDIO_PCM pcm = Block(loud, 8000, 16, 2);
    ASSERT_EQ(render.Render(&pcm), 0);
    ASSERT_EQ(render.Drain(10000), 1);
    render.Close();
    const std::vector<uint8_t> out = ReadFile(WorkDir() + "/out.raw");
    ASSERT_EQ(out.size(), loud.size());
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(int16_t(uint16_t(out[i] | out[i + 1] << 8)), 20000);
        ASSERT_EQ(int16_t(uint16_t(out[i + 2] | out[i + 3] << 8)), -10000);
    }
    CPcmRender::SetVolumeWord(0xFFFFFFFF);
}

TEST(PcmRenderAlsa, VolumeRuleForOneSilentSide)
{
    CPcmRender r;
    CPcmRender::SetVolumeWord(0x00001234);
    r.SetAudioVolume(1000);
    EXPECT_EQ(CPcmRender::VolumeWord(), 1000u);
    CPcmRender::SetVolumeWord(0);
    r.SetAudioVolume(1000);
    EXPECT_EQ(CPcmRender::VolumeWord(), 1000u | (1000u << 16));
    EXPECT_EQ(r.GetVolume(), 1000);
    CPcmRender::SetVolumeWord(0xFFFFFFFF);
}

// Blocks of changing formats (each one re-opens the device) on one thread, resets, queries,
// closes and opens on another: no race on the device (the test binary runs under
// ThreadSanitizer), and the render plays on afterwards.
TEST(PcmRenderAlsa, RenderAndDeviceChangesFromTwoThreads)
{
    CPcmRender render;
    ASSERT_EQ(render.Open(), 1);
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; !done.load(); ++i) {
            render.Reset();
            render.Pause(1);
            EXPECT_GE(render.GetBufferedTime(), 0);
            render.IsRenderFailed();
            render.Drain(1);
            if (i % 5 == 4) {
                render.Close();
                render.Open();
            }
        }
    });
    std::vector<uint8_t> mono(640, 0), stereo(1280, 0);
    for (int i = 0; i < 300; ++i) {
        SF_AUDIO_PCM pcm = i % 3 == 0 ? Block(stereo, 16000, 16, 2) : Block(mono, 8000, 16, 1);
        pcm.bCatchUp = i % 2;
        EXPECT_EQ(render.Render(&pcm), 0);
    }
    done = true;
    other.join();
    SF_AUDIO_PCM pcm = Block(mono, 8000, 16, 1);
    EXPECT_EQ(render.Render(&pcm), 0);
    EXPECT_EQ(render.Drain(10000), 1);
    EXPECT_EQ(render.IsRenderFailed(), 0);
    EXPECT_EQ(render.Close(), 1);
}

// A device on a virtual clock: Write takes the bytes at once or waits for Release; the delay
// is what was written minus what the test says was played.
struct VirtualState {
    std::mutex lock;
    std::condition_variable wake;
    bool hold = false;
    int opens = 0;
    int lastRate = 0, lastChannels = 0;
    int64_t written = 0, played = 0;
    std::vector<uint8_t> bytes;
};

class VirtualOut : public IPcmOut {
public:
    explicit VirtualOut(std::shared_ptr<VirtualState> s) : m_s(std::move(s)) {}
    int Open(int rate, int, int channels) override
    {
        std::lock_guard<std::mutex> g(m_s->lock);
        ++m_s->opens;
        m_s->lastRate = rate;
        m_s->lastChannels = channels;
        return 0;
    }
    int Write(const uint8_t* data, int n) override
    {
        std::unique_lock<std::mutex> g(m_s->lock);
        m_s->wake.wait(g, [&] { return !m_s->hold; });
        m_s->bytes.insert(m_s->bytes.end(), data, data + n);
        m_s->written += n;
        return 0;
    }
    int64_t Delay() override
    {
        std::lock_guard<std::mutex> g(m_s->lock);
        return m_s->written - m_s->played;
    }
    void Drop() override {}
    void Close() override {}

private:
    // Shared: a close leaves a device that is inside a write to its writer thread, which may
    // outlive the test's render.
    std::shared_ptr<VirtualState> m_s;
};

CPcmRender::OutFactory Virtual(const std::shared_ptr<VirtualState>& s)
{
    return [s]() -> IPcmOut* { return new VirtualOut(s); };
}

TEST(PcmRenderVirtual, ReopensOnFormatChangeAndFillsTheRing)
{
    const auto state = std::make_shared<VirtualState>();
    VirtualState& s = *state;
    CPcmRender render(Virtual(state));
    render.Open();
    std::vector<uint8_t> a(320, 1), b(640, 2);
    SF_AUDIO_PCM pa = Block(a, 8000, 16, 1), pb = Block(b, 16000, 16, 2);
    ASSERT_EQ(render.Render(&pa), 0);
    ASSERT_EQ(render.Render(&pa), 0);
    ASSERT_EQ(render.Render(&pb), 0);
    EXPECT_EQ(s.opens, 2);
    EXPECT_EQ(s.lastRate, 16000);
    EXPECT_EQ(s.lastChannels, 2);

    // The device holds every write: 400 elements fill the ring (one more taken by the
    // writer), the next is refused with a log line, nothing more is queued.
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.hold = true;
    }
    render.Reset();
    std::vector<uint8_t> kb(1024, 3);
    SF_AUDIO_PCM pk = Block(kb, 16000, 16, 2);
    std::string text;
    auto take = [&](char const* line) {
        text += line;
        return true;
    };
    struct Capture {
        std::function<bool(char const*)> f;
        bool Take(char const* l) { return f(l); }
    } cap{take};
    const int level = V::getPrintLogLevel();
    V::setPrintLogLevel(5);
    V::attachPrint(V::TFunction1<bool, char const*>(&Capture::Take, &cap));
    for (int i = 0; i < 402; ++i) render.Render(&pk);
    V::detachPrint(V::TFunction1<bool, char const*>(&Capture::Take, &cap));
    V::setPrintLogLevel(level);
    EXPECT_NE(text.find("audio render buf is full"), std::string::npos);
    // Buffered time counts what was queued: at most 401 KiB at 64,000 bytes/s.
    EXPECT_LE(render.GetBufferedTime(), 401 * 1024 * 1000 / 64000);
    EXPECT_GE(render.GetBufferedTime(), 399 * 1024 * 1000 / 64000);
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.hold = false;
    }
    s.wake.notify_all();
    render.Close();
}

// Nothing played: the queue grows and catch-up shortens 16-bit blocks, never below half;
// 8-bit blocks keep their length; speed-up shortens to 90 % and 99 %.
TEST(PcmRenderVirtual, CatchUpAndSpeedUpShortenBlocks)
{
    for (int bits : {16, 8}) {
        const auto state = std::make_shared<VirtualState>();
        VirtualState& s = *state;
        CPcmRender render(Virtual(state));
        render.Open();
        std::vector<uint8_t> block(1600, bits == 8 ? 128 : 0); // 100 ms at 8000 Hz 16-bit mono
        SF_AUDIO_PCM pcm = Block(block, 8000, bits, 1);
        pcm.bCatchUp = 1;
        int64_t last = 0;
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(render.Render(&pcm), 0);
            ASSERT_EQ(render.Drain(10000), 1);
        }
        ASSERT_EQ(render.Drain(10000), 1);
        render.Close();
        last = s.written;
        if (bits == 8) {
            EXPECT_EQ(last, 60 * 1600);
        } else {
            EXPECT_LT(last, 60 * 1600 * 9 / 10);
            EXPECT_GE(last, 60 * 1600 / 2 - 60 * 2);
            EXPECT_GT(render.GetCatchUpPercent(), 0);
        }
    }
    for (int speed : {1, 2}) {
        const auto state = std::make_shared<VirtualState>();
        VirtualState& s = *state;
        CPcmRender render(Virtual(state));
        render.Open();
        std::vector<uint8_t> block(16000, 0);
        SF_AUDIO_PCM pcm = Block(block, 8000, 16, 1);
        pcm.nSpeedUp = speed;
        ASSERT_EQ(render.Render(&pcm), 0);
        ASSERT_EQ(render.Drain(10000), 1);
        render.Close();
        EXPECT_NEAR(double(s.written), 16000.0 * (speed == 2 ? 0.9 : 0.99), 4) << speed;
    }
}

} // namespace
}  // namespace PcmRenderTest_cpp
} // namespace klplay

namespace klplay {
namespace PcmRenderTest_cpp {
namespace {

// The log lines written while `body` runs (at trace level), and what reached standard error.
struct Captured {
    std::string log, stderrText;
};
template <class Body>
Captured CaptureOutput(Body body)
{
    Captured out;
    struct Capture {
        std::string* text;
        bool Take(char const* l)
        {
            *text += l;
            return true;
        }
    } cap{&out.log};
    const std::string errPath = WorkDir() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    const int level = V::getPrintLogLevel();
    V::setPrintLogLevel(5);
    V::attachPrint(V::TFunction1<bool, char const*>(&Capture::Take, &cap));
    body();
    V::detachPrint(V::TFunction1<bool, char const*>(&Capture::Take, &cap));
    V::setPrintLogLevel(level);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    const std::vector<uint8_t> err = ReadFile(errPath);
    out.stderrText.assign(err.begin(), err.end());
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Renders 1,024-byte blocks until the device has put half the pipe's room into the pipe
// and the ring is full: with the pipe unread, the writer is then stuck in a write to the
// device. False when that never happens.
bool FillUntilStuck(CPcmRender& render, int rate, int channels, int reader)
{
    const int room = fcntl(reader, F_GETPIPE_SZ);
    test::LogCapture log(2);
    std::vector<uint8_t> block(1024, 7);
    auto stuck = [&] {
        int inPipe = 0;
        return ioctl(reader, FIONREAD, &inPipe) == 0 && inPipe >= room / 2 && log.Has("audio render buf is full");
    };
    for (int i = 0; i < 1000000 && !stuck(); ++i) {
        if (log.Has("audio render buf is full")) {
            log.Clear();
            std::this_thread::yield();
        }
        SF_AUDIO_PCM pcm = Block(block, rate, 16, channels);
        if (render.Render(&pcm) != 0) {
            return false;
        }
    }
    return stuck();
}

// ALSA's file plugin writing into a pipe that nobody reads stalls in its write. A close and
// a format change go on without the stuck writer; once the pipe is read again, the devices
// left behind close (the pipe's last writer goes and the reader sees its end).
TEST(PcmRenderAlsa, StalledDeviceHangsNeitherCloseNorFormatChange)
{
    const std::string fifo = WorkDir() + "/stall.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    {
        CPcmRender render([] { return new CAlsaPcmOut("vqrstall"); });
        ASSERT_EQ(render.Open(), 1);
        ASSERT_TRUE(FillUntilStuck(render, 8000, 1, reader));
        EXPECT_EQ(render.Close(), 1);

        // Opened anew and stuck again, then a block of another format: a new device.
        ASSERT_EQ(render.Open(), 1);
        ASSERT_TRUE(FillUntilStuck(render, 8000, 1, reader));
        std::vector<uint8_t> stereo(1024, 9);
        SF_AUDIO_PCM pcm = Block(stereo, 16000, 16, 2);
        EXPECT_EQ(render.Render(&pcm), 0);
        EXPECT_EQ(render.IsRenderFailed(), 0);
        EXPECT_EQ(render.Close(), 1);
    }
    // Read the pipe to its end: every device the render opened gets closed.
    const int flags = fcntl(reader, F_GETFL);
    ASSERT_EQ(fcntl(reader, F_SETFL, flags & ~O_NONBLOCK), 0);
    std::vector<char> buffer(65536);
    int64_t total = 0;
    for (;;) {
        const ssize_t n = read(reader, buffer.data(), buffer.size());
        if (n <= 0) {
            EXPECT_EQ(n, 0);
            break;
        }
        total += n;
    }
    close(reader);
    EXPECT_GT(total, 4096);
    unlink(fifo.c_str());
}

// Runs `call` on a thread of its own and waits for it to return (a hang guard of five
// minutes only): true when it returned. A call that never returns is left to its thread,
// which the caller joins once the device lets go.
template <class Call>
bool ReturnsOnItsOwn(Call call, std::thread& thread)
{
    struct Done {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    thread = std::thread([call, done] {
        call();
        std::lock_guard<std::mutex> lock(done->lock);
        done->done = true;
        done->wake.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->lock);
    return done->wake.wait_for(lock, std::chrono::minutes(5), [&] { return done->done; });
}

// Regression: with the writer stuck in a write into a pipe nobody reads, ALSA's file
// plugin holds its lock, and a reset (its drop) and a buffered-time query (the device's
// delay) waited on that lock for as long as the device stalled. Neither waits now; the
// render closes as before, and the devices close once the pipe is read.
TEST(PcmRenderAlsa, StalledDeviceHangsNeitherResetNorBufferedTime)
{
    const std::string fifo = WorkDir() + "/stall.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    std::vector<std::thread> calls;
    {
        CPcmRender render([] { return new CAlsaPcmOut("vqrstall"); });
        ASSERT_EQ(render.Open(), 1);
        ASSERT_TRUE(FillUntilStuck(render, 8000, 1, reader));
        struct Case {
            const char* what;
            std::function<void()> call;
        };
        int buffered = -1;
        const Case cases[] = {
            {"buffered time", [&] { buffered = render.GetBufferedTime(); }},
            {"reset", [&] { render.Reset(); }},
            {"pause", [&] { render.Pause(1); }},
            {"buffered time after the reset", [&] { buffered = render.GetBufferedTime(); }},
        };
        for (const Case& c : cases) {
            calls.emplace_back();
            EXPECT_TRUE(ReturnsOnItsOwn(c.call, calls.back())) << c.what << " waited on the stalled device";
        }
        EXPECT_EQ(buffered, 0) << "the reset emptied the ring";
        EXPECT_EQ(render.Close(), 1);
    }
    // Read the pipe to its end: the writer's write ends, it closes its device, and a call
    // that did wait (before the fix) returns.
    const int flags = fcntl(reader, F_GETFL);
    ASSERT_EQ(fcntl(reader, F_SETFL, flags & ~O_NONBLOCK), 0);
    std::vector<char> buffer(65536);
    while (read(reader, buffer.data(), buffer.size()) > 0) {
    }
    for (std::thread& t : calls) {
        t.join();
    }
    close(reader);
    unlink(fifo.c_str());
}

} // namespace

// A device that refuses a format is asked once per format and playback (not at every
// block), and the render says once that it plays on without sound.
TEST(PcmRenderVirtual, RefusingDeviceIsAskedOncePerFormat)
{
    int opens = 0;
    struct Refusing : IPcmOut {
        int* opens;
        explicit Refusing(int* n) : opens(n) {}
        int Open(int, int, int) override { return ++*opens, -1; }
        int Write(const uint8_t*, int) override { return -1; }
        int64_t Delay() override { return 0; }
        void Drop() override {}
        void Close() override {}
    };
    CPcmRender render([&]() -> IPcmOut* { return new Refusing(&opens); });
    render.Open();
    std::vector<uint8_t> a(320, 1), b(640, 2);
    SF_AUDIO_PCM pa = Block(a, 8000, 16, 1), pb = Block(b, 16000, 16, 2);
    const Captured c = CaptureOutput([&] {
        for (int i = 0; i < 50; ++i) EXPECT_EQ(render.Render(&pa), -1);
    });
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(render.IsRenderFailed(), 1);
    EXPECT_EQ(Count(c.log, "playing on without sound"), 1u) << c.log;
    for (int i = 0; i < 5; ++i) render.Render(&pb);
    EXPECT_EQ(opens, 2) << "a new format asks again";
    render.Open();
    render.Render(&pb);
    EXPECT_EQ(opens, 3) << "a new playback asks again";
}

// A device that holds its drop (its sink has stalled) while no write is under way does not
// hold the close: the close returns, and the device is closed once it lets go.
TEST(PcmRenderVirtual, DeviceHoldingItsDropHoldsNotTheClose)
{
    struct Held {
        std::mutex lock;
        std::condition_variable wake;
        bool release = false, dropping = false, closed = false;
        int written = 0;
    };
    auto held = std::make_shared<Held>();
    struct Holding : IPcmOut {
        std::shared_ptr<Held> h;
        explicit Holding(std::shared_ptr<Held> held) : h(std::move(held)) {}
        int Open(int, int, int) override { return 0; }
        int Write(const uint8_t*, int) override
        {
            std::lock_guard<std::mutex> lock(h->lock);
            ++h->written;
            h->wake.notify_all();
            return 0;
        }
        int64_t Delay() override { return 0; }
        void Drop() override
        {
            std::unique_lock<std::mutex> lock(h->lock);
            h->dropping = true;
            h->wake.wait(lock, [&] { return h->release; });
        }
        void Close() override
        {
            std::lock_guard<std::mutex> lock(h->lock);
            h->closed = true;
            h->wake.notify_all();
        }
    };
    constexpr auto kHangGuard = std::chrono::minutes(5);
    auto render = std::make_shared<CPcmRender>([held]() -> IPcmOut* { return new Holding(held); });
    ASSERT_EQ(render->Open(), 1);
    std::vector<uint8_t> samples(320, 1);
    SF_AUDIO_PCM pcm = Block(samples, 8000, 16, 1);
    ASSERT_EQ(render->Render(&pcm), 0);
    {
        // The writer has written the block and waits for the next: no write is under way.
        std::unique_lock<std::mutex> lock(held->lock);
        ASSERT_TRUE(held->wake.wait_for(lock, kHangGuard, [&] { return held->written == 1; }));
    }
    ASSERT_EQ(render->Drain(300000), 1);
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread closing([&, render] {
        render->Close();
        std::lock_guard<std::mutex> lock(m);
        returned = true;
        cv.notify_all();
    });
    bool closeReturned;
    {
        std::unique_lock<std::mutex> lock(m);
        closeReturned = cv.wait_for(lock, kHangGuard, [&] { return returned; });
    }
    {
        std::lock_guard<std::mutex> lock(held->lock);
        EXPECT_TRUE(held->dropping);
        EXPECT_FALSE(held->closed);
        held->release = true;
    }
    held->wake.notify_all();
    closing.join();
    EXPECT_TRUE(closeReturned) << "the close waited for the held drop";
    std::unique_lock<std::mutex> lock(held->lock);
    EXPECT_TRUE(held->wake.wait_for(lock, kHangGuard, [&] { return held->closed; }));
}

// A device with one lock over every call, as ALSA's plugins have: a write that the test
// holds keeps it, so a drop or a delay asked meanwhile would wait with it.
struct LockedState {
    std::mutex device; // the device's own lock
    std::mutex lock;   // the test's view
    std::condition_variable wake;
    bool hold = false, inWrite = false;
    int drops = 0, writes = 0;
    int64_t written = 0;
};
class LockedOut : public IPcmOut {
public:
    explicit LockedOut(std::shared_ptr<LockedState> s) : m_s(std::move(s)) {}
    int Open(int, int, int) override { return 0; }
    int Write(const uint8_t*, int n) override
    {
        std::lock_guard<std::mutex> device(m_s->device);
        std::unique_lock<std::mutex> g(m_s->lock);
        m_s->inWrite = true;
        m_s->wake.notify_all();
        m_s->wake.wait(g, [&] { return !m_s->hold; });
        m_s->inWrite = false;
        m_s->written += n;
        ++m_s->writes;
        m_s->wake.notify_all();
        return 0;
    }
    int64_t Delay() override
    {
        std::lock_guard<std::mutex> device(m_s->device);
        std::lock_guard<std::mutex> g(m_s->lock);
        return m_s->written; // nothing plays
    }
    void Drop() override
    {
        std::lock_guard<std::mutex> device(m_s->device);
        std::lock_guard<std::mutex> g(m_s->lock);
        ++m_s->drops;
        m_s->written = 0;
        m_s->wake.notify_all();
    }
    void Close() override {}

private:
    std::shared_ptr<LockedState> m_s;
};

// Regression: a reset dropped and a query asked the delay of a device whose write was
// stalled, and so waited on the device's lock. Both return at once now; the reset's drop
// is the writer's, done before it writes what came after the reset.
TEST(PcmRenderVirtual, ResetAndQueriesWaitNotOnADeviceHeldInAWrite)
{
    constexpr auto kHangGuard = std::chrono::minutes(5);
    const auto state = std::make_shared<LockedState>();
    LockedState& s = *state;
    CPcmRender render([state]() -> IPcmOut* { return new LockedOut(state); });
    ASSERT_EQ(render.Open(), 1);
    std::vector<uint8_t> block(1600, 1); // 100 ms at 8000 Hz, 16-bit mono
    SF_AUDIO_PCM pcm = Block(block, 8000, 16, 1);
    ASSERT_EQ(render.Render(&pcm), 0);
    ASSERT_EQ(render.Drain(300000), 1);
    // Writer idle: the query asks the device itself (nothing played: all of it buffered).
    EXPECT_EQ(render.GetBufferedTime(), 100);
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.hold = true;
    }
    ASSERT_EQ(render.Render(&pcm), 0);
    {
        std::unique_lock<std::mutex> g(s.lock);
        ASSERT_TRUE(s.wake.wait_for(g, kHangGuard, [&] { return s.inWrite; }));
    }
    auto release = [&] {
        {
            std::lock_guard<std::mutex> g(s.lock);
            s.hold = false;
        }
        s.wake.notify_all();
    };
    // The write holds the device's lock: these would wait on it. One that does is let go
    // with the write before the test ends.
    auto returns = [&](std::function<void()> call) {
        std::thread thread;
        const bool returned = ReturnsOnItsOwn(call, thread);
        if (!returned) {
            release();
        }
        thread.join();
        return returned;
    };
    int buffered = -1;
    ASSERT_TRUE(returns([&] { buffered = render.GetBufferedTime(); })) << "the query waited on the device";
    // 200 ms queued; the first 100 ms written, as the writer last read the delay.
    EXPECT_EQ(buffered, 200);
    ASSERT_TRUE(returns([&] { render.Reset(); })) << "the reset waited on the device";
    ASSERT_TRUE(returns([&] { buffered = render.GetBufferedTime(); }));
    EXPECT_EQ(buffered, 0);
    std::vector<uint8_t> after(320, 2);
    SF_AUDIO_PCM next = Block(after, 8000, 16, 1);
    ASSERT_EQ(render.Render(&next), 0);
    {
        std::lock_guard<std::mutex> g(s.lock);
        EXPECT_EQ(s.drops, 0);
    }
    release();
    // The held write ends, the writer drops, then writes the block queued after the reset.
    ASSERT_EQ(render.Drain(300000), 1);
    {
        std::lock_guard<std::mutex> g(s.lock);
        EXPECT_EQ(s.drops, 1);
        EXPECT_EQ(s.writes, 4); // two elements a block of 1,600 bytes, one discarded by the reset
        EXPECT_EQ(s.written, 320) << "the drop came before the block queued after the reset";
    }
    EXPECT_EQ(render.GetBufferedTime(), 20);
    EXPECT_EQ(render.Close(), 1);
}

// ALSA's own complaints about a device that does not exist reach the log, not the terminal.
TEST(PcmRenderAlsa, AlsaMessagesGoToTheLog)
{
    const Captured c = CaptureOutput([&] {
        CAlsaPcmOut out("vqr_no_such_device");
        EXPECT_EQ(out.Open(8000, 16, 1), -1);
    });
    EXPECT_EQ(c.stderrText.find("ALSA lib"), std::string::npos) << c.stderrText;
    EXPECT_NE(c.log.find("ALSA lib"), std::string::npos) << c.log;
    EXPECT_NE(c.log.find("vqr_no_such_device"), std::string::npos) << c.log;
}

}  // namespace PcmRenderTest_cpp
} // namespace klplay
