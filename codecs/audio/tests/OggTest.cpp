#include "AudioTestUtil.h"
#include "vorbisdec.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cmath>
#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace OggTest_cpp {
using namespace audiotest;
namespace {

// oggenc's stream of a stereo sweep and oggdec's 16-bit decoding of it, made once.
struct OggFixture {
    std::vector<uint8_t> pages;
    std::vector<uint8_t> prefixed;  // the same packets, each after a 2-byte length
    std::vector<int16_t> reference;
};

const OggFixture& Fixture()
{
    static const OggFixture f = [] {
        OggFixture x;
        const std::string wav = Work("ogg_src.wav"), ogg = Work("ogg_src.ogg"), ref = Work("ogg_ref.raw");
        EXPECT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 200-3000 sine 440 vol 0.6"));
        EXPECT_TRUE(Shell("oggenc -Q -q 4 -o " + ogg + " " + wav));
        EXPECT_TRUE(Shell("oggdec -Q -b 16 -R -o " + ref + " " + ogg));
        x.pages = ReadFile(ogg);
        x.reference = AsSamples(ReadFile(ref));
        ogg_sync_state sync;
        ogg_stream_state stream;
        ogg_sync_init(&sync);
        char* buf = ogg_sync_buffer(&sync, long(x.pages.size()));
        std::memcpy(buf, x.pages.data(), x.pages.size());
        ogg_sync_wrote(&sync, long(x.pages.size()));
        ogg_page page;
        bool started = false;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page)), started = true;
            ogg_stream_pagein(&stream, &page);
            ogg_packet op;
            while (ogg_stream_packetout(&stream, &op) == 1) {
                x.prefixed.push_back(uint8_t(op.bytes));
                x.prefixed.push_back(uint8_t(op.bytes >> 8));
                x.prefixed.insert(x.prefixed.end(), op.packet, op.packet + op.bytes);
            }
        }
        ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
        return x;
    }();
    return f;
}

// Decodes in pieces cycling through `pieces`, with `capacity` bytes of output per call
// (empty calls are not possible: what is held back comes out with the next piece).
std::vector<int16_t> Decode(const std::vector<uint8_t>& data, std::vector<size_t> pieces, int capacity, int* channels)
{
    void* h = nullptr;
    EXPECT_EQ(vorbisDecOpen(&h), 0);
    std::vector<int16_t> all;
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    size_t pos = 0;
    for (size_t k = 0; pos < data.size() || k < 100000; ++k) {
        const size_t n = std::min(pieces[k % pieces.size()], data.size() - pos);
        AUDIO_DEC_OUTPUT o{};
        o.pPcm = out.data();
        o.nBufSize = capacity;
        const uint8_t pad = 0;
        // After the end, single bytes of a length-prefix of 0 never complete anything in
        // pages mode; they only let held-back PCM out.
        if (n == 0) {
            if (vorbisDecDecode(h, &pad, 1, &o) != 0 && o.nPcmBytes == 0) break;
            if (o.nPcmBytes == 0) break;
        } else {
            vorbisDecDecode(h, data.data() + pos, int(n), &o);
        }
        EXPECT_LE(o.nPcmBytes, capacity);
        *channels = o.nChannels;
        all.insert(all.end(), reinterpret_cast<int16_t*>(out.data()), reinterpret_cast<int16_t*>(out.data()) + o.nPcmBytes / 2);
        pos += n;
    }
    vorbisDecClose(h);
    return all;
}

double Snr(const std::vector<int16_t>& got, const std::vector<int16_t>& ref)
{
    double s = 0, e = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        s += double(ref[i]) * ref[i];
        e += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
    }
    return 10 * std::log10(s / std::max(e, 1.0));
}

}  // namespace

// Pages and length-prefixed packets, in pieces of several sizes and with a small output:
// the PCM is oggdec's within 60 dB.
TEST(OggDecoder, PagesAndPacketsDecodeAsOggdec)
{
    const OggFixture& f = Fixture();
    ASSERT_GT(f.reference.size(), 44100u * 2 * 2);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* data;
        std::vector<size_t> pieces;
        int capacity;
    } cases[] = {
        {"pages whole", &f.pages, {1 << 24}, 1 << 24},
        {"pages cut", &f.pages, {10, 333, 64, 4097}, 1 << 20},
        {"packets cut", &f.prefixed, {10, 1, 500}, 1 << 20},
        {"pages small output", &f.pages, {200}, 4096},
    };
    for (const Case& c : cases) {
        int channels = 0;
        const std::vector<int16_t> got = Decode(*c.data, c.pieces, c.capacity, &channels);
        EXPECT_EQ(channels, 2) << c.name;
        ASSERT_GE(got.size(), f.reference.size()) << c.name;
        EXPECT_GE(Snr(got, f.reference), 60.0) << c.name;
    }
}

TEST(OggDecoder, RefusalsAndHeaders)
{
    void* h = nullptr;
    EXPECT_EQ(vorbisDecOpen(nullptr), -2);
    ASSERT_EQ(vorbisDecOpen(&h), 0);
    std::vector<uint8_t> out(4096);
    AUDIO_DEC_OUTPUT o{};
    o.pPcm = out.data();
    o.nBufSize = 4096;
    const uint8_t junk[80] = {'O', 'g', 'g', 'S'};
    EXPECT_EQ(vorbisDecDecode(h, junk, 0, &o), -3);
    EXPECT_EQ(vorbisDecDecode(nullptr, junk, 4, &o), -2);
    EXPECT_EQ(vorbisDecDecode(h, junk, 80, &o), -4); // no whole page yet
    EXPECT_EQ(o.nBitsPerSample, 16);
    EXPECT_EQ(o.nBytesPerSample, 2);
    EXPECT_EQ(vorbisDecClose(h), 0);
    EXPECT_EQ(vorbisDecClose(nullptr), -2);
    // A length-prefixed packet that is no Vorbis header.
    ASSERT_EQ(vorbisDecOpen(&h), 0);
    const uint8_t bad[8] = {6, 0, 1, 'x', 'y', 'z', 'w', 'v'};
    EXPECT_EQ(vorbisDecDecode(h, bad, 8, &o), -7);
    vorbisDecClose(h);
}
}  // namespace OggTest_cpp
