// Stream handling of the adapter and the core's frame syntax, on short lame streams and on
// frames built or patched by hand.
#include "Mp3Decoder.h"
#include "Mp3TestUtil.h"

#include <memory>

// This file's own names, apart from the other test sources built with it.
namespace Mp3StreamTest_cpp {
using namespace mp3test;
namespace {

// Frames of a stream without tags, by the lengths their headers give.
std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& s)
{
    // Layer III bit rates in kbit/s by the header's rate index: the first row for MPEG-1, the
    // second for MPEG-2 and 2.5.
    static const int kRates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const int kHz[3] = {44100, 48000, 32000};
    std::vector<std::vector<uint8_t>> frames;
    size_t p = 0;
    while (p + 4 <= s.size() && s[p] == 0xFF) {
        const bool mpeg1 = (s[p + 1] & 0x18) == 0x18;
        const int version = mpeg1 ? 0 : (s[p + 1] & 0x18) == 0x10 ? 1 : 2;
        // Each version step halves the rate, so version serves as the shift: 44100, 22050, 11025.
        const int hz = kHz[(s[p + 2] >> 2) & 3] >> version;
        const int kbps = kRates[mpeg1 ? 0 : 1][s[p + 2] >> 4];
        // The division truncates and the padding bit adds one byte. At 128 kbit/s and 44.1 kHz,
        // 144 * 128000 / 44100 gives 417, or 418 with padding.
        const size_t len = size_t((mpeg1 ? 144 : 72) * kbps * 1000 / hz + ((s[p + 2] >> 1) & 1));
        // An incomplete last frame is dropped.
        if (p + len > s.size()) break;
        frames.emplace_back(s.begin() + long(p), s.begin() + long(p + len));
        p += len;
    }
    return frames;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads the nine bits that follow a four-byte header, so the frame must carry no CRC. Bytes 0x12
// 0x80 give 36 | 1 = 37.
int MainDataBegin(const std::vector<uint8_t>& frame) { return frame[4] << 1 | frame[5] >> 7; }

// Frees the core even when a failed ASSERT leaves the test early.
struct DecoderDeleter {
    void operator()(MP3_DECODER* d) const { Mp3DecoderFree(d); }
};
using Core = std::unique_ptr<MP3_DECODER, DecoderDeleter>;

class Mp3Stream : public ::testing::Test {
protected:
    static std::vector<uint8_t> stereo, mono22;
    static void SetUpTestSuite()
    {
        const std::string src = Work("short.wav");
        ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*523*t)|0.3*sin(2*PI*330*t)':"
                          "s=44100:d=1\" " + src));
        // With -t the first frame is audio rather than an info frame; the tests below decode frame
        // 0 and count PCM per frame on that basis.
        ASSERT_TRUE(Shell("lame --quiet -t -b 128 -m j " + src + " " + Work("short.mp3")));
        ASSERT_TRUE(Shell("lame --quiet -t --resample 22.05 -m m -b 32 " + src + " " + Work("short22.mp3")));
        stereo = ReadFile(Work("short.mp3"));
        mono22 = ReadFile(Work("short22.mp3"));
        ASSERT_GT(SplitFrames(stereo).size(), 30u);
        ASSERT_GT(SplitFrames(mono22).size(), 30u);
    }
};
std::vector<uint8_t> Mp3Stream::stereo, Mp3Stream::mono22;

TEST_F(Mp3Stream, ArgumentErrors)
{
    void* h = nullptr;
    ASSERT_EQ(MP3DecOpen(&h), 0);
    uint8_t pcm[16];
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = pcm;
    out.nBufSize = sizeof(pcm);
    const uint8_t byte = 0xFF;
    EXPECT_EQ(MP3DecDecode(nullptr, &byte, 1, &out), -2);
    EXPECT_EQ(MP3DecDecode(h, nullptr, 1, &out), -2);
    EXPECT_EQ(MP3DecDecode(h, &byte, 1, nullptr), -2);
    // A marker: it must survive the next call, which shows that a bad length is refused before the
    // output fields are reset.
    out.nPcmBytes = 77;
    EXPECT_EQ(MP3DecDecode(h, &byte, 0, &out), -3);
    EXPECT_EQ(out.nPcmBytes, 77);
    EXPECT_EQ(MP3DecClose(nullptr), -2);
    EXPECT_EQ(MP3DecClose(h), 0);
}

