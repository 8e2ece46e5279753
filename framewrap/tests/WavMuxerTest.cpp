// WAV files: the header against sox and ffprobe, and the audio bytes kept as given.
#include <gtest/gtest.h>

#include <cstring>

#include "MuxHelpers.h"
#include "tool/FWTools.h"

// This file's own names, apart from the other test sources built with it.
namespace WavMuxerTest_cpp {
using namespace fwtest;
namespace {

// Checks WAV output at the byte level: in-memory frames go through the muxer, and the resulting
// bytes are compared with literal header offsets, with the source audio and with what external
// tools report. The helpers slice a raw stream into frames and wrap them as input for a whole mux
// run, while the header, refusal and capacity tests drive a handle step by step. Writing needs the
// order create, header, frames, tailer, destroy; a frame or tailer ahead of the header must return
// 3.
std::vector<std::vector<uint8_t>> chunks(const std::vector<uint8_t>& b, size_t n) {
    std::vector<std::vector<uint8_t>> out;
    // The end is clamped to the buffer, so a stream that is no multiple of n ends in a shorter
    // frame: 700 bytes by 320 give 320, 320 and 60.
    for (size_t i = 0; i < b.size(); i += n)
        out.emplace_back(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(std::min(b.size(), i + n)));
    return out;
}

MuxInput audioOnly(std::vector<std::vector<uint8_t>> frames, int encode, uint32_t rate, uint32_t bits) {
    MuxInput in;
    in.audio = std::move(frames);
    in.audioEncode = encode;
    in.sampleRate = rate;
    in.bits = bits;
    return in;
}

}  // namespace

TEST(WavMuxer, PcmAndG711FilesReadBackByteForByte) {
    if (!hasTool("sox") || !haveFfmpegTools()) GTEST_SKIP() << "sox or ffmpeg not installed";
    ASSERT_TRUE(makeInput("fw_in_s16.pcm", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -f s16le"));
    ASSERT_TRUE(makeStandardInputs());
    struct Case {
        const char* input;
        int encode;
        uint32_t bits;
        const char* soxEncoding;
        const char* demux;
    } cases[] = {
        {"fw_in_s16.pcm", 16, 16, "Signed Integer PCM", "-f s16le -ar 8000 -ac 1"},
        {"fw_in.alaw", 14, 8, "A-law", "-f alaw -ar 8000 -ac 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto source = readFile(c.input);
        ASSERT_EQ(source.size() % 2, 0u);
        auto frames = chunks(source, 320);
        MuxOutput w = muxAll(FW_PACKAGE_WAV, audioOnly(frames, c.encode, 8000, c.bits));
        ASSERT_EQ(w.header, 0);
        ASSERT_EQ(w.tailer, 0);
        for (int r : w.results) EXPECT_EQ(r, 0);
        // Every frame, the first one included, follows the 44-byte header unchanged.
        ASSERT_EQ(w.file.size(), 44 + source.size());
        EXPECT_TRUE(std::equal(source.begin(), source.end(), w.file.begin() + 44));
        // The RIFF size leaves out the first 8 bytes and the data size the whole 44-byte header:
        // 16000 source bytes would give 16036 and 16000.
        EXPECT_EQ(le32(&w.file[4]), w.file.size() - 8);
        EXPECT_EQ(le32(&w.file[40]), source.size());

        std::string out = std::string("fw_out_") + std::to_string(c.encode) + ".wav";
        ASSERT_TRUE(writeFile(out, w.file));
        std::string info = run("sox --i " + out);
        EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : 8000"), std::string::npos) << info;
        // sox reports 13-bit precision for A-law although each sample is stored in 8 bits, so
        // c.bits can't be compared directly.
        EXPECT_NE(info.find(std::string("Precision      : ") + (c.bits == 16 ? "16-bit" : "13-bit")), std::string::npos) << info;
        EXPECT_NE(info.find(c.soxEncoding), std::string::npos) << info;
        EXPECT_NE(info.find("= 8000 samples"), std::string::npos) << info;
        // The raw input has no header, so its format has to be given to the demuxer; the WAV file
        // must describe itself.
        std::string ours = decodedMd5(out), theirs = decodedMd5(c.input, c.demux);
        // Two failed decodes could return equal text, so the prefix is checked before equality
        // means anything.
        EXPECT_EQ(ours.rfind("MD5=", 0), 0u) << ours;
        EXPECT_EQ(ours, theirs);
    }
}

TEST(WavMuxer, FirstFrameIsWrittenAtTheDataStart) {
    std::vector<std::vector<uint8_t>> frames = {std::vector<uint8_t>(100, 0x11), std::vector<uint8_t>(60, 0x22)};
    MuxOutput w = muxAll(FW_PACKAGE_WAV, audioOnly(frames, 16, 16000, 16));
    ASSERT_EQ(w.file.size(), 44u + 160u);
    EXPECT_EQ(w.file[44], 0x11);
    // The 100 bytes of the first frame fill offsets 44 to 143, so the second begins at 144 with no
    // gap.
    EXPECT_EQ(w.file[143], 0x11);
    EXPECT_EQ(w.file[144], 0x22);
    EXPECT_EQ(le32(&w.file[40]), 160u);
}

TEST(WavMuxer, HeaderFieldsFollowTheLastFrame) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_WAV, &p);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(FW_CreateHeader(h, nullptr), 0);
    // The provisional header: tag 0, one channel, rate 0, sizes of an empty count.
    ASSERT_EQ(sink.file.size(), 44u);
    EXPECT_EQ(le16(&sink.file[20]), 0);
    EXPECT_EQ(le16(&sink.file[22]), 1);
    // The field is a size less 8; with a size of 0 the unsigned subtraction wraps to 0xFFFFFFF8.
    EXPECT_EQ(le32(&sink.file[4]), 0xFFFFFFF8u);
    std::vector<uint8_t> a(64, 1), b(48, 2);
    FW_FRAME_INFO f = frame(2, 0, 16, a);
    f.sample_rate = 8000;
    f.channels = 1;
    f.bits_per_sample = 16;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    // Without a tailer the header already describes the first frame.
    EXPECT_EQ(le32(&sink.file[24]), 8000u);
    // Rate, channels and encode type all change here, so the checks after the tailer can tell the
    // last frame's values from the first's.
    FW_FRAME_INFO g = frame(2, 0, 26, b);
    g.sample_rate = 44100;
    g.channels = 2;
    g.bits_per_sample = 16;
    ASSERT_EQ(FW_InputFrame(h, &g), 0);
    ASSERT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
    const uint8_t* hd = sink.file.data();
    EXPECT_EQ(std::memcmp(hd, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(hd + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(hd + 16), 16u);
    EXPECT_EQ(le16(hd + 20), 0xFF);
    EXPECT_EQ(le16(hd + 22), 2);
    EXPECT_EQ(le32(hd + 24), 44100u);
    EXPECT_EQ(le32(hd + 28), 2u * 44100u * 16u / 8u);
    EXPECT_EQ(le16(hd + 32), 2 * 768);
    EXPECT_EQ(le16(hd + 34), 16);
    // The data size counts both frames, 64 + 48, though the format fields keep only the last one's
    // values.
    EXPECT_EQ(le32(hd + 40), 112u);
    EXPECT_EQ(sink.file.size(), 44u + 112u);
}

TEST(WavMuxer, RefusesWhatItCannotWrite) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_WAV, &p);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> bytes(10, 0);
    FW_FRAME_INFO pcm = frame(2, 0, 16, bytes);
    EXPECT_EQ(FW_InputFrame(h, &pcm), 3) << "a frame before the header";
    EXPECT_EQ(FW_CreateTailer(h, 0), 3) << "a tailer before the header";
    ASSERT_EQ(FW_CreateHeader(h, nullptr), 0);
    struct Case {
        int type, encode;
        uint32_t size;
        int expect;
    } cases[] = {
        {1, 4, 10, 5}, {2, 25, 10, 5}, {2, 31, 10, 3}, {2, 16, 0, 3}, {3, 16, 10, 5}, {2, 22, 10, 0}, {2, 7, 10, 0},
    };
    // The handle is shared by all cases, so accepted frames add up: only the last two return 0,
    // and the refused ones must neither append bytes nor stop later frames.
    for (const Case& c : cases) {
        FW_FRAME_INFO f = frame(c.type, 0, c.encode, bytes);
        f.frame_size = c.size;
        EXPECT_EQ(FW_InputFrame(h, &f), c.expect) << c.type << "/" << c.encode;
    }
    FW_FRAME_INFO none = frame(2, 0, 16, bytes);
    none.frame_pointer = nullptr;
    EXPECT_EQ(FW_InputFrame(h, &none), 3);
    ASSERT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
    // 8-bit PCM is written too, as unsigned 8-bit samples.
    EXPECT_EQ(sink.file.size(), 44u + 20u);
    // These values come from the last accepted frame, encode 7; the null-pointer frame refused
    // after it must leave them alone.
    EXPECT_EQ(le16(&sink.file[34]), 8);
    EXPECT_EQ(le16(&sink.file[20]), 1);
}

TEST(WavMuxer, CapacityLists) {
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_WAV, nullptr);
    ASSERT_NE(h, nullptr);
    const FW_CAPACITY_ENTRY* list = nullptr;
    // Starting at -1 shows that the call itself stores the 0 for an empty list.
    int32_t count = -1;
    EXPECT_EQ(FW_GetPacketCapacity(h, 0, &list, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(FW_GetPacketCapacity(h, 1, &list, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(list[0].encode_type, 14u);
    EXPECT_EQ(list[1].encode_type, 16u);
    EXPECT_EQ(list[2].encode_type, 31u);
    EXPECT_EQ(list[3].encode_type, 33u);
    LogCapture log;
    EXPECT_EQ(FW_GetPacketCapacity(h, 2, &list, &count), 3);
    EXPECT_EQ(log.count("Unknow capacity type."), 1);
    FW_DestroyHandle(h);
}
}  // namespace WavMuxerTest_cpp
