// Capture: on ALSA's file plugin reading a prepared input (main device and fallback), and on
// a scripted device for re-blocking; gain, packets and refusals.
#include "AudioRecorder/CAudioRecorder.h"
#include "AudioRecorder/CWinAudioRecorder.h"
#include "Common/PlayErrors.h"
#include "SF_Platform/SFLastError.h"
#include "g711.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace AudioRecorderTest_cpp {
namespace {

std::string Dir()
{
    static const std::string d = [] {
        const std::string dir = AREC_TEST_WORK;
        EXPECT_EQ(std::system(("mkdir -p '" + dir + "/home'").c_str()), 0);
        return dir;
    }();
    return d;
}

std::vector<int16_t> Input()
{
    std::vector<int16_t> s(16000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(int((i * 37) % 20000) - 10000);
    return s;
}

// HOME with an .asoundrc whose capture PCM reads in.raw (listed in the name hints).
class CaptureHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::vector<int16_t> in = Input();
        std::ofstream(Dir() + "/in.raw", std::ios::binary).write(reinterpret_cast<const char*>(in.data()), 2 * long(in.size()));
        std::ofstream rc(Dir() + "/home/.asoundrc");
        rc << "pcm.vqrin { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << Dir()
           << "/in.raw\"; format \"raw\"; hint { show on; description \"test capture\" } }\n";
        rc.close();
        setenv("HOME", (Dir() + "/home").c_str(), 1);
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new CaptureHome);

struct Received {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::vector<uint8_t>> packets;
    static void Take(uint8_t* data, int length, void* user)
    {
        auto* r = static_cast<Received*>(user);
        std::lock_guard<std::mutex> g(r->lock);
        r->packets.emplace_back(data, data + length);
        r->wake.notify_all();
    }
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        // A hang guard only.
        return wake.wait_for(g, std::chrono::minutes(5), [&] { return packets.size() >= n; });
    }
};

// 320-byte blocks at 8 kHz in A-law mode with a gain of 2: packets of 168 bytes behind the
// header 00 00 01 F0 0E 02 A0 00, decoding to the doubled input.
void ExpectAlawPackets(Received& r)
{
    ASSERT_TRUE(r.WaitFor(5));
    std::lock_guard<std::mutex> g(r.lock);
    const std::vector<int16_t> in = Input();
    const uint8_t header[8] = {0x00, 0x00, 0x01, 0xF0, 0x0E, 0x02, 0xA0, 0x00};
    for (size_t k = 0; k < 5; ++k) {
        const std::vector<uint8_t>& p = r.packets[k];
        ASSERT_EQ(p.size(), 168u);
        EXPECT_EQ(std::memcmp(p.data(), header, 8), 0);
        for (size_t i = 0; i < 160; ++i) {
            const int gained = std::clamp(2 * in[160 * k + i], -32768, 32767);
            ASSERT_EQ(G711AlawToLinear(p[8 + i]), G711AlawToLinear(G711LinearToAlaw(int16_t(gained)))) << k << " " << i;
        }
    }
}

TEST(AudioRecorderAlsa, AlawPacketsFromTheCaptureDevice)
{
    setenv("VQR_ALSA_CAPTURE", "vqrin", 1);
    Received r;
    CAudioRecorder rec;
    rec.SetGain(2.0);
    ASSERT_EQ(rec.Start(reinterpret_cast<void*>(&Received::Take), 1, 16, 8000, 320, 1, &r), 1);
    ExpectAlawPackets(r);
    // A second start without a stop fails.
    SFSetLastError(kErrorNone);
    EXPECT_EQ(rec.Start(reinterpret_cast<void*>(&Received::Take), 1, 16, 8000, 320, 1, &r), 0);
    EXPECT_EQ(SFGetLastError(), kErrorStartCapture);
    EXPECT_EQ(rec.Stop(), 1);
}

// The main device's PCM is absent: capture falls back to the last hinted capture device,
// whose deliveries cross its ring's end and are re-blocked.
TEST(AudioRecorderAlsa, FallsBackWhenTheMainDeviceIsAbsent)
{
    setenv("VQR_ALSA_CAPTURE", "vqr_absent_device", 1);
    Received r;
    CAudioRecorder rec;
    rec.SetGain(2.0);
    ASSERT_EQ(rec.Start(reinterpret_cast<void*>(&Received::Take), 1, 16, 8000, 320, 1, &r), 1);
    ExpectAlawPackets(r);
    ASSERT_TRUE(r.WaitFor(40)); // past the 16-block ring's end
    rec.Stop();
    std::lock_guard<std::mutex> g(r.lock);
    for (const auto& p : r.packets) EXPECT_EQ(p.size(), 168u);
}

