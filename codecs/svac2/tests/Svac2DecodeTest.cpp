// Whole pictures from the test-side generator: closed forms of intra and inter pictures,
// tiles, reference slots and the output list.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_vp9_tables.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2DecodeTest_cpp {
using namespace svac2test;
namespace {

// Block syntax as a script of decisions: (bit, probability) pairs and literals.
struct Script {
    BoolEncoder e;
    Script() { e.putBit(0); }  // marker
    Script& bit(int b, int p) {
        e.put(b, p);
        return *this;
    }
    Script& literal(uint32_t v, int n) {
        e.putLiteral(v, n);
        return *this;
    }
    Script& expGolomb(int v) {
        if (v == 0) return bit(1, 128);
        int k = 1;
        while ((1 << (k + 1)) - 1 <= v) ++k;
        e.putBit(0);
        for (int z = 1; z < k; ++z) e.putBit(0);
        e.putBit(1);
        e.putLiteral(v - ((1 << k) - 1), k);
        return *this;
    }
    std::vector<uint8_t> payload() {
        auto b = e.finish();
        b.push_back(0x80);  // stop bit
        return b;
    }
};

struct Decoder {
    explicit Decoder(SpsFields s = {}) : sps(s) {
        auto bytes = nalUnit(7, spsPayload(sps));
        EXPECT_EQ(run(bytes), static_cast<int>(bytes.size()));
    }
    int run(const std::vector<uint8_t>& bytes) { return decode(ctx.get(), bytes, &ext); }
    int header(const HeaderFields& h) {
        auto bytes = nalUnit(8, headerPayload(h, sps));
        const int r = run(bytes);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    int data(int type, Script& s) {
        auto bytes = nalUnit(type, s.payload());
        const int r = run(bytes);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    SpsFields sps;
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
};

// A skipped 64x64 DC-predicted superblock of an intra picture (partition context 12).
void intraSkipDcSuperblock(Script& s, int partition_ctx = 12) {
    s.bit(0, svac2dec_kf_partition_probs[partition_ctx][0]);  // PARTITION_NONE
    s.bit(1, 192);  // skip (context 0 at a tile corner)
    s.bit(1, 84).literal(0, 1);  // candidate flag (class 1), index 0: DC_PRED
    s.bit(0, 175);  // chroma follows luma
}

bool planeIs(const SVAC2_OutputFrame& f, int plane, int w, int h, uint8_t v) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (f.plane[plane][static_cast<ptrdiff_t>(y) * f.stride[plane] + x] != v) return false;
    return true;
}

TEST(Svac2Decode, DcIntraWithoutResidualIs128) {
    Decoder d;
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    intraSkipDcSuperblock(s);
    auto bytes = nalUnit(2, s.payload());
    EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 64);
    EXPECT_TRUE(planeIs(out, 0, 64, 64, 128));
    EXPECT_TRUE(planeIs(out, 1, 32, 32, 128));
    EXPECT_TRUE(planeIs(out, 2, 32, 32, 128));
    EXPECT_EQ(SVAC2_Release_OutputFrame(d.ctx.get(), &out), 0);
    EXPECT_EQ(d.ctx->slots[0].used, 1);
    EXPECT_EQ(d.ctx->slots[0].poc, 0);
}

}  // namespace

namespace {

TEST(Svac2Decode, FourTilesCompleteAtTheLast) {
    SpsFields s;
    s.width = 256;
    s.tile_enabled = 1;
    Decoder d(s);
    HeaderFields h;
    // Explicit spacing: four columns of 8 mi, one row.
    BitWriter w;
    w.put(0, 1);
    w.putSe(3);
    w.putSe(0);
    for (int i = 0; i < 3; ++i) w.putSe(7);
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) h.tile_bits.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
    ASSERT_EQ(d.header(h), 0);
    ASSERT_EQ(d.ctx->layers[0].tile_nums, 4);
    for (int t = 0; t < 4; ++t) {
        Script sc;
        sc.expGolomb(t);
        intraSkipDcSuperblock(sc);
        auto bytes = nalUnit(t == 0 ? 2 : 1, sc.payload());
        EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
        EXPECT_EQ(d.ctx->layers[0].remaining_sb, 3 - t);
        SVAC2_OutputFrame out;
        EXPECT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), t < 3 ? -12 : 0) << t;
        if (t == 3) {
            EXPECT_TRUE(planeIs(out, 0, 256, 64, 128));
        }
    }
    // A tile index beyond the count.
    ASSERT_EQ(d.header(h), 0);
    Script bad;
    bad.expGolomb(4);
    EXPECT_EQ(d.data(1, bad), -11);
}

TEST(Svac2Decode, NinthStoredPictureWithoutDropsIsRefused) {
    Decoder d;
    for (int i = 0; i < 9; ++i) {
        HeaderFields h;
        h.frame_num = i;
        ASSERT_EQ(d.header(h), 0);
        Script s;
        intraSkipDcSuperblock(s);
        Messages m;
        const int r = d.data(i == 0 ? 2 : 1, s);
        if (i < 8) {
            EXPECT_EQ(r, 0) << i;
        } else {
            EXPECT_EQ(r, -3);
            EXPECT_EQ(m.all(), "KL_SVAC2DEC:0 &&\" REF_BUFF full!\" failed at lib\\svac2dec_nals:1789.\n");
        }
        SVAC2_OutputFrame out;
        if (SVAC2_Get_OutputFrame(d.ctx.get(), &out) == 0) SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    }
    // A refresh unit clears the slots and decoding goes on.
    HeaderFields h;
    h.frame_num = 20;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    intraSkipDcSuperblock(s);
    EXPECT_EQ(d.data(2, s), 0);
}

