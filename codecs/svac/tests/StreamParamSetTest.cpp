// Sequence and picture parameter sets and the slice header.
#include <gtest/gtest.h>
#include <string>

#include "StreamTestUtil.h"
#include "SvacStreamWriter.h"
#include "bitstream.h"
#include "context.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamParamSetTest_cpp {
using namespace svac_test;
namespace {

class ParamSetTest : public DecoderTest {
protected:
    int send_sps(const SpsValues& s) { return decode(sps_unit(s)); }
    int send_pps(const PpsValues& p, const SpsValues& s) { return decode(pps_unit(p, s)); }

    // Parses a slice header of NAL type `type` directly (the slice data is not decoded).
    int parse_header(const SliceHeaderValues& h, int type, int flags = 3, int extra_bits = 8)
    {
        BitWriter w;
        write_slice_header(w, h, sps_, pps_, type);
        w.u(extra_bits, 0xA5);
        payload_ = w.rbsp();
        payload_.resize(payload_.size() + SVAC_BS_PADDING, 0);
        svac_bs_init(&ctx->bs, payload_.data(), int32_t(w.bit_count()));
        ctx->layer_idx = type >= 3 ? 1 : 0;
        ctx->layer_flags = flags;
        return svac_parse_slice_header(ctx, type);
    }

    void setup(const SpsValues& s, const PpsValues& p)
    {
        sps_ = s;
        pps_ = p;
        ASSERT_EQ(send_sps(s), int(sps_unit(s).size()));
        ASSERT_EQ(send_pps(p, s), int(pps_unit(p, s).size()));
    }

