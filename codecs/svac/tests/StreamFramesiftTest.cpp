// The stream parser of the suite reads a recorder's SVAC streams to index them; what it
// reports (picture size, frame rate, picture type) must agree with what this decoder makes
// of the same bytes.
#include <gtest/gtest.h>

#include "ESParse/SvacESParser.h"
#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamFramesiftTest_cpp {
using namespace svac_test;
using Tarvo::FrameSift::CSvacESParser;
using Tarvo::FrameSift::FS_FRAME_RECORD;
namespace {

class StreamParserAgreement : public DecoderTest {};

TEST_F(StreamParserAgreement, SizeRateAndTypeMatchTheDecoder)
{
    struct Case {
        int mb_w, mb_h;
        bool timing;
        uint32_t units, scale;
    };
    const Case cases[] = {
        {3, 2, false, 0, 0},       // no timing: the parser assumes 25
        {22, 18, true, 1, 25},     // CIF at 25
        {20, 15, true, 1, 30},     // 320x240 at 30
        {8, 4, true, 2, 50},       // ticks of two units
        {120, 68, true, 1, 25},    // 1920x1088 coded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mb_w << "x" << c.mb_h << " timing " << c.timing);
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        SpsValues sps;
        sps.mb_width = c.mb_w;
        sps.mb_height = c.mb_h;
        sps.vui = c.timing;
        sps.timing = c.timing;
        sps.num_units_in_tick = c.units;
        sps.time_scale = c.scale;
        PpsValues pps;
        SliceHeaderValues sh;
        std::vector<IntraMb> mbs(size_t(c.mb_w) * size_t(c.mb_h), IntraMb{});
        std::vector<uint8_t> au = headers(sps, pps);
        append(au, intra_slice(sps, pps, sh, mbs));

        ASSERT_GE(decode(au), 0);
        Planes p;
        ASSERT_TRUE(take_picture(ctx, &p));
        ASSERT_EQ(p.width, 16 * c.mb_w);
        // Both show 1088-line streams as 1080 lines.
        ASSERT_EQ(p.height, c.mb_h == 68 ? 1080 : 16 * c.mb_h);

        CSvacESParser parser;
        FS_FRAME_RECORD r{};
        ASSERT_EQ(parser.ParseFrameInfo(au.data(), int(au.size()), &r), 0);
        EXPECT_EQ(r.width, p.width);
        EXPECT_EQ(r.height, p.height);
        EXPECT_EQ(r.framesubtype, 0);
        EXPECT_EQ(parser.GetFrameType(au.data(), int(au.size())), 0);
        const SVAC_Sps& stored = ctx->sps[0];
        const int rate = stored.timing_info_flag && stored.num_units_in_tick
                             ? int(stored.time_scale / stored.num_units_in_tick)
                             : 25;
        EXPECT_EQ(r.rate, rate);
    }
}

} // namespace
}  // namespace StreamFramesiftTest_cpp
