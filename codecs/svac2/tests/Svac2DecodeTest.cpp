// Whole pictures from the test-side generator: closed forms of intra and inter pictures,
// tiles, reference slots and the output list.
#include <gtest/gtest.h>

#include <cstring>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"
#include "svac2dec_vp9_tables.h"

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