// Decodes an intra DC picture and overwrites its samples with a pattern: the reference of
// the inter tests.
void patternedReference(Decoder& d, int width) {
    HeaderFields h;
    h.frame_num = 0;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    for (int sb = 0; sb < width / 64; ++sb) {
        // Partition context 12 for both: the left bytes (16) have no bit 8 set.
        s.bit(0, svac2dec_kf_partition_probs[12][0]);
        s.bit(1, sb == 0 ? 192 : 128);  // skip, context 0 then 1
        s.bit(1, 84).literal(0, 1);
        s.bit(0, 175);
    }
    ASSERT_EQ(d.data(2, s), 0);
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    ASSERT_TRUE(planeIs(out, 0, width, 64, 128));
    SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? width / 2 : width, hgt = p ? 32 : 64;
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x)
                ref->plane[p][static_cast<ptrdiff_t>(y) * ref->stride[p] + x] = static_cast<uint8_t>((x * 3 + y * 5 + p * 40) & 255);
    }
    ASSERT_EQ(SVAC2_Release_OutputFrame(d.ctx.get(), &out), 0);
}

// An inter 64x64 superblock: ZEROMV, skipped, reference 1 (single), no filter symbol.
void zeroMvSkipSuperblock(Script& s, const svac2dec_frame_context& fc, int sb) {
    s.bit(0, fc.partition_probs[12][0]);
    s.bit(1, fc.skip_probs[sb == 0 ? 0 : 1]);
    s.bit(1, fc.intra_inter_probs[0]);  // inter (no neighbour, or an inter one: context 0)
    // Mode context: the left neighbour (ZEROMV, counter 3) is the first position of a 64x64
    // block when inside: context 1 for the second superblock, 2 for the first.
    s.bit(0, fc.inter_mode_probs[sb == 0 ? 2 : 1][0]);  // ZEROMV
}

TEST(Svac2Decode, ZeroMvSkipEqualsItsReference) {
    SpsFields sps;
    sps.width = 128;
    Decoder d(sps);
    patternedReference(d, 128);
    HeaderFields h = HeaderFields{};
    h.frame_num = 1;
    h.frame_type = 1;
    h.deltas = {1};
    ASSERT_EQ(d.header(h), 0);
    Script s;
    for (int sb = 0; sb < 2; ++sb) zeroMvSkipSuperblock(s, d.ctx->fc, sb);
    ASSERT_EQ(d.data(1, s), 0);
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    const SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? 64 : 128, hgt = p ? 32 : 64;
        for (int y = 0; y < hgt; ++y)
            ASSERT_EQ(std::memcmp(out.plane[p] + static_cast<ptrdiff_t>(y) * out.stride[p],
                                  ref->plane[p] + static_cast<ptrdiff_t>(y) * ref->stride[p], w), 0)
                << "plane " << p << " row " << y;
    }
    EXPECT_EQ(d.ctx->slots[1].poc, 1);
}

TEST(Svac2Decode, SaoBandOffsetChangesExactlyThatBand) {
    SpsFields sps;
    sps.width = 128;
    sps.sao_enabled = 1;
    Decoder d(sps);
    // The reference: SAO off in both superblocks.
    {
        HeaderFields h;
        ASSERT_EQ(d.header(h), 0);
        Script s;
        for (int sb = 0; sb < 2; ++sb) {
            s.bit(0, svac2dec_kf_partition_probs[12][0]);
            s.bit(1, sb == 0 ? 192 : 128);
            s.bit(1, 84).literal(0, 1);
            s.bit(0, 175);
        }
        ASSERT_EQ(d.data(2, s), 0);
        SVAC2_OutputFrame out;
        ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) ref->plane[0][y * ref->stride[0] + x] = static_cast<uint8_t>(x * 2);
        SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    }
    for (int k : {3, -5}) {
        HeaderFields h;
        h.frame_num = k == 3 ? 1 : 2;
        h.frame_type = 1;
        h.deltas = {k == 3 ? 1 : 2};
        h.sao_enable[0] = 1;
        ASSERT_EQ(d.header(h), 0);
        Script s;
        // First superblock: SAO on, band offset at band 20 (+k), other three bands 0.
        s.bit(1, 128).bit(0, 128).literal(20, 5);
        s.expGolomb(k < 0 ? -k : k).bit(k < 0, 128);
        for (int i = 0; i < 3; ++i) s.expGolomb(0);
        zeroMvSkipSuperblock(s, d.ctx->fc, 0);
        s.bit(1, 128);  // merge with the left superblock
        zeroMvSkipSuperblock(s, d.ctx->fc, 1);
        ASSERT_EQ(d.data(1, s), 0);
        SVAC2_OutputFrame out;
        ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                const int v = x * 2;
                const int expect = (v >> 3) == 20 ? v + k : v;
                ASSERT_EQ(out.plane[0][y * out.stride[0] + x], expect) << x << "," << y << " k " << k;
            }
        SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    }
}

