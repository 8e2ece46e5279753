// Faults found by fuzzing the decoder and by reading the code the fuzzer drove, each as the
// rule its input broke.
#include <gtest/gtest.h>

#include <string>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_vp9_tables.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2FuzzRegressionTest_cpp {
using namespace svac2test;
namespace {

// Block syntax as (bit, probability) decisions after the marker bit.
struct Script {
    BoolEncoder e;
    Script() { e.putBit(0); }
    Script& bit(int b, int p) {
        e.put(b, p);
        return *this;
    }
    Script& literal(uint32_t v, int n) {
        e.putLiteral(v, n);
        return *this;
    }
    std::vector<uint8_t> payload() {
        auto b = e.finish();
        b.push_back(0x80);
        return b;
    }
};

struct Stream {
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
    SpsFields sps;
    // Returns 0 when the whole unit was taken, else the decoder's code.
    int unit(const std::vector<uint8_t>& bytes) {
        const int r = decode(ctx.get(), bytes, &ext);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    int sequence(const SpsFields& s) {
        sps = s;
        return unit(nalUnit(7, spsPayload(s)));
    }
    int header(const HeaderFields& h) { return unit(nalUnit(8, headerPayload(h, sps))); }
    // An intra picture of skipped DC superblocks, one row of them (height 64, width a
    // multiple of 64).
    int intraPicture(int frame_num) {
        HeaderFields h;
        h.frame_num = frame_num;
        if (const int r = header(h)) return r;
        Script s;
        for (int sb = 0; sb < sps.width / 64; ++sb) {
            s.bit(0, svac2dec_kf_partition_probs[12][0]);
            s.bit(1, sb == 0 ? 192 : 128);
            s.bit(1, 84).literal(0, 1);
            s.bit(0, 175);
        }
        if (const int r = unit(nalUnit(2, s.payload()))) return r;
        SVAC2_OutputFrame out;
        if (SVAC2_Get_OutputFrame(ctx.get(), &out) != 0) return -100;
        return SVAC2_Release_OutputFrame(ctx.get(), &out);
    }
};

// A reference is scaled by 1/16 to 2 in each direction; beyond that the prediction would read
// it as if it had the picture's size (past its samples when smaller): the header is refused.
TEST(Svac2FuzzRegression, ReferenceOutsideTheScalingRangeIsRefused) {
    struct Case {
        int ref_width, width;
        bool accepted;
    } cases[] = {
        {256, 64, false},   // reference more than twice as wide
        {128, 64, true},    // exactly twice
        {64, 1024, true},   // exactly a sixteenth
        {64, 1088, false},  // less than a sixteenth
    };
    for (const Case& c : cases) {
        Stream d;
        SpsFields s;
        s.width = c.ref_width;
        ASSERT_EQ(d.sequence(s), 0);
        ASSERT_EQ(d.intraPicture(0), 0) << c.ref_width;
        s.width = c.width;
        ASSERT_EQ(d.sequence(s), 0);
        HeaderFields h;
        h.frame_num = 1;
        h.frame_type = 1;
        h.deltas = {1};
        Messages m;
        EXPECT_EQ(d.header(h), c.accepted ? 0 : -3) << c.ref_width << " -> " << c.width;
        if (!c.accepted) {
            EXPECT_EQ(m.all(), "KL_SVAC2DEC:reference 0 (" + std::to_string(c.ref_width) + "x64) cannot predict a " +
                                   std::to_string(c.width) + "x64 picture\n");
            // The refused picture's data find no picture.
            Script sc;
            sc.bit(0, 128);
            EXPECT_EQ(d.unit(nalUnit(1, sc.payload())), -1);
        }
    }
}

// A sequence change of chroma format leaves references whose chroma planes have other heights
// than the new pictures' (4:2:0 half, 4:2:2 full): prediction from them is refused.
TEST(Svac2FuzzRegression, ReferenceOfAnotherChromaFormatIsRefused) {
    for (int from : {1, 2}) {
        Stream d;
        SpsFields s;
        s.chroma_format_idc = from;
        ASSERT_EQ(d.sequence(s), 0);
        ASSERT_EQ(d.intraPicture(0), 0);
        s.chroma_format_idc = 3 - from;
        ASSERT_EQ(d.sequence(s), 0);
        HeaderFields h;
        h.frame_num = 1;
        h.frame_type = 1;
        h.deltas = {1};
        Messages m;
        EXPECT_EQ(d.header(h), -3) << from;
        EXPECT_EQ(m.all(), "KL_SVAC2DEC:reference 0 has frame format " + std::to_string(from + 1) + ", the picture " +
                               std::to_string(4 - from) + "\n");
        // An intra picture of the new format decodes, and an inter one from it.
        ASSERT_EQ(d.intraPicture(2), 0);
        h.frame_num = 3;
        EXPECT_EQ(d.header(h), 0);
    }
}

// Explicit tiles need not follow the superblock grid: a superblock starts at each tile's
// first column and every S mi after it, so the tiles may hold more superblocks than the
// picture's grid. The picture ends with the last of them, not once the grid count is reached.
TEST(Svac2FuzzRegression, OffGridTilesCompleteThePictureAtTheirLastSuperblock) {
    Stream d;
    SpsFields s;
    s.width = 256;
    s.tile_enabled = 1;
    ASSERT_EQ(d.sequence(s), 0);
    HeaderFields h;
    BitWriter w;
    w.put(0, 1);   // explicit spacing
    w.putSe(2);    // three columns
    w.putSe(0);    // one row
    w.putSe(11);   // 12 mi
    w.putSe(11);   // 12 mi, the last column 8 mi
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) h.tile_bits.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
    ASSERT_EQ(d.header(h), 0);
    ASSERT_EQ(d.ctx->layers[0].tile_nums, 3);
    // Superblocks at mi columns 0 and 8, 12 and 20, then 24: five against a grid of four.
    const int superblocks[3] = {2, 2, 1};
    for (int t = 0; t < 3; ++t) {
        Script sc;
        // The tile index, Exp-Golomb coded with equiprobable bits.
        if (t == 0) {
            sc.bit(1, 128);
        } else {
            sc.bit(0, 128).bit(1, 128).literal(t - 1, 1);
        }
        for (int sb = 0; sb < superblocks[t]; ++sb) {
            sc.bit(0, svac2dec_kf_partition_probs[12][0]);
            sc.bit(1, sb == 0 ? 192 : 128);
            sc.bit(1, 84).literal(0, 1);
            sc.bit(0, 175);
        }
        ASSERT_EQ(d.unit(nalUnit(t == 0 ? 2 : 1, sc.payload())), 0) << t;
        SVAC2_OutputFrame out;
        const int got = SVAC2_Get_OutputFrame(d.ctx.get(), &out);
        ASSERT_EQ(got, t < 2 ? -12 : 0) << t;
        if (got == 0) {
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 256; ++x)
                    ASSERT_EQ(out.plane[0][static_cast<ptrdiff_t>(y) * out.stride[0] + x], 128) << x << "," << y;
            EXPECT_EQ(SVAC2_Release_OutputFrame(d.ctx.get(), &out), 0);
        }
    }
}

}  // namespace
}  // namespace Svac2FuzzRegressionTest_cpp
