// Ogg Vorbis setup headers: the corrupt setup that made the integer decoder fault, through
// the decode front; a small valid setup that Tremor itself accepts, and one fault at a time
// in it refused by the check; streams of two encoders still decode as oggdec does.
#include "AudioDecode/CAudioDecode.h"
#include "AudioTestUtil.h"
#include "Common/FrameTypes.h"
#include "PcmCompare.h"
#include "VorbisSetupCheck.h"
#include "vorbisdec.h"

#include <gtest/gtest.h>
#include <tremor/ivorbiscodec.h>

#include <cstring>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace VorbisSetupTest_cpp {
namespace {

using namespace audiotest;

// Least significant bit first, as Vorbis packs its headers.
class BitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++m_bits) {
            if (m_bits % 8 == 0) bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << (m_bits % 8));
        }
    }
    std::vector<uint8_t> bytes;

private:
    size_t m_bits = 0;
};

// One book (used by the floor and the residue), one floor 1, one residue, one mapping,
// one mode; each field a knob for one fault.
struct SetupFields {
    uint32_t dims = 1;
    std::vector<uint32_t> lengths{1, 1};
    uint32_t lookup = 1;
    uint32_t timeValue = 0;
    uint32_t floorType = 1;
    uint32_t floorX = 128;
    uint32_t residueBegin = 0;
    uint32_t residueEnd = 64;
    uint32_t classifications = 2;
    uint32_t classbook = 0;
    uint32_t residueBook = 0;
    bool coupling = false;
    uint32_t mappingFloor = 0;
    uint32_t modeMapping = 0;
    uint32_t framing = 1;
    size_t cut = 0;  // bytes dropped from the end
};

std::vector<uint8_t> Build(const SetupFields& s)
{
    BitWriter w;
    w.Put(5, 8);
    for (char c : std::string("vorbis")) w.Put(uint8_t(c), 8);
    w.Put(0, 8);  // one book
    w.Put(0x564342, 24);
    w.Put(s.dims, 16);
    w.Put(uint32_t(s.lengths.size()), 24);
    w.Put(0, 1);  // not ordered
    w.Put(0, 1);  // not sparse
    for (uint32_t l : s.lengths) w.Put(l - 1, 5);
    w.Put(s.lookup, 4);
    if (s.lookup == 1 || s.lookup == 2) {
        w.Put(0, 32);
        w.Put(0x60100000, 32);  // delta 1.0
        w.Put(0, 4);            // one bit per value
        w.Put(0, 1);
        // One dimension: as many values as entries either way.
        for (size_t i = 0; i < s.lengths.size(); ++i) w.Put(uint32_t(i & 1), 1);
    }
    w.Put(0, 6);  // one time value
    w.Put(s.timeValue, 16);
    w.Put(0, 6);  // one floor
    w.Put(s.floorType, 16);
    w.Put(1, 5);  // one partition of class 0
    w.Put(0, 4);
    w.Put(0, 3);  // class 0: one dimension, no subclasses, book 0
    w.Put(0, 2);
    w.Put(1, 8);
    w.Put(0, 2);  // multiplier 1
    w.Put(8, 4);  // range 256
    w.Put(s.floorX, 8);
    w.Put(0, 6);  // one residue
    w.Put(0, 16);
    w.Put(s.residueBegin, 24);
    w.Put(s.residueEnd, 24);
    w.Put(31, 24);
    w.Put(s.classifications - 1, 6);
    w.Put(s.classbook, 8);
    for (uint32_t c = 0; c < s.classifications; ++c) {
        w.Put(c == 1 ? 1 : 0, 3);  // class 1 codes its first pass
        w.Put(0, 1);
    }
    w.Put(s.residueBook, 8);
    w.Put(0, 6);  // one mapping
    w.Put(0, 16);
    w.Put(0, 1);
    w.Put(s.coupling ? 1 : 0, 1);
    if (s.coupling) w.Put(0, 8);  // one step; a mono stream has no channel bits: 0 and 0
    w.Put(0, 2);
    w.Put(0, 8);
    w.Put(s.mappingFloor, 8);
    w.Put(0, 8);
    w.Put(0, 6);  // one mode
    w.Put(0, 1);
    w.Put(0, 16);
    w.Put(0, 16);
    w.Put(s.modeMapping, 8);
    w.Put(s.framing, 1);
    std::vector<uint8_t> b = w.bytes;
    b.resize(b.size() - s.cut);
    return b;
}