// Two tiles of an inter picture, SAO (a band offset) and ALF switched on in the first tile's
// superblock and off in the second's, with and without the picture's header repeated between
// the tiles: a repeated header keeps what the tiles already decoded have set.
TEST(Svac2Decode, HeaderRepeatedBetweenTilesKeepsTheirSaoAndAlf) {
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "header repeated" : "header once");
        SpsFields sps;
        sps.width = 128;
        sps.tile_enabled = 1;
        sps.sao_enabled = 1;
        sps.alf_enabled = 1;
        Decoder d(sps);
        auto tileBits = [](HeaderFields& h, int cols) {
            // Explicit spacing: `cols` columns of 8 mi, one row.
            BitWriter w;
            w.put(0, 1);
            w.putSe(cols - 1);
            w.putSe(0);
            for (int c = 0; c < cols - 1; ++c) w.putSe(7);
            const auto b = w.bytes();
            for (size_t i = 0; i < w.bits(); ++i) h.tile_bits.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
        };
        {
            // The reference (one tile, SAO and ALF off), then luma set to 2x.
            HeaderFields h;
            tileBits(h, 1);
            h.alf_bits = {0, 0, 0};
            h.alf_widths = {1, 1, 1};
            ASSERT_EQ(d.header(h), 0);
            Script s;
            s.expGolomb(0);
            for (int sb = 0; sb < 2; ++sb) {
                s.bit(0, svac2dec_kf_partition_probs[12][0]);
                s.bit(1, sb == 0 ? 192 : 128);
                s.bit(1, 84).literal(0, 1);
                s.bit(0, 175);
            }
            ASSERT_EQ(d.data(2, s), 0);
            SVAC2_OutputFrame out;
            ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
            SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 128; ++x) ref->plane[0][y * ref->stride[0] + x] = static_cast<uint8_t>(x * 2);
            SVAC2_Release_OutputFrame(d.ctx.get(), &out);
        }
        HeaderFields h;
        h.frame_num = 1;
        h.frame_type = 1;
        h.deltas = {1};
        h.sao_enable[0] = 1;
        // ALF on Y with one filter of zero coefficients (c9 = 64: the identity).
        h.alf_bits = {1, 0, 0, 0};
        h.alf_widths = {1, 1, 1, 4};
        for (int k = 0; k < 10; ++k) {
            h.alf_bits.push_back(1);
            h.alf_widths.push_back(1);
        }
        h.alf_planes[0] = 1;
        tileBits(h, 2);
        ASSERT_EQ(d.header(h), 0);
        ASSERT_EQ(d.ctx->layers[0].tile_nums, 2);
        const int k = 6;
        {
            // Tile 0: band offset +k at band 10, ALF on (no neighbour: context 1).
            Script s;
            s.expGolomb(0);
            s.bit(1, 128).bit(0, 128).literal(10, 5);
            s.expGolomb(k).bit(0, 128);
            for (int i = 0; i < 3; ++i) s.expGolomb(0);
            s.bit(1, d.ctx->fc.alf_flag_probs[0][1]);
            zeroMvSkipSuperblock(s, d.ctx->fc, 0);
            ASSERT_EQ(d.data(1, s), 0);
        }
        if (repeat) {
            ASSERT_EQ(d.header(h), 0);
        }
        {
            // Tile 1: its superblock starts the tile (no neighbour); SAO and ALF off.
            Script s;
            s.expGolomb(1);
            s.bit(0, 128);
            s.bit(0, d.ctx->fc.alf_flag_probs[0][1]);
            zeroMvSkipSuperblock(s, d.ctx->fc, 0);
            ASSERT_EQ(d.data(1, s), 0);
        }
        SVAC2_OutputFrame out;
        ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        EXPECT_EQ(d.ctx->layers[0].alf_flags[0][0], 1);
        EXPECT_EQ(d.ctx->layers[0].alf_flags[0][1], 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                const int v = x * 2;
                const int expect = (v >> 3) == 10 ? v + k : v;
                ASSERT_EQ(out.plane[0][y * out.stride[0] + x], expect) << x << "," << y;
            }
        SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    }
}

TEST(Svac2Decode, EdgeOffsetMagnitudeAboveSevenIsRefused) {
    SpsFields sps;
    sps.sao_enabled = 1;
    Decoder d(sps);
    HeaderFields h;
    h.sao_enable[0] = 1;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    s.bit(1, 128).bit(1, 128).literal(0, 2);
    s.expGolomb(8);
    s.bit(0, 128).bit(0, 128);
    s.expGolomb(0);
    Messages m;
    EXPECT_EQ(d.data(2, s), -3);
    EXPECT_NE(m.all().find("edge offset magnitude"), std::string::npos);
}