TEST_F(Mp3Stream, FirstFrameAloneAndSplit)
{
    const auto frames = SplitFrames(stereo);
    ASSERT_EQ(frames[0].size(), 417u);
    // A first frame that refers to no earlier main data can be decoded by itself.
    ASSERT_EQ(MainDataBegin(frames[0]), 0);
    const Decoded whole = Decode(frames[0], 0);
    // 1152 samples * 2 channels * 2 bytes.
    EXPECT_EQ(whole.pcm.size() * 2, 4608u);
    EXPECT_EQ(whole.sampleRate, 44100);
    EXPECT_EQ(whole.bits, 16);
    EXPECT_EQ(whole.bytesPerSample, 4);
    EXPECT_EQ(whole.channels, 2);

    void* h = nullptr;
    ASSERT_EQ(MP3DecOpen(&h), 0);
    std::vector<uint8_t> buf(8192);
    AUDIO_DEC_OUTPUT out{};
    out.pPcm = buf.data();
    out.nBufSize = int(buf.size());
    // Five bytes are the header and one byte of side information: they are taken, but no PCM and
    // no format come out yet.
    ASSERT_EQ(MP3DecDecode(h, frames[0].data(), 5, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 0);
    EXPECT_EQ(out.nSampleRate, 0);
    ASSERT_EQ(MP3DecDecode(h, frames[0].data() + 5, 412, &out), 0);
    EXPECT_EQ(out.nPcmBytes, 4608);
    // Counts this call's bytes only, not the five staged by the call before.
    EXPECT_EQ(out.nUsed, 412);
    EXPECT_EQ(std::vector<int16_t>(reinterpret_cast<int16_t*>(buf.data()), reinterpret_cast<int16_t*>(buf.data()) + 2304),
              whole.pcm);
    MP3DecClose(h);
}

TEST_F(Mp3Stream, TagsAndJunkAreSkipped)
{
    const auto frames = SplitFrames(stereo);
    const std::vector<int16_t> plain = Decode(stereo, 0).pcm;
    ASSERT_EQ(plain.size(), frames.size() * 2304);
    // The size field holds seven bits per byte: 0x07 * 128 + 0x68 = 896 + 104 = 1000, not counting
    // the ten header bytes, hence the resize to 1010.
    std::vector<uint8_t> id3v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x07, 0x68};  // size 1000
    id3v2.resize(1010, 0xFF);  // tag body that looks like frame headers
    // Flag 0x10 announces a ten-byte footer that the size leaves out: 10 + 20 + 10 = 40 bytes.
    std::vector<uint8_t> id3v2Footer = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20};
    id3v2Footer.resize(40, 0xFF);
    std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0xFF);
    const std::vector<uint8_t> zeros(10, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"ID3v2 of 1000 bytes", Join({id3v2, stereo})},
        {"ID3v2 with footer", Join({id3v2Footer, stereo})},
        {"ID3v1 between and after frames",
         Join({Join({frames.begin(), frames.begin() + 10}), id3v1, Join({frames.begin() + 10, frames.end()}), id3v1})},
        {"ten zero bytes first", Join({zeros, stereo})},
    };
    for (const Case& c : cases) {
        // Equality with the untagged stream also shows that a tag between frames leaves the
        // decoder's state alone, as later frames build on the reservoir and overlap of earlier
        // ones.
        EXPECT_EQ(Decode(c.stream, 0).pcm, plain) << c.name;
        // Pieces of at most 7 bytes cut the ten-byte tag header, so recognising a tag has to work
        // across calls.
        EXPECT_EQ(Decode(c.stream, 7).pcm, plain) << c.name << " in pieces";
    }
}