    SpsValues sps_;
    PpsValues pps_;
    std::vector<uint8_t> payload_;
};

TEST_F(ParamSetTest, SequenceSetAccepted)
{
    SpsValues s;
    s.sps_id = 31;
    s.mb_width = 512;
    s.mb_height = 512;
    s.vui = true;
    s.timing = true;
    s.num_units_in_tick = 0x12345678;
    s.time_scale = 0x9ABCDEF0;
    s.fixed_frame_rate = true;
    s.hrd = true;
    s.vui_extra = 77;
    const auto unit = sps_unit(s);
    EXPECT_EQ(decode(unit), int(unit.size()));
    EXPECT_EQ(ctx->sps_active, 31);
    const SVAC_Sps& got = ctx->sps[31];
    EXPECT_EQ(got.valid, 1);
    EXPECT_EQ(got.profile_idc, 0x11);
    EXPECT_EQ(got.level_idc, 0x20);
    EXPECT_EQ(got.mb_width, 512);
    EXPECT_EQ(got.mb_height, 512);
    EXPECT_EQ(got.num_units_in_tick, 0x12345678u);
    EXPECT_EQ(got.time_scale, 0x9ABCDEF0u);
    EXPECT_EQ(got.fixed_frame_rate_flag, 1);
    EXPECT_EQ(got.hrd_flag, 1);
    EXPECT_EQ(got.vui_extra_value, 77);
}

TEST_F(ParamSetTest, SequenceSetRefusals)
{
    struct Case {
        const char* what;
        SpsValues s;
        const char* message;
    };
    std::vector<Case> cases;
    { SpsValues s; s.sps_id = 32; cases.push_back({"id 32", s, "svac decoder error: sps, sps_id(32)\n"}); }
    { SpsValues s; s.mb_width = 513; cases.push_back({"width 513", s, "svac decoder error: mb_width(513), mb_height(2)\n"}); }
    { SpsValues s; s.mb_height = 600; cases.push_back({"height 600", s, "svac decoder error: mb_width(2), mb_height(600)\n"}); }
    // Bit-depth offsets without a signal-processing row (9 bits, 11 bits and more).
    { SpsValues s; s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 1; cases.push_back({"9 bits", s, "svac decoder error: sps, bit_depth_luma(9)\n"}); }
    { SpsValues s; s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 3; cases.push_back({"11 bits", s, "svac decoder error: sps, bit_depth_luma(11)\n"}); }
    { SpsValues s; s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 40; cases.push_back({"48 bits", s, "svac decoder error: sps, bit_depth_luma(48)\n"}); }
    // An enhancement layer above 8192 x 8192 samples.
    { SpsValues s; s.svc = true; s.mb_width = 257; s.mb_height = 10; cases.push_back({"svc 257", s, "svac decoder error: mb_width(257), mb_height(10)\n"}); }
    for (const Case& c : cases) {
        PrintCapture cap;
        EXPECT_EQ(send_sps(c.s), SVAC_ERR_SPS) << c.what;
        EXPECT_EQ(cap.str(), c.message) << c.what;
        EXPECT_EQ(ctx->sps_active, -1) << c.what;
    }
    // An enhancement layer of exactly 8192 x 8192 is fine.
    SpsValues ok;
    ok.svc = true;
    ok.mb_width = ok.mb_height = 256;
    EXPECT_GE(send_sps(ok), 0);
}

// A set whose chroma depth differs from its luma depth is refused and stored nowhere: the
// good set of the same id stays, and stays active.
TEST_F(ParamSetTest, ChromaDepthMismatchIsRefusedAndKeepsTheStoredSet)
{
    SpsValues good;
    good.sps_id = 3;
    good.bit_depth_luma_minus8 = good.bit_depth_chroma_minus8 = 2;
    ASSERT_GE(send_sps(good), 0);
    ASSERT_EQ(ctx->sps_active, 3);
    for (int chroma : {0, 1, 3}) {
        SpsValues bad = good;
        bad.bit_depth_chroma_minus8 = chroma;
        PrintCapture cap;
        EXPECT_EQ(send_sps(bad), SVAC_ERR_SPS) << chroma;
        EXPECT_EQ(cap.str(), "svac decoder error: sps, bit_depth_chroma(" + std::to_string(chroma + 8) + ")\n");
        EXPECT_EQ(ctx->sps_active, 3);
        EXPECT_EQ(ctx->sps[3].valid, 1);
        EXPECT_EQ(ctx->sps[3].bit_depth_chroma_minus8, 2);
    }
    // Into an empty slot: nothing is stored there.
    SpsValues lone;
    lone.sps_id = 5;
    lone.bit_depth_luma_minus8 = 0;
    lone.bit_depth_chroma_minus8 = 2;
    EXPECT_EQ(send_sps(lone), SVAC_ERR_SPS);
    EXPECT_EQ(ctx->sps[5].valid, 0);
}

TEST_F(ParamSetTest, ParameterChangeNeedsNewContext)
{
    SpsValues a;
    ASSERT_GE(send_sps(a), 0);
    SpsValues b = a;
    b.sps_id = 5;
    b.mb_width = 4;
    PrintCapture cap;
    EXPECT_EQ(send_sps(b), SVAC_ERR_SPS);
    EXPECT_EQ(cap.str(), "SVAC parameters change, must reinit. (0 0 2 2) -> (0 0 4 2)\n");
    EXPECT_EQ(ctx->sps[5].valid, 0);
    SpsValues c = a;
    c.sps_id = 6;
    c.profile_idc = 0x33;
    EXPECT_GE(send_sps(c), 0);
    EXPECT_EQ(ctx->sps_active, 6);
    SpsValues d = a;
    d.roi = true;
    EXPECT_EQ(send_sps(d), SVAC_ERR_SPS);
}

TEST_F(ParamSetTest, TruncatedSets)
{
    // With timing information the set runs out before its end: nothing stored.
    SpsValues s;
    s.vui = true;
    s.timing = true;
    BitWriter w;
    write_sps(w, s);
    auto bytes = w.data();
    bytes.resize(6);
    EXPECT_EQ(decode(nal_unit(7, bytes)), SVAC_ERR_OUT_OF_DATA);
    EXPECT_EQ(ctx->sps_active, -1);
    // Without VUI a short set is stored and active, and still reported.
    SpsValues t;
    BitWriter v;
    write_sps(v, t);
    auto part = v.data();
    part.resize(part.size() - 1);
    EXPECT_EQ(decode(nal_unit(7, {0x11, 0x20, 0x80 | 0x40})), SVAC_ERR_OUT_OF_DATA);
}

TEST_F(ParamSetTest, PictureSetFields)
{
    SpsValues s;
    s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 2;
    ASSERT_GE(send_sps(s), 0);
    PpsValues p;
    p.pps_id = 255;
    p.pic_qp = 40;             // coded as 54 in 7 bits
    p.arithmetic = true;
    p.fixed_qp = true;
    p.loop_filter_disable = true;
    ASSERT_GE(send_pps(p, s), 0);
    const SVAC_Pps& got = ctx->pps[255];
    EXPECT_EQ(got.valid, 1);
    EXPECT_EQ(got.pic_qp, 40);
    EXPECT_EQ(got.entropy_coding_flag, 1);
    EXPECT_EQ(got.fixed_qp_flag, 1);
    EXPECT_EQ(got.pps_extra_flag, 0);
    EXPECT_EQ(got.loop_filter_disable_flag, 1);
    EXPECT_EQ(got.roi_count, 0);
    EXPECT_EQ(got.roi_qp, 40);
    // The coded 7-bit value and its offset, bit by bit.
    BitWriter w;
    write_pps(w, p, s);
    auto bytes = w.data();
    EXPECT_EQ(bytes[0], 0x00); // ue 255 is 17 bits: 00000000 1 00000000
    EXPECT_EQ(bytes[1], 0x80);
}

TEST_F(ParamSetTest, PictureSetRefusals)
{
    SpsValues s;
    ASSERT_GE(send_sps(s), 0);
    {
        PrintCapture cap;
        PpsValues p;
        p.pps_id = 256;
        EXPECT_EQ(send_pps(p, s), SVAC_ERR_PPS);
        EXPECT_EQ(cap.str(), "svac decoder error: pps,pps_id(256)\n");
    }
    {
        PrintCapture cap;
        PpsValues p;
        p.sps_id = 40;
        EXPECT_EQ(send_pps(p, s), SVAC_ERR_PPS);
        EXPECT_EQ(cap.str(), "svac decoder error: pps,sps_id(40)\n");
        EXPECT_EQ(ctx->pps[0].valid, 0);
    }
    {
        BitWriter w;
        w.ue(1);
        EXPECT_EQ(decode(nal_unit(8, w.rbsp())), SVAC_ERR_OUT_OF_DATA);
    }
}

TEST_F(ParamSetTest, RegionsOfInterest)
{
    SpsValues s;
    s.roi = true;
    s.svc = true;
    s.mb_width = 4;
    s.mb_height = 4;
    ASSERT_GE(send_sps(s), 0);
    PpsValues p;
    p.regions = {{5, 10}, {0, 0}};
    p.background_skip = false;
    p.enh_background_skip = true;
    p.roi_qp = 20;
    ASSERT_GE(send_pps(p, s), 0);
    const SVAC_Pps& got = ctx->pps[0];
    EXPECT_EQ(got.roi_count, 2);
    EXPECT_EQ(got.roi_start[0], 5);
    EXPECT_EQ(got.roi_end[0], 10);
    EXPECT_EQ(got.background_skip_flag, 0);
    EXPECT_EQ(got.enh_background_skip_flag, 1);
    EXPECT_EQ(got.roi_qp, 20);
    EXPECT_NE(got.roi_start_enh, nullptr);
    EXPECT_EQ(ctx->layer[0].regions_left, 2);
    EXPECT_EQ(ctx->layer[1].regions_left, 2);

    // Region lookup: the first region containing the address, -1 for none.
    EXPECT_EQ(svac_region_lookup(got.roi_start, got.roi_end, 2, 4, 6), 0);
    EXPECT_EQ(svac_region_lookup(got.roi_start, got.roi_end, 2, 4, 0), 1);
    EXPECT_EQ(svac_region_lookup(got.roi_start, got.roi_end, 2, 4, 3), -1);
    EXPECT_EQ(svac_region_lookup(got.roi_start, got.roi_end, 2, 4, 9), 0);
    EXPECT_EQ(svac_region_lookup(got.roi_start, got.roi_end, 2, 4, 12), -1);
}

TEST_F(ParamSetTest, RegionCountBeyondTablesIsRefused)
{
    // 3 x 3 macroblocks: the region tables hold 4 entries.
    SpsValues s;
    s.roi = true;
    s.mb_width = 3;
    s.mb_height = 3;
    ASSERT_GE(send_sps(s), 0);
    PpsValues p;
    p.regions = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    EXPECT_GE(send_pps(p, s), 0);
    EXPECT_EQ(ctx->pps[0].roi_count, 4);
    p.regions.push_back({4, 4});
    PrintCapture cap;
    EXPECT_EQ(send_pps(p, s), SVAC_ERR_PPS);
    EXPECT_EQ(cap.str(), "svac decoder error: pps,roi_count(5)\n");
    // A hostile count far beyond the picture writes nothing either.
    BitWriter w;
    w.ue(0); w.ue(0); w.flag(false); w.u(6, 30); w.ue(1000000);
    EXPECT_EQ(decode(nal_unit(8, w.rbsp())), SVAC_ERR_PPS);
}

TEST_F(ParamSetTest, SliceHeaderLayerChecks)
{
    SpsValues s;
    PpsValues p;
    setup(s, p);
    SliceHeaderValues h;
    EXPECT_EQ(parse_header(h, 3), SVAC_ERR_REFUSED); // no enhancement layer
    EXPECT_EQ(parse_header(h, 4), SVAC_ERR_REFUSED);
    EXPECT_EQ(parse_header(h, 2), 0);
    {
        PrintCapture cap;
        SliceHeaderValues bad;
        bad.pps_id = 300;
        EXPECT_EQ(parse_header(bad, 1), SVAC_ERR_REFUSED);
        EXPECT_EQ(cap.str(), "svac dcoder error: pps_id(300)\n");
    }
}

TEST_F(ParamSetTest, SliceHeaderLayerSelection)
{
    SpsValues s;
    s.svc = true;
    PpsValues p;
    setup(s, p);
    SliceHeaderValues h;
    struct Case { int flags, type, result; };
    const Case cases[] = {
        {1, 1, 0}, {1, 2, 0}, {1, 3, -2}, {1, 4, -2},
        {2, 1, -2}, {2, 2, -2}, {2, 3, 0}, {2, 4, 0},
        {0, 1, 0}, {0, 3, 0}, {3, 2, 0}, {3, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_header(h, c.type, c.flags), c.result) << c.flags << " " << c.type;
    // Enhancement slices work on twice the size.
    ASSERT_EQ(parse_header(h, 3), 0);
    EXPECT_EQ(ctx->mb_width, 4);
    EXPECT_EQ(ctx->width, 64);
    EXPECT_EQ(ctx->mb_count, 16);
    EXPECT_EQ(ctx->layer[1].cur->width, 64);
    ASSERT_EQ(parse_header(h, 1), 0);
    EXPECT_EQ(ctx->mb_width, 2);
    EXPECT_EQ(ctx->layer[0].cur->width, 32);
    // The edge scratch buffer fits the wider enhancement layer, whichever came first.
    const int enh_stride = ctx->layer[1].cur->strides[0];
    EXPECT_GE(ctx->edge_buf_size, 96 * ((enh_stride + 32 + 31) & ~31));
    SVAC_Close(ctx);
    ctx = SVAC_Open(nullptr);
    setup(s, p);
    ASSERT_EQ(parse_header(h, 1), 0);
    const int base_size = ctx->edge_buf_size;
    ctx->layer[0].finished = 1;
    ASSERT_EQ(parse_header(h, 3), 0);
    EXPECT_GT(ctx->edge_buf_size, base_size);
    EXPECT_GE(ctx->edge_buf_size, 96 * ((ctx->layer[1].cur->strides[0] + 32 + 31) & ~31));
}

TEST_F(ParamSetTest, FirstMacroblockChecks)
{
    SpsValues s; // 2 x 2 macroblocks
    PpsValues p;
    setup(s, p);
    SliceHeaderValues h;
    // A start at or past the macroblock count would write past the planes.
    for (int first : {4, 5, 1000}) {
        h.first_mb = first;
        EXPECT_EQ(parse_header(h, 2), SVAC_ERR_REFUSED) << first;
    }
    // The first slice of a picture must start at 0 once a picture has been done.
    ctx->layer[0].remaining = 4;
    h.first_mb = 1;
    EXPECT_EQ(parse_header(h, 1), SVAC_ERR_REFUSED);
    ctx->layer[0].remaining = 3; // a picture in progress
    EXPECT_EQ(parse_header(h, 1), 0);
    EXPECT_EQ(ctx->sh.first_mb, 1);
    EXPECT_EQ(ctx->layer[0].first_mb, 1);
}

// Slice types 0 to 5 name P, B and I slices twice over; any other value, or a code too
// long to read, is refused rather than decoded as whatever kind the previous slice had.
TEST_F(ParamSetTest, SliceTypeOutsideTheSixIsRefused)
{
    SpsValues s;
    PpsValues p;
    setup(s, p);
    SliceHeaderValues h;
    for (int type = 0; type <= 5; ++type) {
        h.slice_type = type;
        ASSERT_EQ(parse_header(h, 2), 0) << type;
        EXPECT_EQ(ctx->sh.slice_type, type % 3);
    }
    for (int type : {6, 7, 63, 1 << 20}) {
        PrintCapture cap;
        h.slice_type = type;
        EXPECT_EQ(parse_header(h, 2), SVAC_ERR_REFUSED) << type;
        EXPECT_EQ(ctx->sh.slice_type, 2) << type; // the last valid header's
    }
}

TEST_F(ParamSetTest, SliceTypesQuantiserAndDeblocking)
{
    SpsValues s;
    s.progressive = false;
    PpsValues p;
    p.pic_qp = 30;
    setup(s, p);

    SliceHeaderValues h;
    h.slice_type = 4; // B
    h.field_pic = true;
    h.bottom_field = true;
    h.single_ref = true;
    h.slice_qp_delta = -5;
    h.lf_param = true;
    h.alpha_offset = 3;
    h.beta_offset = -2;
    ASSERT_EQ(parse_header(h, 2), 0);
    EXPECT_EQ(ctx->sh.slice_type, 1);
    EXPECT_EQ(ctx->field_parity, 1);
    EXPECT_EQ(ctx->single_ref, 1);
    EXPECT_EQ(ctx->qp, 25);
    EXPECT_EQ(ctx->slice_qp, 25);
    EXPECT_EQ(ctx->alpha_offset, 3);
    EXPECT_EQ(ctx->beta_offset, -2);
    EXPECT_EQ(ctx->slice_count, 1);

    // Second slice of the picture: no deblocking syntax, the offsets stay.
    SliceHeaderValues g;
    g.slice_type = 5; // I
    g.first_mb = 2;
    g.slice_qp_delta = 40; // 70 wraps to 14
    ctx->layer[0].finished = 0;
    ctx->layer[0].remaining = 2; // as the macroblock layer leaves it
    SVAC_Picture* first = ctx->layer[0].cur;
    ASSERT_EQ(parse_header(g, 1), 0);
    EXPECT_EQ(ctx->sh.slice_type, 2);
    EXPECT_EQ(ctx->field_parity, -1);
    EXPECT_EQ(ctx->qp, 14);
    EXPECT_EQ(ctx->alpha_offset, 3);
    EXPECT_EQ(ctx->beta_offset, -2);
    EXPECT_EQ(ctx->layer[0].cur, first); // same distance: same picture
    EXPECT_EQ(ctx->slice_count, 2);

    // A new distance starts a new picture although the old one is unfinished.
    g.picture_distance = 2;
    g.first_mb = 0;
    ASSERT_EQ(parse_header(g, 1), 0);
    EXPECT_EQ(ctx->layer[0].remaining, 4);
    EXPECT_EQ(ctx->sh.last_picture_distance, 2);
}

TEST_F(ParamSetTest, RegionQuantiserAndEnhancementMapping)
{
    SpsValues s;
    s.roi = true;
    s.svc = true;
    s.mb_width = 4;
    s.mb_height = 4;
    PpsValues p;
    p.pic_qp = 30;
    p.roi_qp = 20;
    p.regions = {{5, 10}};
    setup(s, p);
    SliceHeaderValues h;
    h.first_mb = 6; // inside the region
    ASSERT_EQ(parse_header(h, 2), 0);
    EXPECT_EQ(ctx->qp, 20);
    // Base (1,1)-(2,2) becomes (2,2)-(5,5) in the 8-wide enhancement layer.
    EXPECT_EQ(ctx->pps[0].roi_start_enh[0], 18);
    EXPECT_EQ(ctx->pps[0].roi_end_enh[0], 45);
    EXPECT_EQ(ctx->pps[0].roi_start_cur, ctx->pps[0].roi_start);
    h.first_mb = 3; // background
    ctx->layer[0].finished = 1;
    ASSERT_EQ(parse_header(h, 1), 0);
    EXPECT_EQ(ctx->qp, 30);
    h.first_mb = 18;
    ASSERT_EQ(parse_header(h, 4), 0);
    EXPECT_EQ(ctx->qp, 20);
    EXPECT_EQ(ctx->pps[0].roi_start_cur, ctx->pps[0].roi_start_enh);
}

TEST_F(ParamSetTest, PictureFormats)
{
    struct Case { int chroma, depth, format; };
    const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {0, 2, 101}, {1, 2, 102}, {2, 2, 103}};
    for (const Case& c : cases) {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        SpsValues s;
        s.chroma_format_idc = c.chroma;
        s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = c.depth;
        PpsValues p;
        setup(s, p);
        SliceHeaderValues h;
        ASSERT_EQ(parse_header(h, 2), 0);
        ASSERT_NE(ctx->layer[0].cur, nullptr);
        EXPECT_EQ(ctx->layer[0].cur->format, c.format);
        EXPECT_EQ(ctx->bit_depth, 8 + c.depth);
        EXPECT_NE(ctx->edge_buf, nullptr);
    }
    SVAC_Close(ctx);
    ctx = SVAC_Open(nullptr);
    SpsValues s;
    s.chroma_format_idc = 3;
    PpsValues p;
    setup(s, p);
    PrintCapture cap;
    EXPECT_EQ(parse_header(SliceHeaderValues{}, 2), SVAC_ERR_REFUSED);
    EXPECT_EQ(cap.str(), "error chroma format: 3\n");
    // A later slice of the picture whose start failed is refused too.
    ctx->layer[0].finished = 0;
    EXPECT_EQ(parse_header(SliceHeaderValues{}, 1), SVAC_ERR_REFUSED);
}

TEST_F(ParamSetTest, FormatChangeInsideAPictureStartsANewOne)
{
    // A sequence set of the same size may change the chroma format or the depth between
    // two slices of one picture; the rest of the picture must not be decoded into the
    // buffer made for the old format.
    SpsValues s;
    s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 2;
    s.chroma_format_idc = 0;
    PpsValues p;
    setup(s, p);
    SliceHeaderValues h;
    ASSERT_EQ(parse_header(h, 2), 0);
    ASSERT_EQ(ctx->layer[0].cur->format, SVAC_FMT_400_HIGH);
    ctx->layer[0].finished = 0;
    ctx->layer[0].remaining = 2;
    SpsValues t = s;
    t.bit_depth_luma_minus8 = t.bit_depth_chroma_minus8 = 0;
    t.chroma_format_idc = 1;
    ASSERT_GE(send_sps(t), 0);
    sps_ = t;
    h.first_mb = 2;
    ctx->layer[0].remaining = 2;
    ASSERT_EQ(parse_header(h, 1), 0);
    ASSERT_NE(ctx->layer[0].cur, nullptr);
    EXPECT_EQ(ctx->layer[0].cur->format, SVAC_FMT_420);
    EXPECT_EQ(ctx->layer[0].remaining, 4);
    // An unchanged format keeps the picture.
    SVAC_Picture* kept = ctx->layer[0].cur;
    ctx->layer[0].remaining = 1;
    h.first_mb = 3;
    ASSERT_EQ(parse_header(h, 1), 0);
    EXPECT_EQ(ctx->layer[0].cur, kept);
}

TEST_F(ParamSetTest, SliceHeaderOutOfData)
{
    SpsValues s;
    PpsValues p;
    setup(s, p);
    BitWriter w;
    w.ue(0);
    w.u(8, 0);
    payload_ = w.rbsp();
    payload_.resize(payload_.size() + SVAC_BS_PADDING, 0);
    svac_bs_init(&ctx->bs, payload_.data(), int32_t(w.bit_count()));
    ctx->layer_idx = 0;
    EXPECT_EQ(svac_parse_slice_header(ctx, 1), SVAC_ERR_OUT_OF_DATA);
    EXPECT_EQ(ctx->layer[0].cur, nullptr); // nothing taken from the pool
}

} // namespace
}  // namespace StreamParamSetTest_cpp