TEST(Svac2Decode, AlfWithCentreCoefficientAloneIsIdentity) {
    SpsFields sps;
    sps.width = 128;
    sps.alf_enabled = 1;
    Decoder d(sps);
    {
        HeaderFields h;
        h.alf_bits = {0, 0, 0};
        h.alf_widths = {1, 1, 1};
        ASSERT_EQ(d.header(h), 0);
        Script s;
        for (int sb = 0; sb < 2; ++sb) {
            s.bit(0, svac2dec_kf_partition_probs[12][0]);
            s.bit(1, sb == 0 ? 192 : 128);
            s.bit(1, 84).literal(0, 1);
            s.bit(0, 175);
        }
        ASSERT_EQ(d.data(2, s), 0);
        SVAC2_OutputFrame out;
        ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 32 : 64); ++y)
                for (int x = 0; x < (p ? 64 : 128); ++x)
                    ref->plane[p][y * ref->stride[p] + x] = static_cast<uint8_t>((x * 7) ^ (y * 13));
        SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    }
    HeaderFields h;
    h.frame_num = 1;
    h.frame_type = 1;
    h.deltas = {1};
    // ALF on Y with one filter of zero coefficients (c9 = 64), off for U and V.
    h.alf_bits = {1, 0, 0, 0};
    h.alf_widths = {1, 1, 1, 4};
    for (int k = 0; k < 10; ++k) {
        h.alf_bits.push_back(1);
        h.alf_widths.push_back(1);
    }
    h.alf_planes[0] = 1;
    ASSERT_EQ(d.header(h), 0);
    ASSERT_EQ(d.ctx->alf.coeffs[0][9], 64);
    Script s;
    s.bit(1, d.ctx->fc.alf_flag_probs[0][1]);  // first superblock: no neighbour, context 1
    zeroMvSkipSuperblock(s, d.ctx->fc, 0);
    s.bit(1, d.ctx->fc.alf_flag_probs[0][2]);  // left flag 1 only: context 2
    zeroMvSkipSuperblock(s, d.ctx->fc, 1);
    ASSERT_EQ(d.data(1, s), 0);
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    EXPECT_EQ(d.ctx->layers[0].alf_flags[0][1], 1);
    const SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(std::memcmp(out.plane[0] + y * out.stride[0], ref->plane[0] + y * ref->stride[0], 128), 0) << y;
}

TEST(Svac2Decode, DcCoefficientOfA32x32TransformFillsItsBlock) {
    Decoder d;
    HeaderFields h;
    h.tx_mode = 3;  // 32x32 transforms in a 64x64 block
    h.base_q_idx = 255;
    ASSERT_EQ(d.header(h), 0);
    const auto& p32 = svac2dec_vp9_coef_probs_32x32;
    Script s;
    s.bit(0, svac2dec_kf_partition_probs[12][0]);
    s.bit(0, 192);                 // not skipped
    s.bit(1, 84).literal(0, 1);    // DC_PRED
    s.bit(0, 175);
    // Luma block 0: ONE at position 0, then the end.
    s.bit(1, p32[0][0][0][0][0]).bit(1, p32[0][0][0][0][1]).bit(0, p32[0][0][0][0][2]).bit(0, 128);
    s.bit(0, p32[0][0][1][1][0]);
    s.bit(0, p32[0][0][0][1][0]);  // block 1: left context set
    s.bit(0, p32[0][0][0][1][0]);  // block 2: above context set
    s.bit(0, p32[0][0][0][0][0]);  // block 3
    s.bit(0, p32[1][0][0][0][0]);  // U
    s.bit(0, p32[1][0][0][0][0]);  // V
    ASSERT_EQ(d.data(2, s), 0);
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    const uint8_t v = out.plane[0][0];
    EXPECT_NE(v, 128);
    EXPECT_GT(v, 128) << "a positive DC raises the block";
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The first transform block is flat; the rest is DC-predicted from its edges.
            if (x < 32 && y < 32) {
                ASSERT_EQ(out.plane[0][y * out.stride[0] + x], v) << x << "," << y;
            }
        }
    EXPECT_TRUE(planeIs(out, 1, 32, 32, 128));
}

}  // namespace

namespace {

TEST(Svac2Decode, DataOfAFailedHeaderFindNoPicture) {
    SpsFields s;
    Decoder d(s);
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    // The next header fails after loading the defaults (an unknown filter code).
    d.ctx->slots[0].picture = svac2dec_pool_get(&d.ctx->layers[9].pool, 64, 64, 2);
    d.ctx->slots[0].poc = 0;
    d.ctx->slots[0].used = 1;
    HeaderFields bad;
    bad.frame_num = 1;
    bad.frame_type = 1;
    bad.deltas = {1};
    bad.switchable = 0;
    bad.filter_code = 6;
    EXPECT_EQ(d.header(bad), -3);
    Script sc;
    intraSkipDcSuperblock(sc);
    EXPECT_EQ(d.data(2, sc), -1);
}

TEST(Svac2Decode, NewSequenceEndsThePictureInProgress) {
    SpsFields s;
    Decoder d(s);
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    SpsFields bigger;
    bigger.width = 640;
    bigger.height = 480;
    bigger.chroma_format_idc = 2;
    auto sps = nalUnit(7, spsPayload(bigger));
    ASSERT_EQ(d.run(sps), static_cast<int>(sps.size()));
    Script sc;
    intraSkipDcSuperblock(sc);
    EXPECT_EQ(d.data(2, sc), -1);
    // A header repeated for the same picture number after the change takes a buffer of the
    // new size.
    d.sps = bigger;
    ASSERT_EQ(d.header(h), 0);
    EXPECT_EQ(d.ctx->layers[0].current->width, 640);
    EXPECT_EQ(d.ctx->layers[0].current->format, 3);
}

}  // namespace