TEST_F(Mp3Stream, StreamsThatGiveNoPcm)
{
    const std::string src = Work("short.wav");
    ASSERT_TRUE(Shell("lame --quiet -t --freeformat -b 200 " + src + " " + Work("free.mp3")));
    ASSERT_TRUE(Shell("ffmpeg -y -v error -i " + src + " -c:a mp2 -b:a 128k -f mp2 " + Work("layer2.mp2")));
    const std::vector<uint8_t> free = ReadFile(Work("free.mp3"));
    ASSERT_GT(free.size(), 10000u);
    // Rate index 0 confirms that the encoder really wrote free format; otherwise the empty result
    // below would test something else.
    ASSERT_EQ(free[2] >> 4, 0) << "not free format";
    EXPECT_TRUE(Decode(free, 0).pcm.empty());
    EXPECT_TRUE(Decode(ReadFile(Work("layer2.mp2")), 0).pcm.empty());
    // Headers the adapter takes as junk: version bits 01, rate index 0 and 15, sampling index 3.
    for (const std::vector<uint8_t>& h : {std::vector<uint8_t>{0xFF, 0xEB, 0x90, 0x44}, {0xFF, 0xFB, 0x00, 0x44},
                                         {0xFF, 0xFB, 0xF0, 0x44}, {0xFF, 0xFB, 0x9C, 0x44}}) {
        std::vector<uint8_t> s = h;
        // 600 bytes exceed the 417 of a frame at 128 kbit/s and 44.1 kHz, so a lack of input
        // cannot be what keeps the output empty.
        s.resize(600, 0);
        EXPECT_TRUE(Decode(s, 0).pcm.empty()) << int(h[1]) << " " << int(h[2]);
    }
}

TEST(Mp3Syntax, HeaderAndSideInfo)
{
    Core d(Mp3DecoderCreate());
    ASSERT_TRUE(d);
    struct Case {
        uint8_t b[4];
        int length, version, channels, rate, sideBytes;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x44}, 4, 0, 2, 44100, 32},  // MPEG-1 128k joint stereo
        {{0xFF, 0xFA, 0x90, 0xC4}, 6, 0, 1, 44100, 17},  // CRC, single channel
        {{0xFF, 0xEB, 0x90, 0x44}, 4, 0, 2, 44100, 32},  // version bits 01 taken as MPEG-1
        {{0xFF, 0xF3, 0x86, 0x44}, 4, 1, 2, 24000, 17},  // MPEG-2 64k 24 kHz, padding
        {{0xFF, 0xF3, 0x86, 0xC4}, 4, 1, 1, 24000, 9},
        {{0xFF, 0xE3, 0x48, 0x00}, 4, 2, 2, 8000, 17},   // MPEG-2.5
    };
    for (const Case& c : cases) {
        // The two extra bytes stand where a CRC would be; only the header with the protection bit
        // clear takes them and returns 6.
        uint8_t bytes[6] = {c.b[0], c.b[1], c.b[2], c.b[3], 0x12, 0x34};
        EXPECT_EQ(Mp3ParseHeader(d.get(), bytes), c.length);
        EXPECT_EQ(d->version, c.version);
        EXPECT_EQ(d->channels, c.channels);
        EXPECT_EQ(d->sampleRate, c.rate);
        uint8_t side[32] = {};
        // The side information's size follows from the version and channel count that the header
        // call just stored, so the order of the two calls matters.
        EXPECT_EQ(Mp3ParseSideInfo(d.get(), side), c.sideBytes);
    }
    // MPEG-2 64 kbit/s at 24 kHz with padding: a 193-byte frame.
    const uint8_t mpeg2[4] = {0xFF, 0xF3, 0x86, 0xC4};
    Mp3ParseHeader(d.get(), mpeg2);
    // 72 * 64000 / 24000 = 192, plus the padding byte, makes 193. What remains after header and
    // side information, 180 bytes, is main data.
    EXPECT_EQ(d->slots, 193 - 4 - 9);
    MP3_FRAME_INFO info;
    Mp3FrameInfo(d.get(), &info);
    EXPECT_EQ(info.outputSamps, 576);
    // Refused: layer bits 00, bit-rate index 15, sampling index 3, no sync.
    for (const auto& b : {std::vector<uint8_t>{0xFF, 0xF9, 0x90, 0x44}, {0xFF, 0xFB, 0xF0, 0x44},
                          {0xFF, 0xFB, 0x9C, 0x44}, {0xFE, 0xFB, 0x90, 0x44}, {0xFF, 0xCB, 0x90, 0x44}})
        EXPECT_EQ(Mp3ParseHeader(d.get(), b.data()), -1) << int(b[1]) << " " << int(b[2]);
    // Layer II: no frame information.
    const uint8_t layer2[4] = {0xFF, 0xFD, 0x90, 0x44};
    EXPECT_EQ(Mp3ParseHeader(d.get(), layer2), 4);
    Mp3FrameInfo(d.get(), &info);
    // The structure still holds 576 from the call above, so a zero here shows that it is cleared
    // and not merely left alone.
    EXPECT_EQ(info.outputSamps, 0);
    EXPECT_EQ(info.layer, 0);
}

