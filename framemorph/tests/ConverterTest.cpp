// Converter rules checked record by record, with parser frame records made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "FmTestSupport.h"
#include "audio/G711.h"
#include "conv/MP4StreamConv.h"
#include "conv/TSStreamConv.h"
#include "engine/StreamConvManager.h"

// This file's own names, apart from the other test sources built with it.
namespace ConverterTest_cpp {
using namespace Tarvo::FrameMorph;
namespace {
// Rebuilds in memory what the converter would have written; packets counts the callbacks,
// including those that overwrite earlier bytes.
struct Output {
    std::vector<uint8_t> bytes;
    int packets = 0;
};
// With origin 0 the offset counts from the start, which lets the converter go back and rewrite
// earlier bytes; with another origin the data is appended. With 100 bytes held, 8 bytes at offset
// 40 and origin 0 leave the size at 100, while another origin makes it 108.
void onPacket(const void* data, uint32_t length, int64_t offset, int64_t origin, void* user) {
    auto* o = static_cast<Output*>(user);
    ++o->packets;
    size_t at = origin == 0 ? static_cast<size_t>(offset) : o->bytes.size();
    // Grows the buffer but never shrinks it; a gap before the new data is filled with zeros.
    if (o->bytes.size() < at + length) o->bytes.resize(at + length);
    std::memcpy(o->bytes.data() + at, data, length);
}
// Global, so it outlives a test; a test that counts notices has to clear it first.
std::vector<int> g_notices;
void onNotice(int32_t code, void*) { g_notices.push_back(code); }

// The record only points into body and copies nothing, so body must outlive it and must not be
// resized meanwhile. Fields not set here, the timestamp among them, stay zero.
FS_FRAME_INFO video(int subtype, int encode, std::vector<uint8_t>& body, int width = 320) {
    FS_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frametype = 1;
    f.framesubtype = subtype;
    f.encodetype = encode;
    f.framebody = body.data();
    f.framebodylen = static_cast<int32_t>(body.size());
    f.width = width;
    f.height = 240;
    f.rate = 25;
    return f;
}
// Borrows body in the same way as video(). bitspersample is 16 for every codec, also for 8-bit
// A-law.
FS_FRAME_INFO audio(int encode, int rate, int channels, std::vector<uint8_t>& body) {
    FS_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.frametype = 2;
    f.encodetype = encode;
    f.samplespersec = rate;
    f.bitspersample = 16;
    f.channels = channels;
    f.framebody = body.data();
    f.framebodylen = static_cast<int32_t>(body.size());
    return f;
}
}  // namespace

// Sends one converter a series of good and bad records. The refusals in the middle must not spoil
// it: sound is still packaged afterwards, and it finishes with one file and no write failure.
TEST(MP4Converter, CodecRules) {
    if (!fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 "
                                         "-g 25 -pix_fmt yuv420p -f h264"))
        GTEST_SKIP() << "no ffmpeg";
    auto frames = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    CMP4StreamConv conv(0);
    Output out;
    g_notices.clear();
    ASSERT_EQ(conv.SetOutputCallback(onPacket, &out), 0);
    ASSERT_EQ(conv.SetNoticeCallback(onNotice, nullptr), 0);
    // No path is given, so the output goes to the callback set above.
    ASSERT_EQ(conv.Open(nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(conv.GetType(), 3);
    // A null frame record is answered with 4, the same code as sound without a rate or channels.
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, nullptr), 4);
    // H.264 key frame and P frames pass.
    for (int i = 0; i < 25; ++i) {
        auto f = video(frames[static_cast<size_t>(i)].key ? 0 : 19, 4, frames[static_cast<size_t>(i)].bytes);
        EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &f), 0) << i;
    }
    // A key frame of MPEG-2 video (9) is refused with a notice; its P frames still pass.
    std::vector<uint8_t> mpeg2 = {0, 0, 1, 0xB3, 1, 2, 3, 4};
    auto bad = video(0, 9, mpeg2);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &bad), 2);
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0], 2);
    // Only the subtype differs from the record before. This one gets past the converter's own
    // codec check, so the result is 5 instead of 2 and no second notice arrives.
    auto p = video(1, 9, mpeg2);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &p), 5) << "not checked here: the packager refuses it";
    EXPECT_EQ(g_notices.size(), 1u);

    // Sound: no sample rate 4, G.726 (27) 2 with a notice, A-law re-encoded, AAC kept.
    std::vector<uint8_t> alaw(320);
    // 320 samples at 8000 Hz are 40 ms of sound, at one A-law byte per sample.
    auto tone = fmtest::tone(320, 8000);
    for (size_t i = 0; i < alaw.size(); ++i) alaw[i] = G711_AlawOfSample(tone[i]);
    auto noRate = audio(14, 0, 1, alaw);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &noRate), 4);
    auto noChannels = audio(14, 8000, 0, alaw);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &noChannels), 4);
    auto g726 = audio(27, 8000, 1, alaw);
    EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &g726), 2);
    EXPECT_EQ(g_notices.back(), 2);
    const int before = out.packets;
    // One block of 320 samples is too short for an AAC frame of 1024. Ten blocks make 3200
    // samples, enough for three whole frames, so packets must appear.
    for (int i = 0; i < 10; ++i) {
        auto a = audio(14, 8000, 1, alaw);
        EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &a), 0);
    }
    EXPECT_GT(out.packets, before) << "ADTS frames went to the packager";
    EXPECT_EQ(conv.Drain(), 0);
    EXPECT_EQ(conv.Finish(), 0);
    EXPECT_EQ(conv.FileCount(), 1);
    EXPECT_FALSE(conv.WriteFailed());
}