namespace {

// Decodes a deblocked 128x128 inter picture over a patterned reference; returns its luma.
std::vector<uint8_t> deblockedPicture(int worker, std::vector<uint8_t>* reference) {
    SpsFields sps;
    sps.width = 128;
    sps.height = 128;
    Decoder d(sps);
    d.ctx = openDecoder(worker);
    {
        auto bytes = nalUnit(7, spsPayload(sps));
        EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    }
    HeaderFields h;
    EXPECT_EQ(d.header(h), 0);
    Script s;
    const int skip_ctx[4] = {0, 1, 1, 2};
    for (int sb = 0; sb < 4; ++sb) {
        s.bit(0, svac2dec_kf_partition_probs[12][0]);
        s.bit(1, d.ctx->fc.skip_probs[skip_ctx[sb]]);
        s.bit(1, 84).literal(0, 1);
        s.bit(0, 175);
    }
    EXPECT_EQ(d.data(2, s), 0);
    SVAC2_OutputFrame out;
    EXPECT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 64 : 128); ++y)
            for (int x = 0; x < (p ? 64 : 128); ++x)
                // Flat 8x8 blocks with small steps between them: edges the filters smooth.
                ref->plane[p][y * ref->stride[p] + x] = static_cast<uint8_t>((x / 8) * 7 + (y / 8) * 11 + p * 17);
    SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    if (reference) {
        reference->clear();
        for (int y = 0; y < 128; ++y) reference->insert(reference->end(), ref->plane[0] + y * ref->stride[0], ref->plane[0] + y * ref->stride[0] + 128);
    }
    HeaderFields i;
    i.frame_num = 1;
    i.frame_type = 1;
    i.deltas = {1};
    i.filter_level = 30;
    EXPECT_EQ(d.header(i), 0);
    Script t;
    const int mode_ctx[4] = {2, 1, 1, 0};
    for (int sb = 0; sb < 4; ++sb) {
        const auto& fc = d.ctx->fc;
        t.bit(0, fc.partition_probs[12][0]);
        t.bit(1, fc.skip_probs[skip_ctx[sb]]);
        t.bit(1, fc.intra_inter_probs[0]);
        t.bit(0, fc.inter_mode_probs[mode_ctx[sb]][0]);
    }
    EXPECT_EQ(d.data(1, t), 0);
    std::vector<uint8_t> luma;
    if (SVAC2_Get_OutputFrame(d.ctx.get(), &out) != 0) return luma;
    for (int y = 0; y < 128; ++y) luma.insert(luma.end(), out.plane[0] + y * out.stride[0], out.plane[0] + y * out.stride[0] + 128);
    // Hand the picture back from another thread, as a renderer does.
    std::thread([&] { EXPECT_EQ(SVAC2_Release_OutputFrame(d.ctx.get(), &out), 0); }).join();
    return luma;
}

// Decodes a deblocked 128x192 inter picture (two superblock columns, three rows) of skipped
// zero-motion superblocks with 32x32 transforms over a reference flat within each superblock
// and stepping between them, with SAO (vertical edge offsets) and ALF on all three planes;
// returns the three planes. The deblocking changes the three rows and columns beside each
// superblock edge, on both sides.
std::vector<uint8_t> filteredStepPicture(int worker) {
    SpsFields sps;
    sps.width = 128;
    sps.height = 192;
    sps.sao_enabled = 1;
    sps.alf_enabled = 1;
    Decoder d(sps);
    d.ctx = openDecoder(worker);
    {
        auto bytes = nalUnit(7, spsPayload(sps));
        EXPECT_EQ(d.run(bytes), static_cast<int>(bytes.size()));
    }
    const int skip_ctx[6] = {0, 1, 1, 2, 1, 2};
    {
        HeaderFields h;
        h.alf_bits = {0, 0, 0};
        h.alf_widths = {1, 1, 1};
        EXPECT_EQ(d.header(h), 0);
        Script s;
        for (int sb = 0; sb < 6; ++sb) {
            s.bit(0, svac2dec_kf_partition_probs[12][0]);
            s.bit(1, d.ctx->fc.skip_probs[skip_ctx[sb]]);
            s.bit(1, 84).literal(0, 1);
            s.bit(0, 175);
        }
        EXPECT_EQ(d.data(2, s), 0);
        SVAC2_OutputFrame out;
        EXPECT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        SVAC2_FrameBuffer* ref = d.ctx->slots[0].picture;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 96 : 192); ++y)
                for (int x = 0; x < (p ? 64 : 128); ++x) {
                    const int sbx = x / (p ? 32 : 64), sby = y / (p ? 32 : 64);
                    ref->plane[p][y * ref->stride[p] + x] = static_cast<uint8_t>(90 + sbx * 5 + sby * 9 + p * 11);
                }
        SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    }
    HeaderFields h;
    h.frame_num = 1;
    h.frame_type = 1;
    h.deltas = {1};
    h.filter_level = 30;
    h.tx_mode = 3;  // 32x32 transforms in 64x64 blocks
    for (int& e : h.sao_enable) e = 1;
    h.alf_bits = {1, 1, 1, 0};
    h.alf_widths = {1, 1, 1, 4};
    auto putSe = [&](int v) {
        BitWriter w;
        w.putSe(v);
        const auto b = w.bytes();
        for (size_t i = 0; i < w.bits(); ++i) {
            h.alf_bits.push_back((b[i / 8] >> (7 - i % 8)) & 1u);
            h.alf_widths.push_back(1);
        }
    };
    for (int v : {1, -1, 2, 0, 1, 1, -2, 3, 5, 0}) putSe(v);
    for (int v : {0, 1, 0, 1, 2, 0, -1, 2, 3, 0}) putSe(v);
    for (int v : {2, 1, -1, 3, 1, 0, 2, -1, 1, 0}) putSe(v);
    for (int& a : h.alf_planes) a = 1;
    EXPECT_EQ(d.header(h), 0);
    const auto& fc = d.ctx->fc;
    const int alf_ctx[6] = {1, 2, 2, 3, 2, 3};
    const int mode_ctx[6] = {2, 1, 1, 0, 1, 0};
    Script t;
    for (int sb = 0; sb < 6; ++sb) {
        const bool left = sb % 2 == 1, up = sb >= 2;
        if (!left && !up) {
            // Vertical edge offsets on every plane: magnitudes 2 and 2, the middle ones 1 and -1.
            for (int p = 0; p < 3; ++p) t.bit(1, 128).bit(1, 128).literal(1, 2).expGolomb(2).bit(1, 128).bit(0, 128).expGolomb(2);
        } else {
            t.bit(1, 128);                  // merged with a neighbour
            if (left && up) t.bit(1, 128);  // the left one
        }
        for (int p = 0; p < 3; ++p) t.bit(1, fc.alf_flag_probs[p][alf_ctx[sb]]);
        t.bit(0, fc.partition_probs[12][0]);
        t.bit(1, fc.skip_probs[skip_ctx[sb]]);
        t.bit(1, fc.intra_inter_probs[0]);
        t.bit(0, fc.inter_mode_probs[mode_ctx[sb]][0]);  // ZEROMV
    }
    EXPECT_EQ(d.data(1, t), 0);
    std::vector<uint8_t> planes;
    SVAC2_OutputFrame out;
    if (SVAC2_Get_OutputFrame(d.ctx.get(), &out) != 0) return planes;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 96 : 192); ++y)
            planes.insert(planes.end(), out.plane[p] + y * out.stride[p], out.plane[p] + y * out.stride[p] + (p ? 64 : 128));
    SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    return planes;
}