// Side information with every bit set: window switching with block type 3, big_values 511.
TEST(Mp3Syntax, SideInfoLimits)
{
    Core d(Mp3DecoderCreate());
    const uint8_t mono[4] = {0xFF, 0xFB, 0x90, 0xC4};
    Mp3ParseHeader(d.get(), mono);
    uint8_t side[17];
    std::memset(side, 0xFF, sizeof(side));
    ASSERT_EQ(Mp3ParseSideInfo(d.get(), side), 17);
    // The field counts pairs, so 288 is the most that fits the 576 lines of a granule; 511 would
    // stand for 1022.
    EXPECT_EQ(d->side.gr[0][0].bigValues, 288);
    EXPECT_EQ(d->side.gr[0][0].blockType, 3);
    // Window switching with block type 0 is not allowed: the granule decodes to silence.
    std::memset(side, 0, sizeof(side));
    int pos = 0;
    // Writes a field with its highest bit first at the running bit position. It only sets bits, so
    // the buffer has to be zeroed beforehand.
    auto put = [&](int bits, int value) {
        for (int i = bits - 1; i >= 0; --i, ++pos)
            if ((value >> i) & 1) side[pos >> 3] |= uint8_t(0x80 >> (pos & 7));
    };
    // For MPEG-1 mono these are 9 + 5 + 4 bits.
    put(18, 0);          // main_data_begin, private bits, scfsi
    put(12, 1000);       // part2_3_length
    put(9, 100);         // big_values
    put(8, 150);         // global_gain
    put(4, 9);           // scalefac_compress
    put(1, 1), put(2, 0);  // window switching, block type 0
    Mp3ParseSideInfo(d.get(), side);
    const Mp3Granule& g = d->side.gr[0][0];
    EXPECT_EQ(g.windowSwitching, 1);
    EXPECT_EQ(g.blockType, 0);
    // The fields checked from here on were written as 100, 1000 and 9, so their zeros come from
    // the parser's refusal and not from the input.
    EXPECT_EQ(g.bigValues, 0);
    EXPECT_EQ(g.part23Length, 0);
    EXPECT_EQ(g.scalefacCompress, 0);
}

// Region counts past the band table and big_values at the limit on random Huffman bits: the
// decoding stays inside the granule's 576 values.
TEST(Mp3Syntax, RegionsBoundedByBandTables)
{
    Core d(Mp3DecoderCreate());
    const uint8_t mono[4] = {0xFF, 0xFB, 0x90, 0xC4};
    Mp3ParseHeader(d.get(), mono);
    uint32_t seed = 1;
    std::vector<uint8_t> data(kMp3MainDataBytes + 8);
    for (int round = 0; round < 200; ++round) {
        // A fixed seed makes each run see the same bytes, so a failure can be repeated.
        for (auto& b : data) b = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
        Mp3Granule& g = d->side.gr[0][0];
        // Starts each round from an empty granule, so nothing carries over from the last one.
        g = Mp3Granule{};
        g.bigValues = 288;
        // The largest values of the 4-bit and 3-bit fields: 15 + 1 + 7 + 1 = 24 bands, more than
        // the 22 of a long block.
        g.region0Count = 15;
        g.region1Count = 7;
        g.tableSelect[0] = 1 + round % 31, g.tableSelect[1] = 24 + round % 8, g.tableSelect[2] = 15;
        // Odd rounds use short blocks, which take their region bounds from other bands than long
        // ones.
        g.windowSwitching = round & 1;
        g.blockType = round & 1 ? 2 : 0;
        int bit = 0;
        const int r = Mp3ParseHuffman(d.get(), data.data(), &bit, 4000, 0, 0);
        // Random bits may overrun the 4000 allowed, so -1 is accepted; success returns the length
        // in bytes, 4000 / 8 = 500.
        EXPECT_TRUE(r == -1 || (r == 500 && d->nonzero[0] <= 576)) << r;
    }
}