TEST(AudioRecorderAlsa, BuffersForThreeSeconds)
{
    setenv("VQR_ALSA_CAPTURE", "vqrin", 1);
    CWinAudioRecorder dev;
    Received r;
    ASSERT_EQ(dev.Start(&Received::Take, 1, 16, 8000, 320, &r), 1);
    EXPECT_EQ(dev.BufferCount(), 150);
    dev.Stop();
    setenv("VQR_ALSA_CAPTURE", "vqr_absent_device", 1);
    EXPECT_EQ(dev.Start(&Received::Take, 1, 16, 8000, 320, &r), 0);
    EXPECT_EQ(dev.IsOpen(), 0);
}

// Delivers scripted pieces of its input from the caller's thread.
class ScriptedDevice : public ISFAudioRecorder {
public:
    explicit ScriptedDevice(bool open) : m_open(open) {}
    int Start(SF_CAPTURE_CALLBACK cb, int, int, int, int, void* user) override
    {
        m_cb = cb;
        m_user = user;
        return m_open ? 1 : 0;
    }
    int Stop() override { return 1; }
    int IsOpen() override { return m_open ? 1 : 0; }
    void Deliver(uint8_t* data, int n) { m_cb(data, n, m_user); }

private:
    bool m_open;
    SF_CAPTURE_CALLBACK m_cb = nullptr;
    void* m_user = nullptr;
};

TEST(AudioRecorderScripted, ReblocksPcmAndAppliesGain)
{
    ScriptedDevice* dev = nullptr;
    CAudioRecorder rec([&](int which) -> ISFAudioRecorder* {
        return which == 0 ? (dev = new ScriptedDevice(true)) : nullptr;
    });
    Received r;
    ASSERT_EQ(rec.Start(reinterpret_cast<void*>(&Received::Take), 1, 16, 12000, 400, 0, &r), 1);
    std::vector<int16_t> in = Input();
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(in.data()) + 4000);
    std::vector<uint8_t> copy = bytes;
    dev->Deliver(copy.data(), 400); // exactly a block: straight through
    size_t pos = 400;
    for (int n : {100, 700, 33, 367, 1200, 800}) {
        dev->Deliver(copy.data() + pos, n);
        pos += size_t(n);
    }
    ASSERT_EQ(r.packets.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        EXPECT_TRUE(std::equal(r.packets[k].begin(), r.packets[k].end(), bytes.begin() + long(400 * k))) << k;
    }
    // Gain 2: 20,000 and -20,000 become 32,767 and -32,768.
    uint8_t s[4] = {0x20, 0x4E, 0xE0, 0xB1};
    CAudioRecorder::Gain(s, 4, 16, 2.0);
    EXPECT_EQ(int16_t(s[0] | s[1] << 8), 32767);
    EXPECT_EQ(int16_t(s[2] | s[3] << 8), -32768);
    EXPECT_EQ(CAudioRecorder::RateIndex(12000), 0);
    EXPECT_EQ(CAudioRecorder::RateIndex(48000), 9);
    double gain = 0;
    rec.SetGain(0.5);
    rec.GetGain(&gain);
    EXPECT_EQ(gain, 0.5);
}

TEST(AudioRecorderScripted, NoDeviceAtAll)
{
    CAudioRecorder none([](int) -> ISFAudioRecorder* { return nullptr; });
    SFSetLastError(kErrorNone);
    EXPECT_EQ(none.Start(nullptr, 1, 16, 8000, 320, 0, nullptr), 0);
    EXPECT_EQ(SFGetLastError(), kErrorCreateCapture);
    // The main device does not open and no second one exists.
    CAudioRecorder closed([](int which) -> ISFAudioRecorder* { return which == 0 ? new ScriptedDevice(false) : nullptr; });
    SFSetLastError(kErrorNone);
    EXPECT_EQ(closed.Start(nullptr, 1, 16, 8000, 320, 0, nullptr), 0);
    EXPECT_EQ(SFGetLastError(), kErrorStartCapture);
}

} // namespace
}  // namespace AudioRecorderTest_cpp
} // namespace klplay