// Without the worker thread the SAO and ALF bands of each superblock row run while the picture
// is decoded, once the row is deblocked; with it they run over the whole picture at its end.
// Both must filter the deblocked samples: the bands of a row reach four rows up into the row
// above, which its deblocking changes, and stop four rows above the next row, whose deblocking
// changes three.
TEST(Svac2Decode, RowBandsFilterTheDeblockedSamples) {
    const auto inline_planes = filteredStepPicture(0);
    const auto worker_planes = filteredStepPicture(1);
    ASSERT_EQ(inline_planes.size(), 128u * 192u * 3u / 2u);
    EXPECT_EQ(inline_planes, worker_planes);
    // The deblocking smoothed the steps between superblocks in both directions.
    EXPECT_NE(inline_planes[10 * 128 + 63], 90);
    EXPECT_NE(inline_planes[62 * 128 + 10], 90);
}

TEST(Svac2Decode, WorkerThreadGivesTheSamePictures) {
    std::vector<uint8_t> reference;
    const auto inline_luma = deblockedPicture(0, &reference);
    const auto worker_luma = deblockedPicture(1, nullptr);
    ASSERT_EQ(inline_luma.size(), 128u * 128u);
    EXPECT_EQ(inline_luma, worker_luma);
    // The superblock edges were filtered: rows beside the edge at y = 64 changed, the
    // middle of a superblock did not.
    EXPECT_NE(inline_luma[63 * 128 + 20], reference[63 * 128 + 20]);
    EXPECT_NE(inline_luma[20 * 128 + 63], reference[20 * 128 + 63]);
    EXPECT_EQ(inline_luma[30 * 128 + 28], reference[30 * 128 + 28]);
    // The picture's own edges are never filtered.
    EXPECT_EQ(inline_luma[0 * 128 + 20], reference[0 * 128 + 20]);
}

}  // namespace

namespace {

// The record of the block at (0, 0): in the layer's grid while the picture is decoded, in the
// context's previous-picture grid once it is complete.
const mode_info* firstRecord(Decoder& d) {
    if (d.ctx->layers[0].owner_origin) return svac2dec_owner(d.ctx.get(), 0, 0);
    return d.ctx->prev_owner_origin ? d.ctx->prev_owner_origin[0] : nullptr;
}

TEST(Svac2Decode, FourByFourBlockReadsFourLumaModes) {
    // 64x64 split four ways down to an 8x8 node split into 4x4: the first 4x4 block reads
    // four luma modes.
    Decoder d;
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    // 64x64 (context 12), 32x32 (context 8), 16x16 (context 4), 8x8 (context 0): split.
    for (int ctx : {12, 8, 4, 0}) {
        const uint8_t* p = svac2dec_kf_partition_probs[ctx];
        s.bit(1, p[0]).bit(1, p[1]).bit(1, p[2]);  // symbol 3
    }
    s.bit(1, 192);  // skip
    // Quarter 0: neighbours missing (0, 0): class 1; the others see the block's own modes.
    s.bit(1, 84).literal(0, 1);          // quarter 0: DC
    s.bit(1, 84).literal(1, 1).literal(0, 2);  // quarter 1 (left DC, above 0): index 1 = TM
    s.bit(1, 84).literal(0, 1);          // quarter 2: (above DC, left 0) -> DC
    s.bit(0, 80).literal(0, 5);          // quarter 3: remainder 0
    s.bit(0, 175);
    auto bytes = nalUnit(2, s.payload());
    d.run(bytes);
    const mode_info* mi = firstRecord(d);
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->sb_type, 0);
    EXPECT_EQ(mi->bmi[0].mode, 0);
    EXPECT_EQ(mi->bmi[1].mode, 1);
    EXPECT_EQ(mi->bmi[2].mode, 0);
    EXPECT_EQ(mi->mode, mi->bmi[3].mode);
}

