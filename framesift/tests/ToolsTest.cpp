// Threads, locks, byte arrays, times and audio durations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tools/FSByteArray.h"
#include "Tools/FSMutex.h"
#include "Tools/FSThread.h"
#include "Tools/FSTools.h"

// This file's own names, apart from the other test sources built with it.
namespace ToolsTest_cpp {
using namespace Tarvo::FrameSift;
namespace {
// Counts until Stop() makes IsRunning() false. The counter is atomic because the test reads it
// while the thread writes.
class Counter : public CFSThread {
public:
    std::atomic<int> loops{0};

protected:
    void run() override
    {
        while (IsRunning()) {
            ++loops;
            std::this_thread::yield();
        }
    }
};
} // namespace

TEST(FSThread, StartStopAndNeverStarted)
{
    Counter never;
    // Stopping a thread that was never started must succeed with 0, not wait for anything.
    EXPECT_EQ(never.Stop(), 0);
    EXPECT_FALSE(never.IsRunning());
    Counter c;
    ASSERT_TRUE(c.Start());
    EXPECT_TRUE(c.IsRunning());
    while (c.loops == 0) std::this_thread::yield();
    EXPECT_EQ(c.Stop(), 0);
    EXPECT_FALSE(c.IsRunning());
    // Once Stop() has returned the body must have ended, so two reads of the counter have to
    // agree.
    const int after = c.loops;
    EXPECT_EQ(c.loops, after);
}

TEST(FSThread, TheBodySeesItselfRunningFromItsFirstQuestion)
{
    // A body that asks at once, before Start() has returned, must not stop by itself.
    class FirstAnswer : public CFSThread {
    public:
        // -1 means not answered yet, so the wait below can tell that state from the failing answer
        // 0.
        std::atomic<int> answer{-1};

    protected:
        void run() override { answer = IsRunning() ? 1 : 0; }
    };
    // The order of Start() returning and the body's first step varies from run to run, hence the
    // many rounds.
    for (int round = 0; round < 200; ++round) {
        FirstAnswer t;
        ASSERT_TRUE(t.Start());
        while (t.answer.load() == -1) std::this_thread::yield();  // the body's first question
        ASSERT_EQ(t.answer.load(), 1) << "round " << round;
        EXPECT_EQ(t.Stop(), 0);
    }
}

TEST(FSMutex, RecursiveAndGuarded)
{
    CFSMutex m;
    m.Lock();
    m.Lock();  // the holder may enter again
    m.Unlock();
    m.Unlock();
    int shared = 0;
    // The counter is a plain int, so only the lock keeps increments of the two threads from being
    // lost; the exact total of 20000 depends on it.
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            CFSAutoMutexLock guard(m);
            ++shared;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(shared, 20000);
    CFSAutoMutexLock guard(m);
    guard.Unlock();
    guard.Unlock();  // a second unlock does nothing
}

TEST(FSByteArray, AllocAssignAndCopies)
{
    CFSByteArray a;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(a.Alloc(8), 0);
    // Assign doesn't grow an array that already has storage: ten bytes into eight return 6 and
    // leave the length at 8.
    EXPECT_EQ(a.Assign(ten, 10), 6);
    EXPECT_EQ(a.Length(), 8);
    EXPECT_EQ(a.Assign(ten, 8), 0);
    CFSByteArray b(a);
    ASSERT_NE(b.Data(), a.Data());
    EXPECT_EQ(b.Data()[7], 8);
    CFSByteArray c;
    EXPECT_EQ(c.Assign(ten, 10), 0);  // a first Assign allocates
    EXPECT_EQ(c.Length(), 10);
    // Unlike Assign, copy assignment takes over the source's size, so the length falls from 10 to
    // 8.
    c = a;
    EXPECT_EQ(c.Length(), 8);
}

TEST(FSTools, TimesAndBits)
{
    // From the top: years since 2000 from bit 26, month at 22, day at 17, hour at 12, minute at 6
    // and second at 0.
    const FSDateTime t = UnpackDateTime((24u << 26) | (5u << 22) | (17u << 17) | (13u << 12) | (45u << 6) | 30u);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 5);
    EXPECT_EQ(t.day, 17);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 30);
    EXPECT_EQ(PackDateTime(t), (24u << 26) | (5u << 22) | (17u << 17) | (13u << 12) | (45u << 6) | 30u);
    EXPECT_EQ(TimeToDateTime(DateTimeToTime(t)).minute, 45);
    const FSDateTime epoch = Mp4TimeToDateTime(0);
    const FSDateTime local = TimeToDateTime(0);
    EXPECT_EQ(epoch.year, local.year);
    EXPECT_EQ(epoch.day, local.day);
    // 2082844800 is the number of seconds from 1904, where MP4 time starts, to 1970, so it lands
    // on Unix time 0. A stored 0 is expected to give that same date, not one in 1904.
    EXPECT_EQ(Mp4TimeToDateTime(2082844800ull).hour, local.hour);
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    // Each half is swapped by itself, giving 1 and 2, and the first becomes the high word.
    EXPECT_EQ(SwapBytes64(0x01000000u, 0x02000000u), 0x0000000100000002ull);
    EXPECT_EQ(GetBitField16(SwapBytes16(0xA5F0), 0, 4), 0xAu);
    // Bits count from the most significant, and the last argument is an end, not a length: bits 4
    // to 11 of 0xA5F0 are 0x5F.
    EXPECT_EQ(GetBitField16(SwapBytes16(0xA5F0), 4, 12), 0x5Fu);
    EXPECT_EQ(BitLength(0), 1);
    EXPECT_EQ(BitLength(29999), 15);
    EXPECT_EQ(RoundToInt(2.5), 3);
    // Halves round upwards, not away from zero, so -2.5 gives -2.
    EXPECT_EQ(RoundToInt(-2.5), -2);
    // The low 16 bits are the fraction: 0x18000 / 65536 = 1.5.
    EXPECT_DOUBLE_EQ(FixedToDouble(0x18000), 1.5);
    char s[] = "abZ9q";
    // Only the first four characters are converted, so the final q stays small.
    StrToUpper(s, 4);
    EXPECT_STREQ(s, "ABZ9q");
    const std::pair<int, int> tags[] = {{1, 16}, {2, 13}, {17, 9}, {6, 14}, {7, 10}, {80, 31}, {85, 33}, {255, 26}, {0x4201, 15}, {3, 0}};
    for (auto [tag, type] : tags) EXPECT_EQ(WaveFormatToEncodeType(tag), type) << tag;
}