namespace {
// Whole frames of an MPEG-1 Layer III stream (no tag in front): 1152 samples each.
std::vector<std::vector<uint8_t>> mp3Frames(const std::vector<uint8_t>& b) {
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    // Stops at the first position without an MPEG-1 Layer III sync. The mask ignores the lowest
    // bit, so frames with and without a checksum both pass.
    while (at + 4 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xFE) == 0xFA) {
        const int rate = rates[(b[at + 2] >> 2) & 3];
        const int bitrate = kbps[b[at + 2] >> 4];
        // The zero entries of both tables mark values without a fixed rate or bitrate; stopping
        // here also avoids a division by zero below.
        if (rate == 0 || bitrate == 0) break;
        // At 128 kbit/s and 44100 Hz, 144000 * 128 / 44100 gives 417 in whole numbers, and 418
        // when the padding bit is set.
        const size_t length = static_cast<size_t>(144000 * bitrate / rate + ((b[at + 2] >> 1) & 1));
        // A frame cut off by the end of the data is dropped.
        if (at + length > b.size()) break;
        frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                            b.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

// One presentation time in seconds for each packet, in file order. A failed ffprobe gives an empty
// list, which the size checks of the caller catch.
std::vector<double> packetTimes(const std::string& file, const char* stream) {
    std::istringstream lines(fmtest::run(std::string("ffprobe -v error -select_streams ") + stream +
                                         " -show_entries packet=pts_time -of csv=p=0 " + file));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    return times;
}
}  // namespace

// MP3 sound beside H.264 into MP4 when the source's 32-bit millisecond clock wraps: a track
// that starts before zero (ffmpeg's MP4 files put MP3 at -25 ms, which comes as 2^32 - 25)
// and tracks whose times run across 2^32 ms. As ffprobe reads the files, every MP3 frame is
// there 26.12 ms after the one before, and both tracks' times are those of the same
// recording made far from the wrap.
TEST(MP4Converter, MpegAudioTimesAcrossTheClockWrap) {
    if (!fmtest::hasTool("ffprobe") ||
        !fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 "
                                         "-g 25 -pix_fmt yuv420p -f h264") ||
        !fmtest::makeInput("fm_tone.mp3", "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -c:a libmp3lame "
                                          "-b:a 128k -write_xing 0 -id3v2_version 0"))
        GTEST_SKIP() << "no ffmpeg or ffprobe";
    const auto pictures = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    auto sound = mp3Frames(fmtest::readFile("fm_tone.mp3"));
    ASSERT_EQ(pictures.size(), 50u);
    // 2 seconds at 1152 samples a frame are about 76 frames; 70 leaves some slack.
    ASSERT_GE(sound.size(), 70u);
    const double frameMs = 1152 * 1000.0 / 44100;

