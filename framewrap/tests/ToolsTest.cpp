/*
 * Checks the library's small helpers against fixed expected results: byte writers, checksums, the
 * growing buffer, audio frame splitting and timing, number translations, clock conversions and the
 * start code scan. The tests build their input in memory and need no order among themselves. Two
 * builders, adts and mp2Frame, make valid audio frames that serve both the splitting tests and the
 * duration test. Where a result depends on the time or on log output, the test holds a guard
 * object that swaps in a fixed clock or a log collector until the test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "TestSupport.h"
#include "tool/FWBuffer.h"
#include "tool/FWTools.h"

// This file's own names, apart from the other test sources built with it.
namespace ToolsTest_cpp {
using namespace Tarvo::FrameWrap;
using fwtest::bytesOf;

// The low seven bits come first with the top bit clear, and each further group follows with the
// top bit set. So 128, which is 0 + 1 x 128, becomes 00 81. Read backwards from the end, the byte
// with a clear top bit closes the number. The cases sit on both sides of the points where one more
// byte is needed.
TEST(ByteWriters, PutSize7Table) {
    struct Case {
        uint32_t size;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x00, 0x81}},
        {16383, {0x7F, 0xFF}},
        {16384, {0x00, 0x80, 0x81}},
        {2097151, {0x7F, 0xFF, 0xFF}},
        {2097152, {0x00, 0x80, 0x80, 0x81}},
    };
    for (const Case& c : cases) {
        uint8_t out[8] = {};
        int n = put_size7(out, c.size);
        // Comparing only the n returned bytes checks the length and the contents in one step.
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.size;
    }
    EXPECT_EQ(put_size7(nullptr, 5), 0);
}

// The 64-bit writers take the low word first and the high word second, in both byte orders;
// swapping the arguments would swap the halves of the result.
TEST(ByteWriters, EndianWriters) {
    uint8_t b[16] = {};
    EXPECT_EQ(put_be64(b, 0x05060708, 0x01020304), 8);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), bytesOf({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(put_le64(b, 0x05060708, 0x01020304), 8);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), bytesOf({8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(put_be24(b, 0xABCDEF), 3);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), bytesOf({0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(put_le32x4(b, 1, 2, 3, 4), 16);
    // Byte 12 is the lowest byte of the fourth word, so a 4 here shows that all four words were
    // laid out in argument order.
    EXPECT_EQ(b[12], 4);
    EXPECT_EQ(put_be32(nullptr, 1), 0);
    EXPECT_EQ(byte_swap32(0x11223344u), 0x44332211u);
    EXPECT_EQ(byte_swap16(0x1122), 0x2211);
    // Zero still counts as one bit, so a field sized by this result is never empty.
    EXPECT_EQ(bit_length(0), 1);
    EXPECT_EQ(bit_length(255), 8);
    EXPECT_EQ(bit_length(256), 9);
}

TEST(Checksums, PublishedCrcAndWordChecks) {
    const char* check = "123456789";
    // The CRC-32 check value of IEEE 802.3 for "123456789".
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    // A null pointer gives 0 even with a non-zero length.
    EXPECT_EQ(crc32(nullptr, 9), 0u);
    // Five bytes: one full little-endian word plus a word holding the fifth byte alone.
    auto five = bytesOf({0x01, 0x02, 0x03, 0x04, 0x05});
    // The fifth byte is padded with zeros at the high end: the sum is 0x04030206 and the exclusive
    // or is 0x04030204.
    EXPECT_EQ(sum32(five.data(), 5), 0x04030201u + 0x05u);
    EXPECT_EQ(xor32(five.data(), 5), 0x04030201u ^ 0x05u);
    auto wrap = bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00});
    // 0xFFFFFFFF + 2 wraps modulo 2^32 to 1. The byte sum below is 1022, of which the low eight
    // bits, 0xFE, remain.
    EXPECT_EQ(sum32(wrap.data(), 8), 1u);
    EXPECT_EQ(sum8(wrap.data(), 8), static_cast<uint8_t>(4 * 0xFF + 2));
}

TEST(FWBufferTest, GrowthSteps) {
    CFWBuffer b;
    std::vector<uint8_t> data(20000, 7);
    ASSERT_EQ(b.Write(data.data(), 20000), 0);
    EXPECT_EQ(b.capacity, 20000u) << "one step straight to what a large write needs";
    EXPECT_EQ(b.size, 20000u);
    EXPECT_EQ(b.data[19999], 7);
    ASSERT_EQ(b.Write(data.data(), 1), 0);
    EXPECT_EQ(b.capacity, 40000u) << "then doubling";

    CFWBuffer big;
    ASSERT_EQ(big.Init(300000), 0);
    std::vector<uint8_t> more(300001, 1);
    ASSERT_EQ(big.Write(more.data(), 300001), 0);
    EXPECT_EQ(big.capacity, 600000u) << "doubling also past 256000 bytes (no fixed 64 KiB steps)";

    // Growth is geometric: a million one-byte writes reallocate a few dozen times at most.
    CFWBuffer many;
    int grown = 0;
    uint32_t last = 0;
    for (int i = 0; i < 1000000; ++i) {
        ASSERT_EQ(many.Write(data.data(), 1), 0);
        if (many.capacity != last) ++grown, last = many.capacity;
    }
    // The count includes the first allocation. With doubling, eight steps reach a million bytes
    // only if the first step gives at least 7813 bytes, since 7813 x 128 is just over 1,000,000. A
    // smaller first step would fail here.
    EXPECT_LE(grown, 8);
    EXPECT_EQ(many.size, 1000000u);

    // Null data with a length is an error, while a length of zero succeeds and does nothing.
    EXPECT_EQ(b.Write(nullptr, 3), 6);
    EXPECT_EQ(b.Write(data.data(), 0), 0);
    CFWBuffer empty;
    // Unlike Write, Append does not allocate for a buffer that has no capacity yet; it returns an
    // error.
    EXPECT_EQ(empty.Append(data.data(), 1), 4);
}

namespace {
// Builds an ADTS frame with the 7-byte header that has no checksum. The 13-bit length counts the
// header too and is spread over bytes 3 to 5: for a payload of 100 it is 107, stored as 0, 0x0D
// and the top three bits of 0x7F. The filler 0x11 cannot be taken for a sync word.
std::vector<uint8_t> adts(int payload, int rateIndex = 4, int channels = 2) {
    int len = payload + 7;
    std::vector<uint8_t> f(static_cast<size_t>(len), 0x11);
    f[0] = 0xFF;
    f[1] = 0xF1;
    f[2] = static_cast<uint8_t>((1 << 6) | (rateIndex << 2) | (channels >> 2));
    f[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((len >> 11) & 3));
    f[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    f[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

// MPEG-1 Layer II, 128 kbit/s, 48 kHz: 384 bytes, payload bytes that look like sync words.
std::vector<uint8_t> mp2Frame() {
    // The length follows from the header fields: 144 x 128000 / 48000 = 384.
    std::vector<uint8_t> f(384, 0);
    f[0] = 0xFF;
    f[1] = 0xFD;  // MPEG-1, Layer II, no CRC
    f[2] = static_cast<uint8_t>((8 << 4) | (1 << 2));  // 128 kbit/s, 48 kHz, no padding
    f[3] = 0xC4;
    f[100] = 0xFF;
    f[101] = 0xE2;  // a false sync inside the payload
    return f;
}
}  // namespace

TEST(AudioSplit, AdtsFramesAndBadLengths) {
    auto a = adts(100);
    auto b = adts(20);
    std::vector<uint8_t> two = a;
    two.insert(two.end(), b.begin(), b.end());
    const uint8_t* f = nullptr;
    int32_t len = 0;
    // The return value is the number of bytes consumed, here 100 + 7, and the frame pointer points
    // into the input instead of at a copy.
    EXPECT_EQ(split_aac_frame(two.data(), static_cast<int32_t>(two.size()), &f, &len), 107);
    EXPECT_EQ(f, two.data());
    EXPECT_EQ(len, 107);
    EXPECT_EQ(count_adts_frames(two.data(), static_cast<int32_t>(two.size())), 2);

    // A sync word whose length field says 5 is skipped with a log line; nothing complete follows.
    fwtest::LogCapture log;
    auto bad = bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x00, 0xBF, 0xFC, 0, 0, 0});
    // The length 5 comes from the top three bits of 0xBF and is shorter than the header itself.
    // The input counts as consumed although no frame was found, so a caller has to test the frame
    // pointer and not just the count.
    EXPECT_EQ(split_aac_frame(bad.data(), 10, &f, &len), 10);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(log.count("length Field is 5, skip it."), 1);

    // Truncated frame: nothing found, the whole count is returned.
    EXPECT_EQ(split_aac_frame(a.data(), 50, &f, &len), 50);
    EXPECT_EQ(f, nullptr);
}

TEST(AudioSplit, MpegAudioFrames) {
    const uint8_t* f = nullptr;
    int32_t len = 0;
    // One header and four more bytes: an 8-byte frame; only four bytes from the header: none.
    auto eight = bytesOf({0xFF, 0xE0, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(split_mpeg_audio_frame(eight.data(), 8, &f, &len), 8);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(split_mpeg_audio_frame(eight.data(), 4, &f, &len), 4);
    EXPECT_EQ(f, nullptr);

    // A frame whose header gives its length is not cut at a false sync in its payload.
    auto one = mp2Frame();
    std::vector<uint8_t> two = one;
    two.insert(two.end(), one.begin(), one.end());
    // Cutting at the next sync pattern would end this frame at byte 100.
    EXPECT_EQ(split_mpeg_audio_frame(two.data(), static_cast<int32_t>(two.size()), &f, &len), 384);
    EXPECT_EQ(len, 384);
    int32_t vb = -1, lb = -1;
    // The two outputs start at -1, so a call that left them unset would show; the sample count
    // below is looked up from them.
    EXPECT_EQ(count_mpeg_audio_frames(two.data(), static_cast<int32_t>(two.size()), 48000, &vb, &lb), 2);
    EXPECT_EQ(mpeg_audio_samples_per_frame(vb, lb), 1152);
    // The same two frames count as none when the sample rate is given as 0.
    EXPECT_EQ(count_mpeg_audio_frames(two.data(), static_cast<int32_t>(two.size()), 0, &vb, &lb), 0);
}

TEST(AudioDuration, WorkedNumbers) {
    std::vector<uint8_t> pcm(1024, 0);
    FW_FRAME_INFO f = fwtest::frame(2, 0, 16, pcm);
    f.sample_rate = 8000;
    f.channels = 1;
    f.bits_per_sample = 16;
    // 1024 bytes at 2 bytes per sample are 512 samples, and 512 / 8000 s = 64 ms. With no channels
    // the result is 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(audio_frame_duration(&f), 64.0);
    f.channels = 0;
    EXPECT_DOUBLE_EQ(audio_frame_duration(&f), 0.0);

    std::vector<uint8_t> g711(160, 0xD5);
    FW_FRAME_INFO g = fwtest::frame(2, 0, 14, g711);
    g.sample_rate = 8000;
    g.channels = 1;
    EXPECT_DOUBLE_EQ(audio_frame_duration(&g), 20.0);

    auto a = adts(50);
    std::vector<uint8_t> three = a;
    three.insert(three.end(), a.begin(), a.end());
    three.insert(three.end(), a.begin(), a.end());
    FW_FRAME_INFO aac = fwtest::frame(2, 0, 26, three);
    aac.sample_rate = 16000;
    // Three frames of 1024 samples last 64 ms each at 16000 Hz. The rate comes from the record:
    // the ADTS headers themselves carry the index for 44100 Hz.
    EXPECT_DOUBLE_EQ(audio_frame_duration(&aac), 3 * 1024000.0 / 16000);
    aac.sample_rate = 0;
    EXPECT_DOUBLE_EQ(audio_frame_duration(&aac), 0.0);

    auto mp2 = mp2Frame();
    FW_FRAME_INFO m = fwtest::frame(2, 0, 31, mp2);
    m.sample_rate = 48000;
    EXPECT_DOUBLE_EQ(audio_frame_duration(&m), 24.0);
}

TEST(Tables, FormatTagsAndMapTranslations) {
    const std::pair<uint32_t, uint16_t> tags[] = {{7, 1},    {8, 0x44},  {10, 7},   {11, 0x40},
                                                  {13, 2},   {14, 6},    {15, 0x4201}, {16, 1},
                                                  {22, 7},   {23, 0x14}, {26, 0xFF}, {31, 0x50},
                                                  {33, 0x55}, {0, 0},    {12, 0},   {36, 0}};
    // Types without a tag, here 0, 12 and 36, give 0.
    for (auto& t : tags) EXPECT_EQ(wave_format_tag(t.first), t.second) << t.first;

    const std::pair<int64_t, uint32_t> enc[] = {{1, 1},   {2, 2},   {3, 3},   {4, 11},  {5, 12},  {6, 9},
                                                {7, 35},  {13, 129}, {21, 7},  {24, 10}, {30, 16}, {31, 22},
                                                {32, 0},  {33, 26}, {38, 31}, {41, 34}, {42, 0},  {0, 0}};
    for (auto& e : enc) EXPECT_EQ(encode_type_from_map(e.first), e.second) << e.first;

    const std::pair<int64_t, uint32_t> sub[] = {{1, 0}, {2, 1}, {3, 2}, {9, 8}, {25, 18}, {26, 19}, {27, 20}, {0, 21}, {4, 21}};
    // Inputs outside the table, such as 0 and 4, share the fallback value 21, not 0, because 0 is
    // a real result here.
    for (auto& s : sub) EXPECT_EQ(sub_type_from_map(s.first), s.second) << s.first;
    EXPECT_EQ(frame_type_from_map('V'), 1u);
    EXPECT_EQ(frame_type_from_map('A'), 2u);
    EXPECT_EQ(frame_type_from_map('X'), 3u);
    // The letters are case-sensitive.
    EXPECT_EQ(frame_type_from_map('v'), 0u);
}

TEST(TimeTools, PackedDateAndMp4Epoch) {
    // The packed date holds seconds from bit 0, minutes from bit 6, hours from bit 12, day from
    // bit 17, month from bit 22 and years since 2000 from bit 26. The guard has to outlive the
    // calls below, because a time of 0 stands for the current time.
    fwtest::FixedClock clock;
    // 2024-03-05 06:07:08 (local time is UTC under the test clock).
    EXPECT_EQ(klav_date_time(fwtest::kFixedNow), 0x60CA61C8u);
    EXPECT_EQ(klav_date_time(0), 0x60CA61C8u);
    // Adding the seconds from 1904 to 1970 gives 3792463628, which fits only an unsigned 32-bit
    // value.
    EXPECT_EQ(mp4_time_now(), static_cast<uint32_t>(fwtest::kFixedNow + 2082844800LL));
}

TEST(StartCodes, FastScanMatchesThePlainOne) {
    // Random frames rich in 00 and 01 bytes, in every mode: both scans give the same offsets.
    std::mt19937 gen(7);
    std::vector<uint32_t> fast, plain;
    // The fixed seed repeats the same frames in each run. Lengths from 0 to 39 include empty input
    // and inputs shorter than a start code.
    for (int round = 0; round < 20000; ++round) {
        size_t n = gen() % 40;
        std::vector<uint8_t> d(n);
        for (auto& b : d) {
            uint32_t r = gen() % 8;
            // Out of eight draws five give 00, two give 01 and one gives a random byte, so start
            // codes and runs of zeros turn up often even in short frames.
            b = r < 5 ? 0 : r < 7 ? 1 : static_cast<uint8_t>(gen());
        }
        for (int mode = 0; mode < 4; ++mode) {
            bool three = mode & 1, resume4 = mode & 2;
            Tarvo::FrameWrap::find_start_codes(d.data(), static_cast<uint32_t>(n), three, resume4, fast);
            Tarvo::FrameWrap::find_start_codes_plain(d.data(), static_cast<uint32_t>(n), three, resume4, plain);
            ASSERT_EQ(fast, plain) << "round " << round << " mode " << mode;
        }
    }
    // Fixed cases: where both forms begin, the four-byte one; a code at the very end is
    // not one (its NAL unit would be empty).
    std::vector<uint32_t> out;
    auto f = bytesOf({0, 0, 0, 1, 0x65, 0, 0, 1, 0x41, 0, 0, 1});
    Tarvo::FrameWrap::find_start_codes(f.data(), static_cast<uint32_t>(f.size()), true, false, out);
    // Offset 0 is reported once although a three-byte code also begins at offset 1. The code at
    // offset 9 ends the data and is left out. The next call replaces the contents of the result
    // vector instead of adding to them.
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 5}));
    Tarvo::FrameWrap::find_start_codes(f.data(), static_cast<uint32_t>(f.size()), false, true, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0}));
}
}  // namespace ToolsTest_cpp