TEST(FSTools, AudioFrameDurations)
{
    // Two MPEG-1 Layer II frames at 48 kHz and 192 kbit/s: 576 bytes each.
    std::vector<uint8_t> mp2(1152, 0);
    for (int f = 0; f < 2; ++f) {
        mp2[f * 576] = 0xFF;
        mp2[f * 576 + 1] = 0xFD;  // MPEG-1, Layer II, no CRC
        mp2[f * 576 + 2] = 0xA4;  // 192 kbit/s, 48 kHz, no padding
    }
    FS_FRAME_RECORD r{};
    r.encodetype = 31;
    r.samplespersec = 48000;
    r.framebody = mp2.data();
    r.framebodylen = static_cast<int>(mp2.size());
    // Each frame holds 1152 samples, which last 24 ms at 48 kHz; two make 48. The size follows
    // from 144 * 192000 / 48000 = 576 bytes.
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&r), 48.0);
    // Three ADTS frames of 100 bytes at 16 kHz.
    std::vector<uint8_t> aac(300, 0);
    for (int f = 0; f < 3; ++f) {
        aac[f * 100] = 0xFF;
        aac[f * 100 + 1] = 0xF1;
        // The frame length of 100 is split into 12 here and 4 in the top bits of the next byte, so
        // the frames can be walked. Each has 1024 samples, 64 ms at 16 kHz.
        aac[f * 100 + 4] = 100 >> 3;
        aac[f * 100 + 5] = (100 & 7) << 5;
    }
    r.encodetype = 26;
    r.samplespersec = 16000;
    r.framebody = aac.data();
    r.framebodylen = 300;
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&r), 192.0);
    r.encodetype = 16;
    r.samplespersec = 8000;
    r.framebodylen = 320;
    // Type 16 has two bytes per sample: 320 bytes are 160 samples, or 20 ms at 8 kHz. Type 14 has
    // one byte per sample, hence 40 ms below.
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&r), 20.0);
    r.encodetype = 14;
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&r), 40.0);
    r.encodetype = 99;
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&r), 0.0);
    r.encodetype = 14;
    // A rate of 0 must give a duration of 0, not a division by it.
    r.samplespersec = 0;
    EXPECT_DOUBLE_EQ(GetAudioFrameDuration(&r), 0.0);
}

TEST(FSTools, CompanionLoaderStaysInItsFolder)
{
    EXPECT_EQ(LoadFromOwnFolder(nullptr), nullptr);
    EXPECT_EQ(LoadFromOwnFolder("libnothing-here.so"), nullptr);
    EXPECT_EQ(LoadFromOwnFolder("libc.so.6"), nullptr);  // not a ".so" name: refused
    // An overlong name has to be refused with null, like a missing one.
    EXPECT_EQ(LoadFromOwnFolder(std::string(2000, 'a').c_str()), nullptr);
    EXPECT_EQ(GetEntry(nullptr, "x"), nullptr);
}
}  // namespace ToolsTest_cpp