    // Pictures every 40 ms from `videoStart`, the sound from `audioStart` (ms, taken into the
    // 32-bit clock modulo 2^32); the file's packet times of both tracks, as ffprobe has them.
    struct Tracks {
        std::vector<double> video, audio;
        size_t audioSent = 0;
    };
    auto convert = [&](const std::string& file, int64_t videoStart, int64_t audioStart) {
        Tracks out;
        // Removes the file of an earlier run, so that a failed conversion can't be judged by old
        // output.
        std::remove(file.c_str());
        CMP4StreamConv conv(0);
        // Returns empty tracks, which then fail the size assertion on the video.
        if (conv.Open(file.c_str(), nullptr, 1, 0) != 0) return out;
        auto sendSoundUpTo = [&](int64_t until) {
            // audioSent lives in the result and carries over between calls, so each call goes on
            // where the last one stopped and no frame is sent twice.
            for (; out.audioSent < sound.size(); ++out.audioSent) {
                // Computed from the index each time, so rounding does not add up: frame 2 is at
                // 52.24 ms and is sent as 52.
                const int64_t t = audioStart + static_cast<int64_t>(static_cast<double>(out.audioSent) * frameMs);
                if (t > until) break;
                auto a = audio(33, 44100, 1, sound[out.audioSent]);
                // Keeps the low 32 bits: -25 becomes 4294967271, which is 2^32 - 25, and the
                // signed field holds the same bits.
                a.timestamp = static_cast<int32_t>(static_cast<uint32_t>(t & 0xFFFFFFFF));
                conv.StreamConv(nullptr, nullptr, &a);
            }
        };
        for (size_t i = 0; i < pictures.size(); ++i) {
            const int64_t t = videoStart + 40 * static_cast<int64_t>(i);
            // Sound due at or before a picture goes in ahead of it, so both tracks arrive in time
            // order.
            sendSoundUpTo(t);
            // A copy, because video() needs a body that can be changed and pictures is const.
            std::vector<uint8_t> bytes = pictures[i].bytes;
            auto f = video(pictures[i].key ? 0 : 1, 4, bytes);
            f.timestamp = static_cast<int32_t>(static_cast<uint32_t>(t & 0xFFFFFFFF));
            EXPECT_EQ(conv.StreamConv(nullptr, nullptr, &f), 0) << i;
        }
        // The last picture starts at 1960 ms; going on to 2000 covers its 40 ms as well. Later
        // sound is not sent and not counted.
        sendSoundUpTo(videoStart + 2000);
        EXPECT_EQ(conv.Drain(), 0);
        EXPECT_EQ(conv.Finish(), 0);
        out.video = packetTimes(file, "v:0");
        out.audio = packetTimes(file, "a:0");
        return out;
    };