TEST(Svac2Decode, ChromaSizeThatDoesNotExistIsRefused) {
    // 4:2:2: a vertical split of 16x16 gives 8x16 blocks, whose chroma (4x16) does not exist.
    SpsFields s;
    s.chroma_format_idc = 2;
    Decoder d(s);
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    Script sc;
    for (int ctx : {12, 8}) {
        const uint8_t* p = svac2dec_kf_partition_probs[ctx];
        sc.bit(1, p[0]).bit(1, p[1]).bit(1, p[2]);
    }
    const uint8_t* p = svac2dec_kf_partition_probs[4];
    sc.bit(1, p[0]).bit(1, p[1]).bit(0, p[2]);  // vertical split
    Messages m;
    EXPECT_EQ(d.data(2, sc), -7);
    EXPECT_EQ(m.all(), "KL_SVAC2DEC:Invalid block size.\n");
}

TEST(Svac2Decode, SuperblockBelowThePictureReadsOneDecision) {
    // 64x24: the 64x64 node's lower half lies outside: one decision with the second
    // probability (0: horizontal split); only the upper 64x32 block is coded.
    SpsFields s;
    s.height = 24;
    Decoder d(s);
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    Script sc;
    sc.bit(0, svac2dec_kf_partition_probs[12][1]);
    sc.bit(1, 192).bit(1, 84).literal(0, 1).bit(0, 175);
    ASSERT_EQ(d.data(2, sc), 0);
    const mode_info* mi = firstRecord(d);
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->sb_type, 11);  // 64x32
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    EXPECT_TRUE(planeIs(out, 0, 64, 24, 128));
}

}  // namespace

namespace {

// One motion-vector component as the reader binarises it (with high precision).
void putComponent(Script& s, const svac2dec_mv_component_probs& c, int value) {
    const int sign = value < 0;
    const int mag = (sign ? -value : value) - 1;
    int cls = 0;
    while (cls < 10 && mag >= (2 << (cls + 3))) ++cls;
    const int rest = cls ? mag - (2 << (cls + 2)) : mag;
    const int i = rest >> 3, f = (rest >> 1) & 3, h = rest & 1;
    s.bit(sign, c.sign);
    s.e.putTree(svac2dec_mv_class_tree, c.classes, cls);
    if (cls == 0) {
        s.e.putTree(svac2dec_mv_class0_tree, c.class0, i);
    } else {
        for (int j = 0; j < cls; ++j) s.bit((i >> j) & 1, c.bits[j]);
    }
    s.e.putTree(svac2dec_mv_fp_tree, cls == 0 ? c.class0_fp[i] : c.fp, f);
    s.bit(h, cls == 0 ? c.class0_hp : c.hp);
}

TEST(Svac2Decode, NewMotionVectorRange) {
    struct Case {
        int col;
        bool error;
    } cases[] = {{16382, false}, {16383, true}, {-16383, false}, {5, false}};
    for (auto c : cases) {
        Decoder d;
        HeaderFields h;
        ASSERT_EQ(d.header(h), 0);
        Script s;
        intraSkipDcSuperblock(s);
        ASSERT_EQ(d.data(2, s), 0);
        SVAC2_OutputFrame out;
        ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        SVAC2_Release_OutputFrame(d.ctx.get(), &out);
        HeaderFields i;
        i.frame_num = 1;
        i.frame_type = 1;
        i.deltas = {1};
        i.allow_high_precision_mv = 1;
        ASSERT_EQ(d.header(i), 0);
        const auto& fc = d.ctx->fc;
        Script t;
        t.bit(0, fc.partition_probs[12][0]).bit(1, fc.skip_probs[0]).bit(1, fc.intra_inter_probs[0]);
        t.bit(1, fc.inter_mode_probs[2][0]).bit(1, fc.inter_mode_probs[2][1]).bit(1, fc.inter_mode_probs[2][2]);  // NEWMV
        t.bit(1, fc.mv.joints[0]).bit(0, fc.mv.joints[1]);  // horizontal only
        putComponent(t, fc.mv.comps[1], c.col);
        if ((c.col & 15) != 0) t.bit(0, fc.switchable_interp_probs[4][0]);
        Messages m;
        ASSERT_EQ(d.data(1, t), 0);
        const mode_info* mi = firstRecord(d);
        ASSERT_NE(mi, nullptr);
        EXPECT_EQ(mi->mode, NEWMV);
        EXPECT_EQ(mi->mv[0].col, static_cast<int16_t>(c.col));
        EXPECT_EQ(mi->mv[0].row, 0);
        EXPECT_EQ(m.all().find("KL_SVAC2DEC:mv error\n") != std::string::npos, c.error) << c.col;
        // The picture is predicted from the clamped vector: all 128 (the reference is flat).
        ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
        EXPECT_TRUE(planeIs(out, 0, 64, 64, 128));
    }
}

}  // namespace

namespace {

TEST(Svac2Decode, TilesOffTheSuperblockGridStayInTheirContexts) {
    // 128x128 superblocks and an explicit tile row starting at mi row 15: the superblocks of
    // the second tile row sit off the grid. Damaged block data there must stay within the
    // decoder's context arrays (the sanitizer builds check it).
    SpsFields s;
    s.sb_128 = 1;
    s.tile_enabled = 1;
    s.width = 256;
    s.height = 256;
    Decoder d(s);
    HeaderFields h;
    BitWriter w;
    w.put(0, 1);
    w.putSe(0);
    w.putSe(1);
    w.putSe(14);
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) h.tile_bits.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
    ASSERT_EQ(d.header(h), 0);
    ASSERT_EQ(d.ctx->layers[0].tiles[1].mi_row_start, 15);
    uint32_t seed = 7;
    for (int round = 0; round < 20; ++round) {
        Script sc;
        sc.expGolomb(1);
        for (int k = 0; k < 4000; ++k) {
            seed = seed * 1103515245u + 12345u;
            sc.bit((seed >> 16) & 1, 1 + ((seed >> 8) & 0xFE));
        }
        auto bytes = nalUnit(2, sc.payload());
        d.run(bytes);
        ASSERT_EQ(d.header(h), 0);
    }
}

}  // namespace