// 8000 Hz mono, blocks of 256 and 2048.
const std::vector<uint8_t> kIdent = {1, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1, 0x40, 0x1F, 0, 0,
                                     0, 0, 0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0xB8, 1};
const std::vector<uint8_t> kComment = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(VorbisSetup, ValidSetupPassesAndTremorAgrees)
{
    VorbisIdent ident;
    ASSERT_TRUE(VorbisParseIdent(kIdent.data(), kIdent.size(), &ident));
    EXPECT_EQ(ident.channels, 1);
    EXPECT_EQ(ident.blocksize1, 2048);
    const std::vector<uint8_t> setup = Build(SetupFields{});
    EXPECT_TRUE(VorbisSetupCheck(setup.data(), setup.size(), ident));

    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    int n = 0;
    for (const auto* p : {&kIdent, &kComment, &setup}) {
        ogg_packet op{};
        op.packet = const_cast<unsigned char*>(p->data());
        op.bytes = long(p->size());
        op.b_o_s = n == 0;
        op.packetno = n++;
        EXPECT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0) << "header " << n;
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

TEST(VorbisSetup, EachFaultIsRefused)
{
    VorbisIdent ident;
    ASSERT_TRUE(VorbisParseIdent(kIdent.data(), kIdent.size(), &ident));
    struct Row {
        const char* name;
        SetupFields setup;
    };
    auto with = [](auto change) {
        SetupFields s;
        change(s);
        return s;
    };
    const Row rows[] = {
        {"overfull tree", with([](SetupFields& s) { s.lengths = {1, 1, 1}; s.classifications = 3; })},
        {"underfull tree", with([](SetupFields& s) { s.lengths = {1, 2}; })},
        {"no dimensions", with([](SetupFields& s) { s.dims = 0; })},
        {"lookup type 3", with([](SetupFields& s) { s.lookup = 3; })},
        {"residue book without values", with([](SetupFields& s) { s.lookup = 0; })},
        {"time value", with([](SetupFields& s) { s.timeValue = 1; })},
        {"floor type 2", with([](SetupFields& s) { s.floorType = 2; })},
        {"floor points twice at 0", with([](SetupFields& s) { s.floorX = 0; })},
        {"residue past the block", with([](SetupFields& s) { s.residueEnd = 1025; })},
        {"residue begins after its end", with([](SetupFields& s) { s.residueBegin = 65; })},
        {"classbook spells other classes", with([](SetupFields& s) { s.classifications = 3; })},
        {"classbook out of range", with([](SetupFields& s) { s.classbook = 1; })},
        {"residue book out of range", with([](SetupFields& s) { s.residueBook = 1; })},
        {"coupling a channel with itself", with([](SetupFields& s) { s.coupling = true; })},
        {"mapping floor out of range", with([](SetupFields& s) { s.mappingFloor = 1; })},
        {"mode mapping out of range", with([](SetupFields& s) { s.modeMapping = 1; })},
        {"no framing bit", with([](SetupFields& s) { s.framing = 0; })},
        {"truncated", with([](SetupFields& s) { s.cut = 2; })},
    };
    for (const Row& r : rows) {
        const std::vector<uint8_t> setup = Build(r.setup);
        EXPECT_FALSE(VorbisSetupCheck(setup.data(), setup.size(), ident)) << r.name;
    }
    // Identification headers the setup limits cannot rest on.
    std::vector<uint8_t> id = kIdent;
    id[11] = 0;  // no channels
    EXPECT_FALSE(VorbisParseIdent(id.data(), id.size(), &ident));
    id = kIdent;
    id[28] = 0x8B;  // short blocks longer than long ones
    EXPECT_FALSE(VorbisParseIdent(id.data(), id.size(), &ident));
}

// The setup of this input has an overfull Huffman tree, which Tremor took before faulting
// on the audio packets after it: the front now gets clean failures and no PCM.
TEST(VorbisSetup, CorruptSetupThroughTheFrontFailsCleanly)
{
    const std::vector<uint8_t> file = ReadFile(std::string(OGG_CORPUS_DIR) + "/crash-setup-header");
    ASSERT_GT(file.size(), 100u);
    const std::vector<uint8_t> stream(file.begin() + 2, file.end());
    for (size_t piece : {size_t(1 + file[0] * 4), size_t(1), stream.size()}) {
        CAudioDecode front;
        for (size_t pos = 0; pos < stream.size(); pos += piece) {
            SF_FRAME_INFO f;
            std::memset(&f, 0, sizeof f);
            f.nFrameType = kFrameAudio;
            f.nEncodeType = AUDIO_OGG;
            f.pFrameBodyData = const_cast<uint8_t*>(stream.data() + pos);
            f.nFrameBodyLen = uint32_t(std::min(piece, stream.size() - pos));
            f.nSamplesPerSec = 8000;
            f.nBitsPerSample = 16;
            f.nChannels = 1;
            SF_AUDIO_PCM pcm{};
            EXPECT_EQ(front.Decode(&f, &pcm), -2);
        }
    }
    // The library names the refused setup.
    void* h = nullptr;
    ASSERT_EQ(vorbisDecOpen(&h), 0);
    std::vector<uint8_t> out(1 << 16);
    AUDIO_DEC_OUTPUT o{};
    o.pPcm = out.data();
    o.nBufSize = int(out.size());
    EXPECT_EQ(vorbisDecDecode(h, stream.data(), int(stream.size()), &o), -8);
    EXPECT_EQ(o.nPcmBytes, 0);
    vorbisDecClose(h);
}

// The check refuses no real stream: two encoders at several rates, qualities and channel
// counts decode through the front as oggdec decodes them.
TEST(VorbisSetup, EncodersStreamsStillDecodeAsOggdec)
{
    struct Row {
        const char* name;
        int rate, channels;
        std::string encode;  // {in} {out}
    } rows[] = {
        {"oggenc q-1 8k mono", 8000, 1, "oggenc -Q -q -1 -o {out} {in}"},
        {"oggenc q4 44k stereo", 44100, 2, "oggenc -Q -q 4 -o {out} {in}"},
        {"oggenc q10 48k stereo", 48000, 2, "oggenc -Q -q 10 -o {out} {in}"},
        {"oggenc q2 22k mono", 22050, 1, "oggenc -Q -q 2 -o {out} {in}"},
        {"ffmpeg vorbis 44k stereo", 44100, 2, "ffmpeg -y -v error -i {in} -c:a vorbis -strict -2 {out}"},
    };
    int k = 0;
    for (const Row& r : rows) {
        const std::string base = Work("vsetup_" + std::to_string(k++));
        const std::string wav = base + ".wav", ogg = base + ".ogg", ref = base + ".raw";
        ASSERT_TRUE(Shell("sox -n -r " + std::to_string(r.rate) + " -c " + std::to_string(r.channels) + " -b 16 " + wav +
                          " synth 1.5 sine 200-3000 sine 440 vol 0.6"));
        std::string cmd = r.encode;
        cmd.replace(cmd.find("{out}"), 5, ogg);
        cmd.replace(cmd.find("{in}"), 4, wav);
        ASSERT_TRUE(Shell(cmd)) << r.name;
        ASSERT_TRUE(Shell("oggdec -Q -b 16 -R -o " + ref + " " + ogg)) << r.name;
        const std::vector<uint8_t> bytes = ReadFile(ogg);
        const std::vector<int16_t> reference = AsSamples(ReadFile(ref));
        CAudioDecode front;
        std::vector<int16_t> got;
        for (size_t pos = 0; pos < bytes.size(); pos += 700) {
            SF_FRAME_INFO f;
            std::memset(&f, 0, sizeof f);
            f.nFrameType = kFrameAudio;
            f.nEncodeType = AUDIO_OGG;
            f.pFrameBodyData = const_cast<uint8_t*>(bytes.data() + pos);
            f.nFrameBodyLen = uint32_t(std::min<size_t>(700, bytes.size() - pos));
            f.nSamplesPerSec = uint32_t(r.rate);
            f.nBitsPerSample = 16;
            f.nChannels = uint8_t(r.channels);
            SF_AUDIO_PCM pcm{};
            if (front.Decode(&f, &pcm) == 0) {
                const int16_t* p = reinterpret_cast<const int16_t*>(pcm.pData);
                got.insert(got.end(), p, p + pcm.nDataLen / 2);
            }
        }
        ASSERT_GE(got.size(), reference.size()) << r.name;
        got.resize(reference.size());
        EXPECT_GE(pcmcmp::Compare(got, reference).snrDb, 60.0) << r.name;
    }
}

} // namespace
}  // namespace VorbisSetupTest_cpp
} // namespace klplay