    struct Case {
        const char* name;
        int64_t videoStart;
        int64_t audioStart;
    };
    const int64_t wrap = int64_t{1} << 32;
    // The last three cases pass 2^32 at different points. From wrap - 1000 picture 25 falls
    // exactly on it; from wrap - 10 picture 1 is already beyond it, at wrap + 30; from wrap - 700
    // picture 18 is the first past it.
    const Case cases[] = {
        {"sound_before_zero", 0, -25},
        {"across_2_32", wrap - 1000, wrap - 1000},
        {"sound_first_across_2_32", wrap - 10, wrap - 35},
        {"pictures_first_across_2_32", wrap - 700, wrap - 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tracks got = convert(std::string("fm_wrap_") + c.name + ".mp4", c.videoStart, c.audioStart);
        // Moves the pictures' start to 100000 ms and the sound by the same amount, keeping their
        // distance: 0 and -25 become 100000 and 99975.
        const int64_t shift = 100000 - c.videoStart;
        const Tracks want = convert(std::string("fm_wrap_") + c.name + "_ref.mp4", c.videoStart + shift,
                                    c.audioStart + shift);
        ASSERT_EQ(got.video.size(), pictures.size());
        ASSERT_EQ(got.audio.size(), got.audioSent) << "every MP3 frame sent is in the file";
        // Times go in as whole milliseconds, so a step may be 26 or 27 instead of 26.12; 1 ms of
        // tolerance covers that.
        for (size_t k = 1; k < got.audio.size(); ++k)
            EXPECT_NEAR((got.audio[k] - got.audio[k - 1]) * 1000, frameMs, 1.0) << "audio packet " << k;
        ASSERT_EQ(want.video.size(), got.video.size());
        ASSERT_EQ(want.audio.size(), got.audio.size());
        // Times are taken relative to the first picture, so the different starting points of the
        // two files drop out.
        for (size_t k = 0; k < got.video.size(); ++k)
            EXPECT_NEAR(got.video[k] - got.video[0], want.video[k] - want.video[0], 0.0005) << "video packet " << k;
        // The sound too is measured from the first picture, not from its own first packet, so a
        // shift between the tracks shows up even when the spacing within each is right.
        for (size_t k = 0; k < got.audio.size(); ++k)
            EXPECT_NEAR(got.audio[k] - got.video[0], want.audio[k] - want.video[0], 0.0015) << "audio packet " << k;
    }
}

// Frames may still be sent after a failed Open, and the failure has to show both in the return
// codes and in WriteFailed.
TEST(MP4Converter, WriteFailureWithoutFileOrCallback) {
    if (!fmtest::makeInput("fm_in.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -bf 0 "
                                         "-g 25 -pix_fmt yuv420p -f h264"))
        GTEST_SKIP() << "no ffmpeg";
    auto frames = fmtest::splitAnnexB(fmtest::readFile("fm_in.h264"), false);
    CMP4StreamConv conv(0);
    // Opening a path that cannot be created leaves no file: the packets fail with 7.
    EXPECT_EQ(conv.Open("fm_no_such_folder/x.mp4", nullptr, 1, 0), -1);
    // Counts the sevens instead of expecting one from each frame, as the test does not fix which
    // call is the first to write.
    int sevens = 0;
    for (auto& frame : frames) {
        auto f = video(frame.key ? 0 : 1, 4, frame.bytes);
        if (conv.StreamConv(nullptr, nullptr, &f) == 7) ++sevens;
    }
    conv.Finish();
    EXPECT_GT(sevens, 0);
    EXPECT_TRUE(conv.WriteFailed());
}

TEST(TSConverter, TimestampBase) {
    CTSStreamConv conv(0);
    int64_t v = 0;
    // While no base is set, the call fails and also writes -1 into the value.
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base", &v), -1);
    EXPECT_EQ(v, -1);
    // On success SetParam returns the value now in force, not 0; likewise a write_enable of 2 is
    // taken as 1 below.
    EXPECT_EQ(conv.SetParam("package_ts_timestamp_base", 90000), 90000);
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base", &v), 0);
    EXPECT_EQ(v, 90000);
    EXPECT_EQ(conv.SetParam("write_enable", 2), 1);
    EXPECT_NE(conv.SetParam("other", 1), 0);
    Output out;
    ASSERT_EQ(conv.SetOutputCallback(onPacket, &out), 0);
    ASSERT_EQ(conv.Open(nullptr, nullptr, 1, 0), 0);
    std::vector<uint8_t> body = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    auto f = video(0, 4, body);
    // The result is left unchecked, since this frame is sent only to use up the base.
    conv.StreamConv(nullptr, nullptr, &f);
    EXPECT_EQ(conv.GetParam("package_ts_timestamp_base", &v), -1) << "taken by the first frame's header";
    // Output type 15 has no packager: every frame gives the packager's no-handle result.
    CTSStreamConv none(15);
    EXPECT_EQ(none.StreamConv(nullptr, nullptr, &f), 1);
}
}  // namespace ConverterTest_cpp