namespace {

TEST(Svac2Decode, RefusedSequenceWithStoredValuesEndsThePictureInProgress) {
    // A set refused by its range check keeps its values (here 4:2:2 sampling): the picture
    // in progress, whose buffer is 4:2:0, must not be decoded with them.
    Decoder d;
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    SpsFields bad;
    bad.chroma_format_idc = 2;
    bad.num_ref_frames = 6;
    EXPECT_EQ(d.run(nalUnit(7, spsPayload(bad))), -5);
    EXPECT_EQ(d.ctx->chroma_shift_y, 0);
    Script sc;
    intraSkipDcSuperblock(sc);
    EXPECT_EQ(d.data(2, sc), -1);
}

}  // namespace

namespace {

TEST(Svac2Decode, ReferenceClearedByARefreshUnitIsNotRead) {
    Decoder d;
    HeaderFields h;
    ASSERT_EQ(d.header(h), 0);
    Script s;
    intraSkipDcSuperblock(s);
    ASSERT_EQ(d.data(2, s), 0);
    SVAC2_OutputFrame out;
    ASSERT_EQ(SVAC2_Get_OutputFrame(d.ctx.get(), &out), 0);
    SVAC2_Release_OutputFrame(d.ctx.get(), &out);
    HeaderFields i;
    i.frame_num = 1;
    i.frame_type = 1;
    i.deltas = {1};
    ASSERT_EQ(d.header(i), 0);
    // The data come as a refresh unit: the slots are cleared, the header's reference is gone.
    const auto& fc = d.ctx->fc;
    Script t;
    t.bit(0, fc.partition_probs[12][0]).bit(1, fc.skip_probs[0]).bit(1, fc.intra_inter_probs[0]);
    t.bit(0, fc.inter_mode_probs[2][0]);
    Messages m;
    EXPECT_EQ(d.data(2, t), -8);
    EXPECT_NE(m.all().find("reference 1"), std::string::npos);
}

}  // namespace

namespace {

// Decodes a stream of pictures of random data (whatever each decodes to, refusals included)
// and returns, per picture unit, the decoder's result and the hashes of the pictures put out.
// With `poison`, every cell of the grid the coming picture decodes into is made to name a
// decoy record (a decoded inter block with its own vectors) right after the picture's header:
// the pictures may only come out the same if no cell is read before this picture wrote or
// cleared it.
std::vector<uint64_t> randomPictures(uint32_t seed, bool poison, int sb_128 = 0) {
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
    SpsFields sps;
    sps.width = 200;   // a partial superblock column
    sps.height = 136;  // three superblock rows, the last partial
    sps.num_ref_frames = 3;
    sps.sb_128 = sb_128;
    std::vector<uint64_t> out;
    decode(ctx.get(), nalUnit(7, spsPayload(sps)), &ext);
    static mode_info decoy{};
    decoy.owner = &decoy;
    decoy.decoded = 1;
    decoy.mode = NEARESTMV;
    decoy.ref_frame[0] = 1;
    decoy.ref_frame[1] = 2;
    decoy.sb_type = BLOCK_8X8;
    decoy.mv[0] = {40, -24};
    decoy.mv[1] = {-16, 8};
    std::mt19937 rng(seed);
    for (int f = 0; f < 8; ++f) {
        HeaderFields h = groupHeader(f);
        out.push_back(static_cast<uint64_t>(decode(ctx.get(), nalUnit(8, headerPayload(h, sps)), &ext)));
        svac2dec_layer& l = ctx->layers[0];
        if (poison && l.mi_alloc) {
            // The records' own owner fields and the owner grid that follows them.
            mode_info** owners = reinterpret_cast<mode_info**>(l.mi_alloc + l.mi_alloc_count);
            for (size_t i = 0; i < l.mi_alloc_count; ++i) {
                l.mi_alloc[i].owner = &decoy;
                owners[i] = &decoy;
            }
        }
        std::vector<uint8_t> data(6000);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        data[0] &= 0x7F;
        data.push_back(0x80);
        out.push_back(static_cast<uint64_t>(decode(ctx.get(), nalUnit(f ? 1 : 2, data), &ext)));
        SVAC2_OutputFrame frame;
        while (SVAC2_Get_OutputFrame(ctx.get(), &frame) == 0) {
            out.push_back(hashPicture(frame));
            SVAC2_Release_OutputFrame(ctx.get(), &frame);
        }
    }
    return out;
}

TEST(Svac2Decode, GridCellsAreWrittenOrClearedBeforeTheyAreRead) {
    // 64x64 and 128x128 superblocks: each superblock's cells are cleared just before it.
    for (int sb_128 = 0; sb_128 < 2; ++sb_128) {
        int pictures = 0;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            const auto clean = randomPictures(seed, false, sb_128);
            EXPECT_EQ(clean, randomPictures(seed, true, sb_128)) << "seed " << seed << " sb_128 " << sb_128;
            pictures += static_cast<int>(clean.size()) - 16;
        }
        // Enough of the pictures decode to the end to put out a picture.
        EXPECT_GE(pictures, 24) << "sb_128 " << sb_128;
    }
}

}  // namespace
}  // namespace Svac2DecodeTest_cpp
