// The PES frame assembler and PES header helpers.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "StreamAnalzyer/PSVideoBuilder.h"

// This file's own names, apart from the other test sources built with it.
namespace PSVideoBuilderTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
using Bytes = std::vector<uint8_t>;

namespace {
// Writes one MPEG-2 picture with a stub slice, led by a sequence header and extension when
// withSequence is set. structure is 1 for a top field, 2 for a bottom field, 3 for a whole frame;
// codingType is 1 for I, 2 for P.
Bytes Mpeg2Field(bool withSequence, int structure, int codingType)
{
    BitWriter w;
    if (withSequence) {
        w.Put(0x1B3, 32);
        w.Put(720, 12);
        w.Put(576, 12);
        w.Put(2, 4);
        w.Put(3, 4);
        w.Put(0x3FFFF, 18);
        w.Put(1, 1);
        w.Put(100, 10);
        w.Put(0, 3);
        w.Put(0x1B5, 32);  // sequence extension
        w.Put(1, 4);
        w.Put(0x48, 8);
        w.Put(0, 1);
        w.Put(1, 2);
        w.Put(0, 4);
        w.Put(0, 29);
    }
    w.Put(0x100, 32);
    w.Put(0, 10);
    w.Put(static_cast<uint32_t>(codingType), 3);
    w.Put(0xFFFF, 16);
    w.Put(0, 3);
    w.Align();
    w.Put(0x1B5, 32);  // picture coding extension
    w.Put(8, 4);
    const uint32_t f = codingType == 1 ? 0xFFFF : 0x22FF;
    w.Put(f, 16);
    w.Put(0, 2);
    w.Put(static_cast<uint32_t>(structure), 2);
    w.Put(0, 14);
    // The extension fields come to 4 + 16 + 2 + 2 + 14 = 38 bits, so without padding to 40 the
    // slice start code would not be byte-aligned.
    w.Align();
    w.Put(0x101, 32);
    w.Put(0x1234, 16);
    return w.b;
}

// The payload points into b and copies nothing, so b must stay alive and unchanged while the
// result is in use.
FS_PES_PAYLOAD Packet(const Bytes& b, uint8_t flags = 0)
{
    FS_PES_PAYLOAD p;
    p.data = b.data();
    p.length = static_cast<int>(b.size());
    p.flags = flags;
    return p;
}
} // namespace

TEST(PSVideoBuilder, OneFramePerH264AccessUnit)
{
    const std::string path = Fixture("ps_src.264");
    ASSERT_FALSE(path.empty());
    const auto units = SplitAtDelimiters(ReadFile(path), false);
    const auto probe = ProbeFrames(path);
    ASSERT_EQ(units.size(), 6u);
    CPSVideoBuilder builder;
    CollectSink sink;
    builder.SetFrameSink(&sink);
    builder.SetEncodeType(4);
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(builder.InputData(Packet(units[i])), 0);
        EXPECT_EQ(sink.frames.size(), i);  // a frame comes out when the next one begins
    }
    // The last access unit has no successor to end it, so this call has to push out the sixth
    // frame.
    EXPECT_EQ(builder.BuildVideoFrame(), 0);
    ASSERT_EQ(sink.frames.size(), units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const auto& r = sink.frames[i].record;
        EXPECT_EQ(sink.frames[i].data, units[i]);
        EXPECT_EQ(r.streamtype, 11);
        EXPECT_EQ(r.encodetype, 4);
        EXPECT_EQ(r.frametype, 1);
        EXPECT_EQ(r.width, probe[i].width);
        EXPECT_EQ(r.height, probe[i].height);
        EXPECT_EQ(r.framesubtype, probe[i].pictType == "I" ? 0 : 1);
    }
}

TEST(PSVideoBuilder, FieldPairsBecomeOneFrame)
{
    const Bytes top = Mpeg2Field(true, 1, 1);
    const Bytes bottom = Mpeg2Field(false, 2, 2);
    // A picture with structure 3 cannot be the second field of a pair, so its arrival ends the
    // frame before it.
    const Bytes next = Mpeg2Field(false, 3, 2);
    CPSVideoBuilder builder;
    CollectSink sink;
    builder.SetFrameSink(&sink);
    builder.SetEncodeType(9);
    for (const Bytes* b : {&top, &bottom, &next}) EXPECT_EQ(builder.InputData(Packet(*b)), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    Bytes pair = top;
    pair.insert(pair.end(), bottom.begin(), bottom.end());
    EXPECT_EQ(sink.frames[0].data, pair);
    EXPECT_EQ(sink.frames[0].record.width, 720);
    EXPECT_EQ(sink.frames[0].record.height, 576);
    EXPECT_EQ(sink.frames[0].record.framesubtype, 0);
    EXPECT_EQ(sink.frames[0].record.valid, 0);
    builder.BuildVideoFrame();
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1].data, next);
}