// The reservoir: a first frame whose main data starts earlier gives -2 and keeps its bytes;
// the next frame decodes from them. A malformed header leaves the reservoir alone.
TEST_F(Mp3Stream, ReservoirAcrossFrames)
{
    const auto frames = SplitFrames(mono22);
    size_t k = 1;
    while (k + 1 < frames.size() && !(MainDataBegin(frames[k]) > 0 && MainDataBegin(frames[k + 1]) <= int(frames[k].size()) - 4 - 9 &&
                                       MainDataBegin(frames[k + 1]) > 0))
        ++k;
    // Without this check a search that found no suitable pair would read past the last frame
    // below.
    ASSERT_LT(k + 1, frames.size());
    Core d(Mp3DecoderCreate());
    std::vector<int16_t> pcm(2304);
    const uint8_t* p = frames[k].data();
    int n = int(frames[k].size());
    EXPECT_EQ(Mp3FrameDecode(d.get(), &p, &n, pcm.data(), 0), -2);
    // The frame counts as consumed although it gave no PCM, so a caller moves on to the next one.
    EXPECT_EQ(n, 0);
    const int held = d->mainDataBytes;
    uint8_t bad[40] = {0xFF, 0xF1, 0x90, 0x44};  // layer bits 00
    // The decoder moves the pointer and count it is given, so both are set anew before each call.
    p = bad;
    n = sizeof(bad);
    EXPECT_EQ(Mp3FrameDecode(d.get(), &p, &n, pcm.data(), 0), -6);
    EXPECT_EQ(d->mainDataBytes, held);
    p = frames[k + 1].data();
    n = int(frames[k + 1].size());
    // Succeeds only because the refused frame's main data was kept; the decoder has seen no other
    // valid frame.
    EXPECT_EQ(Mp3FrameDecode(d.get(), &p, &n, pcm.data(), 0), 0);
    MP3_FRAME_INFO info;
    Mp3FrameInfo(d.get(), &info);
    EXPECT_EQ(info.outputSamps, 576);
    EXPECT_EQ(info.samprate, 22050);
}

// Free format: measured up to the next matching header; -3 without one; main data that
// would pass the reservoir buffer is refused rather than copied.
TEST(Mp3Syntax, FreeFormatFrames)
{
    const uint8_t header[4] = {0xFF, 0xFB, 0x00, 0xC4};  // MPEG-1 mono, free format
    // Builds a frame with the wanted number of main data bytes, followed by a second header that
    // marks where the first frame ends, and 217 zero bytes.
    auto frame = [&](int mainBytes) {
        std::vector<uint8_t> f(header, header + 4);
        f.resize(4 + 17 + size_t(mainBytes), 0);  // zero side info: main_data_begin 0, empty granules
        f.insert(f.end(), header, header + 4);
        f.resize(f.size() + 17 + 200, 0);
        return f;
    };
    std::vector<int16_t> pcm(2304);
    {
        Core d(Mp3DecoderCreate());
        std::vector<uint8_t> f = frame(300);
        const uint8_t* p = f.data();
        int n = int(f.size());
        EXPECT_EQ(Mp3FrameDecode(d.get(), &p, &n, pcm.data(), 0), 0);
        EXPECT_EQ(d->freeSlots, 300);
        // Derived from the measured length: 321 bytes * 44100 * 8 / 1152 = 98306 bit/s.
        EXPECT_EQ(d->bitrate, (300 + 4 + 17) * 44100 * 8 / 1152);
        // Only the first frame is consumed; the 221 bytes from the second header on stay with the
        // caller.
        EXPECT_EQ(n, int(f.size()) - 4 - 17 - 300);
    }
    {
        Core d(Mp3DecoderCreate());
        std::vector<uint8_t> f = frame(300);
        // Cuts the buffer right before the second header, leaving no end to measure to.
        f.resize(4 + 17 + 300);
        const uint8_t* p = f.data();
        int n = int(f.size());
        EXPECT_EQ(Mp3FrameDecode(d.get(), &p, &n, pcm.data(), 0), -3);
    }
    {
        Core d(Mp3DecoderCreate());
        std::vector<uint8_t> f = frame(2500);
        const uint8_t* p = f.data();
        int n = int(f.size());
        EXPECT_EQ(Mp3FrameDecode(d.get(), &p, &n, pcm.data(), 0), -1);
        // The refusal comes before anything is stored, so the reservoir stays empty.
        EXPECT_EQ(d->mainDataBytes, 0);
    }
}

}  // namespace
}  // namespace Mp3StreamTest_cpp