// A lone field must not wait for its partner once a new parameter set arrives: the first SPS and
// slice come out as a frame without a BuildVideoFrame call.
TEST(PSVideoBuilder, ParameterSetAfterALoneField)
{
    // H.264: SPS without frame_mbs_only, one top field, then a new SPS.
    BitWriter sps;
    sps.Put(66, 8);
    sps.Put(0, 8);
    sps.Put(30, 8);
    sps.UE(0);
    // log2_max_frame_num_minus4 of 0 makes frame_num 4 bits wide, which the slice below has to
    // match.
    sps.UE(0);
    sps.UE(2);
    sps.UE(1);
    sps.Put(0, 1);
    sps.UE(10);
    sps.UE(4);
    sps.Put(0, 1);
    sps.Put(0, 1);
    sps.Put(1, 1);
    sps.Put(0, 1);
    sps.Put(0, 1);
    sps.Put(1, 1);
    sps.Align();
    BitWriter slice;
    slice.UE(0);
    slice.UE(7);
    slice.UE(0);
    slice.Put(0, 4);
    // field_pic_flag 1 and bottom_field_flag 0 make this a top field; both bits are present only
    // because the SPS has frame_mbs_only 0. The last 1 bit reads as idr_pic_id 0, which NAL type 5
    // requires.
    slice.Put(1, 1);
    slice.Put(0, 1);
    slice.Put(1, 1);
    slice.Align();
    Bytes first{0, 0, 0, 1, 0x67};
    first.insert(first.end(), sps.b.begin(), sps.b.end());
    const Bytes sliceHead{0, 0, 0, 1, 0x65};
    first.insert(first.end(), sliceHead.begin(), sliceHead.end());
    first.insert(first.end(), slice.b.begin(), slice.b.end());
    Bytes second{0, 0, 0, 1, 0x67};
    second.insert(second.end(), sps.b.begin(), sps.b.end());
    CPSVideoBuilder builder;
    CollectSink sink;
    builder.SetFrameSink(&sink);
    builder.SetEncodeType(4);
    builder.InputData(Packet(first));
    builder.InputData(Packet(second));
    ASSERT_EQ(sink.frames.size(), 1u);
    // The unpaired field is marked 11, where the complete pair in the test above gives 0.
    EXPECT_EQ(sink.frames[0].record.valid, 11);
    EXPECT_EQ(sink.frames[0].record.pictureflag, 1);
    EXPECT_EQ(sink.frames[0].data, first);
}

TEST(PSVideoBuilder, PrivateCodecFlags)
{
    const Bytes a{1, 2, 3}, b{4, 5};
    CPSVideoBuilder builder;
    CollectSink sink;
    builder.SetFrameSink(&sink);
    builder.SetEncodeType(40);
    // With this encode type the flags set the frame limits, not the bytes: 0x80 must be present,
    // 0x01 opens a frame and 0x02 closes it.
    builder.InputData(Packet(a, 0x81));
    EXPECT_TRUE(sink.frames.empty());
    builder.InputData(Packet(b, 0x82));
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(sink.frames[0].record.encodetype, 40);
    builder.InputData(Packet(a, 0x81));
    // With neither 0x01 nor 0x02 the packet is a frame by itself, and the three bytes held from
    // the opened frame are dropped, not put in front.
    builder.InputData(Packet(b, 0x80));
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[1].data, b);
    builder.InputData(Packet(a, 0x01));  // no packet bit: ignored
    EXPECT_EQ(sink.frames.size(), 2u);
}

TEST(PESHeader, FieldsAndMarkerBits)
{
    // PTS 0x1_2345_6789 with all markers set.
    const uint64_t pts = 0x123456789ull;
    // The 33-bit PTS is spread over five bytes as 3, 8, 7, 8 and 7 bits, with a marker bit after
    // bits 30, 15 and 0.
    Bytes h{0, 0, 1, 0xE0, 0x00, 0x20, 0x80, 0x80, 0x05,
            static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
            static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
            static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
    h.resize(6 + 0x20, 0xAB);
    FS_PES_HEADER r;
    ASSERT_EQ(ParsePESHeader(h.data(), static_cast<int>(h.size()), &r), 0);
    EXPECT_EQ(r.totalLength, 38);
    EXPECT_EQ(r.headerLength, 14);
    EXPECT_EQ(r.payloadLength, 0x20 - 3 - 5);
    EXPECT_EQ(r.pts, static_cast<uint32_t>(pts));
    Bytes zeroMarker = h;
    zeroMarker[11] &= 0xFE;  // bits 21-7 count as 0
    ASSERT_EQ(ParsePESHeader(zeroMarker.data(), static_cast<int>(zeroMarker.size()), &r), 0);
    // Parsing still succeeds; only the 15 bits guarded by that marker are cleared, which leaves
    // 0x23400009.
    EXPECT_EQ(r.pts, static_cast<uint32_t>(pts) & ~0x3FFF80u);
    Bytes noPts = h;
    noPts[7] = 0x00;
    ASSERT_EQ(ParsePESHeader(noPts.data(), static_cast<int>(noPts.size()), &r), 0);
    // r still holds the value of the parse before, so 0 here shows that the parser overwrites pts
    // when the packet has none.
    EXPECT_EQ(r.pts, 0u);
    EXPECT_EQ(ParsePESHeader(h.data(), 11, &r), 6);
    EXPECT_EQ(ParsePESHeader(nullptr, 20, &r), 16);
    Bytes bad = h;
    bad[2] = 2;
    EXPECT_EQ(ParsePESHeader(bad.data(), static_cast<int>(bad.size()), &r), 6);
    const uint8_t* payload = nullptr;
    int length = 0;
    EXPECT_EQ(GetPESPayload(h.data(), static_cast<int>(h.size()), &payload, &length), 38);
    EXPECT_EQ(payload, h.data() + 14);
    EXPECT_EQ(length, 24);
    // The return value stays the full 38 bytes of the packet although only 20 were passed; the
    // length is 20 - 14 = 6.
    EXPECT_EQ(GetPESPayload(h.data(), 20, &payload, &length), 38);
    EXPECT_EQ(length, 6);  // cut at what is there
}
}  // namespace PSVideoBuilderTest_cpp
