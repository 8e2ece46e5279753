// Inter blocks from the test-side generator with closed forms: the sub-8x8 blocks (4x4, 4x8,
// 8x4), each sub-block with its own whole-sample vector, equal their reference shifted by that
// vector (the reference's edges repeated outside it); compound blocks with whole-sample vectors
// equal the rounded average (A + B + 1) >> 1 of their two shifted references.
//
// Pictures are 8x8: the partitions above 8x8 are implied, so one block covers the picture and
// no neighbour enters a context. References are decoded flat and then given a seeded random
// pattern in their slot, so every shift shows.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Svac2StreamWriter.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2InterBlocksTest_cpp {
using namespace svac2test;
namespace {

constexpr int kSide = 8;

struct Vec {
    int row, col;  // whole samples
};

struct Plane {
    int w = 0, h = 0;
    std::vector<uint8_t> s;
    int at(int y, int x) const {
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        return s[static_cast<size_t>(y) * w + x];
    }
};

// One motion-vector component of value v (1/8 samples; v != 0) without high precision: the
// implied last bit is 1, so v must be a multiple of 2 whose magnitude - 1 ends in that bit.
void putComponent(BoolEncoder& e, const svac2dec_mv_component_probs& c, int v) {
    const int sign = v < 0;
    const int z = (v < 0 ? -v : v) - 1;
    int cls = 0;
    if (z >= 16) {
        cls = 1;
        while (z >= (16 << cls)) ++cls;
    }
    const int o = cls ? z - (8 << cls) : z;
    const int i = o >> 3, f = (o >> 1) & 3;
    ASSERT_EQ(o & 1, 1) << "not reachable without high precision: " << v;
    e.put(sign, c.sign);
    e.putTree(svac2dec_mv_class_tree, c.classes, cls);
    if (cls == 0) {
        e.putTree(svac2dec_mv_class0_tree, c.class0, i);
    } else {
        for (int j = 0; j < cls; ++j) e.put((i >> j) & 1, c.bits[j]);
    }
    e.putTree(svac2dec_mv_fp_tree, cls ? c.fp : c.class0_fp[i], f);
}

// A NEWMV difference in 1/8 luma samples (the predicted vector is zero: no neighbour, an
// intra picture before).
void putNewMvEighths(BoolEncoder& e, const svac2dec_mv_probs& mv, int row, int col, bool reduced) {
    // Joints as the decoder reads them: 0 both, 1 horizontal only, 2 vertical only, 3 none.
    const int joint = row && col ? 0 : col ? 1 : row ? 2 : 3;
    ASSERT_FALSE(reduced && joint == 3);
    e.putTree(reduced ? svac2dec_mv_joint_reduced_tree : svac2dec_mv_joint_tree, mv.joints, joint);
    if (row) putComponent(e, mv.comps[0], row);
    if (col) putComponent(e, mv.comps[1], col);
}

void putNewMv(BoolEncoder& e, const svac2dec_mv_probs& mv, Vec v, bool reduced) {
    putNewMvEighths(e, mv, 8 * v.row, 8 * v.col, reduced);
}

// The block's samples of one prediction by the portable two-dimensional kernel (which at
// phase 0 in either direction gives the one-dimensional or copied samples): the reference with
// its edges repeated, at the vector in 1/16 samples of the plane.
std::vector<uint8_t> filtered(const Plane& ref, int w, int h, int vy16, int vx16) {
    constexpr int kPad = 16;
    const int ew = w + 2 * kPad, eh = h + 2 * kPad;
    std::vector<uint8_t> ext(static_cast<size_t>(ew) * eh);
    for (int y = 0; y < eh; ++y)
        for (int x = 0; x < ew; ++x) ext[static_cast<size_t>(y) * ew + x] = static_cast<uint8_t>(ref.at(y - kPad, x - kPad));
    const uint8_t* src = ext.data() + static_cast<ptrdiff_t>(kPad + (vy16 >> 4)) * ew + kPad + (vx16 >> 4);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    svac2dec_convolve_2d(src, ew, out.data(), w, svac2dec_get_filter_kernel(SVAC2_FILTER_REGULAR), vx16 & 15, 16,
                         vy16 & 15, 16, w, h);
    return out;
}

struct Stream {
    explicit Stream(int refs) {
        sps.width = kSide;
        sps.height = kSide;
        sps.num_ref_frames = refs;
        auto bytes = nalUnit(7, spsPayload(sps));
        EXPECT_EQ(decode(ctx.get(), bytes, &ext), static_cast<int>(bytes.size()));
    }
    int unit(int type, const std::vector<uint8_t>& payload) {
        auto bytes = nalUnit(type, payload);
        const int r = decode(ctx.get(), bytes, &ext);
        return r == static_cast<int>(bytes.size()) ? 0 : r;
    }
    int header(const HeaderFields& h) { return unit(8, headerPayload(h, sps)); }

    // A flat intra picture (one skipped DC 8x8 block) whose stored samples are then replaced
    // by a seeded pattern; returns that pattern, luma first.
    std::vector<Plane> reference(int frame_num, int type, uint32_t seed) {
        HeaderFields h;
        h.frame_num = frame_num;
        EXPECT_EQ(header(h), 0);
        BoolEncoder e;
        e.putBit(0);
        e.put(0, svac2dec_kf_partition_probs[0][0]);  // 8x8 node, context 0: PARTITION_NONE
        e.put(1, 192);                                  // skip (context 0)
        e.put(1, 84);                                   // luma mode from the candidates, DC
        e.putLiteral(0, 1);
        e.put(0, 175);                                  // chroma follows luma
        auto payload = e.finish();
        payload.push_back(0x80);
        EXPECT_EQ(unit(type, payload), 0);
        SVAC2_OutputFrame out;
        EXPECT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &out), 0);
        // The picture just stored: the slot whose picture is the one put out.
        SVAC2_FrameBuffer* f = nullptr;
        for (auto& s : ctx->slots)
            if (s.used && s.picture && s.picture->plane[0] == out.plane[0]) f = s.picture;
        EXPECT_NE(f, nullptr);
        std::vector<Plane> planes(3);
        if (!f) return planes;
        std::mt19937 rng(seed);
        for (int p = 0; p < 3; ++p) {
            Plane& pl = planes[p];
            pl.w = p ? kSide / 2 : kSide;
            pl.h = p ? kSide / 2 : kSide;
            pl.s.resize(static_cast<size_t>(pl.w) * pl.h);
            for (int y = 0; y < pl.h; ++y)
                for (int x = 0; x < pl.w; ++x) {
                    const uint8_t v = static_cast<uint8_t>(rng());
                    pl.s[static_cast<size_t>(y) * pl.w + x] = v;
                    f->plane[p][static_cast<ptrdiff_t>(y) * f->stride[p] + x] = v;
                }
        }
        SVAC2_Release_OutputFrame(ctx.get(), &out);
        return planes;
    }

    // The next picture put out, its planes copied.
    std::vector<Plane> output() {
        std::vector<Plane> planes(3);
        SVAC2_OutputFrame out;
        EXPECT_EQ(SVAC2_Get_OutputFrame(ctx.get(), &out), 0);
        for (int p = 0; p < 3; ++p) {
            Plane& pl = planes[p];
            pl.w = p ? kSide / 2 : kSide;
            pl.h = p ? kSide / 2 : kSide;
            for (int y = 0; y < pl.h; ++y)
                for (int x = 0; x < pl.w; ++x) pl.s.push_back(out.plane[p][static_cast<ptrdiff_t>(y) * out.stride[p] + x]);
        }
        SVAC2_Release_OutputFrame(ctx.get(), &out);
        return planes;
    }

    SpsFields sps;
    ContextPtr ctx = openDecoder();
    SVAC2_ExtInfo ext{};
};

HeaderFields interHeader(int frame_num, std::vector<int> deltas) {
    HeaderFields h;
    h.frame_num = frame_num;
    h.frame_type = 1;
    h.deltas = std::move(deltas);
    h.switchable = 0;
    h.filter_code = 1;  // one filter for the picture: no filter symbol in the blocks
    return h;
}

}  // namespace

// Each sub-block of a sub-8x8 inter block predicts from its own vector; whole-sample vectors
// copy the reference shifted, with its edge samples repeated where the shift leaves it.
TEST(Svac2InterBlocks, SubBlocksEqualTheirReferenceShifted) {
    struct Case {
        const char* name;
        int partition;  // at the 8x8 node: 1 horizontal (8x4), 2 vertical (4x8), 3 split (4x4)
        int bsize;
        std::vector<Vec> vectors;  // one per coded sub-block, in coding order
    };
    const Case cases[] = {
        {"4x4", 3, 0, {{2, 1}, {-1, 3}, {1, -2}, {3, 4}}},
        {"4x8", 2, 1, {{1, 2}, {-2, -1}}},
        {"8x4", 1, 2, {{0, 3}, {4, 0}}},
        {"4x4 beyond the edges", 3, 0, {{-4, -3}, {0, 4}, {4, 1}, {-1, -4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream st(1);
        const std::vector<Plane> ref = st.reference(0, 2, 11 + c.partition);
        ASSERT_EQ(st.header(interHeader(1, {1})), 0);
        const svac2dec_frame_context& fc = st.ctx->fc;
        BoolEncoder e;
        e.putBit(0);
        e.putTree(svac2dec_partition_tree, fc.partition_probs[0], c.partition);
        e.put(1, fc.skip_probs[0]);         // skipped: prediction alone
        e.put(1, fc.intra_inter_probs[0]);  // inter
        for (const Vec& v : c.vectors) {
            e.putTree(svac2dec_inter_mode_tree, fc.inter_mode_probs[2], NEWMV - NEARESTMV);
            putNewMv(e, fc.mv, v, false);
        }
        auto payload = e.finish();
        payload.push_back(0x80);
        ASSERT_EQ(st.unit(1, payload), 0);
        const mode_info* mi = st.ctx->prev_owner_origin ? st.ctx->prev_owner_origin[0] : nullptr;
        ASSERT_NE(mi, nullptr);
        ASSERT_EQ(mi->sb_type, c.bsize);
        const std::vector<Plane> out = st.output();
        // The vector of each 4x4 quarter (sub-blocks of 4x8 and 8x4 cover two).
        Vec quarter[4];
        const int w4 = svac2dec_num_4x4_w[c.bsize], h4 = svac2dec_num_4x4_h[c.bsize];
        size_t k = 0;
        for (int y = 0; y < 2; y += h4)
            for (int x = 0; x < 2; x += w4) {
                const Vec v = c.vectors[k++];
                for (int dy = 0; dy < h4; ++dy)
                    for (int dx = 0; dx < w4; ++dx) quarter[2 * (y + dy) + x + dx] = v;
            }
        ASSERT_EQ(k, c.vectors.size());
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(mi->bmi[q].mv[0].row, 8 * quarter[q].row) << "quarter " << q;
            EXPECT_EQ(mi->bmi[q].mv[0].col, 8 * quarter[q].col) << "quarter " << q;
        }
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const Vec v = quarter[2 * (y / 4) + x / 4];
                ASSERT_EQ(out[0].at(y, x), ref[0].at(y + v.row, x + v.col)) << "luma (" << y << ", " << x << ")";
            }
    }
}

// A compound block of references 1 and 3 (the far one), each with its own whole-sample vector:
// every plane is the rounded average of the two shifted references.
TEST(Svac2InterBlocks, CompoundAveragesItsTwoShiftedReferences) {
    struct Case {
        Vec a, b;  // vectors into reference 1 and reference 3, luma samples (even: whole chroma)
    };
    const Case cases[] = {{{2, -2}, {-2, 4}}, {{0, 2}, {2, 0}}, {{-4, 4}, {4, -4}}, {{0, 0}, {2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vectors (" << c.a.row << "," << c.a.col << ") (" << c.b.row << ","
                                        << c.b.col << ")");
        Stream st(3);
        const std::vector<Plane> A = st.reference(0, 2, 21);  // picture 0
        const std::vector<Plane> B = st.reference(1, 1, 22);  // picture 1, an intra picture kept beside it
        // References: 1 is picture 1 (delta 1); 2 and 3 are picture 0 (delta 2). The third
        // reference lies on the far side, so the picture may code compound blocks.
        HeaderFields h = interHeader(2, {1, 2, 2});
        h.reference_mode_bits = 1;  // compound only
        ASSERT_EQ(st.header(h), 0);
        ASSERT_EQ(st.ctx->hdr.reference_mode, 1);
        const svac2dec_frame_context& fc = st.ctx->fc;
        BoolEncoder e;
        e.putBit(0);
        e.putTree(svac2dec_partition_tree, fc.partition_probs[0], 0);  // PARTITION_NONE: 8x8
        e.put(1, fc.skip_probs[0]);
        e.put(1, fc.intra_inter_probs[0]);
        e.put(0, fc.comp_ref_probs[2][0]);  // the varying reference: 1 (no neighbour: context 2)
        e.putTree(svac2dec_inter_mode_tree, fc.inter_mode_probs[2], NEWMV - NEARESTMV);
        putNewMv(e, fc.mv, c.a, false);
        putNewMv(e, fc.mv, c.b, false);
        auto payload = e.finish();
        payload.push_back(0x80);
        ASSERT_EQ(st.unit(1, payload), 0);
        const mode_info* mi = st.ctx->prev_owner_origin ? st.ctx->prev_owner_origin[0] : nullptr;
        ASSERT_NE(mi, nullptr);
        ASSERT_EQ(mi->ref_frame[0], 1);
        ASSERT_EQ(mi->ref_frame[1], 3);
        const std::vector<Plane> out = st.output();
        for (int p = 0; p < 3; ++p) {
            const int sh = p ? 1 : 0;
            for (int y = 0; y < out[p].h; ++y)
                for (int x = 0; x < out[p].w; ++x) {
                    const int pa = B[p].at(y + (c.a.row >> sh), x + (c.a.col >> sh));  // reference 1
                    const int pb = A[p].at(y + (c.b.row >> sh), x + (c.b.col >> sh));  // reference 3
                    ASSERT_EQ(out[p].at(y, x), (pa + pb + 1) >> 1) << "plane " << p << " (" << y << ", " << x << ")";
                }
        }
    }
}

// Blocks of 8x8 with sub-sample vectors, one reference or two: each plane is the reference
// filtered at the vector (luma in 1/8 samples, chroma in 1/16 of its own), with the picture's
// edges repeated wherever the filter's reach leaves the 8x8 picture (above, below and to the
// sides at once, or wholly outside it); a compound block is the rounded average of its two
// filtered references.
TEST(Svac2InterBlocks, SubSampleVectorsFilterTheEdgeExtendedReference) {
    struct Eighths {
        int row, col;  // 1/8 luma samples, even (no high precision)
    };
    struct Case {
        std::vector<Eighths> mv;  // one (reference 1) or two (references 1 and 3)
    };
    const Case cases[] = {
        {{{2, 6}}},   {{{-6, 10}}},  {{{12, -2}}},  {{{0, 4}}},  {{{6, 0}}},  {{{-30, 28}}},
        {{{2, -6}, {10, 4}}},  {{{-4, 0}, {0, -12}}},  {{{8, 8}, {-2, 14}}},  {{{0, 0}, {6, -6}}},
        // As far out as the vector clamp lets a block go (12 luma samples past an edge): reads
        // wholly above, below, left or right of the picture, whole-sample or filtered.
        {{{-96, 0}}}, {{{96, 2}}}, {{{2, -96}}}, {{{-90, 94}}}, {{{-96, 96}, {96, -96}}},
    };
    for (const Case& c : cases) {
        const bool compound = c.mv.size() == 2;
        SCOPED_TRACE(testing::Message() << "vector (" << c.mv[0].row << "," << c.mv[0].col << ")"
                                        << (compound ? " compound" : ""));
        Stream st(3);
        const std::vector<Plane> A = st.reference(0, 2, 31);  // picture 0: references 2 and 3
        const std::vector<Plane> B = st.reference(1, 1, 32);  // picture 1: reference 1
        HeaderFields h = interHeader(2, {1, 2, 2});
        h.reference_mode_bits = compound ? 1 : 0;  // compound only, or single only
        ASSERT_EQ(st.header(h), 0);
        const svac2dec_frame_context& fc = st.ctx->fc;
        BoolEncoder e;
        e.putBit(0);
        e.putTree(svac2dec_partition_tree, fc.partition_probs[0], 0);  // PARTITION_NONE: 8x8
        e.put(1, fc.skip_probs[0]);
        e.put(1, fc.intra_inter_probs[0]);
        if (compound) {
            e.put(0, fc.comp_ref_probs[2][0]);  // the varying reference: 1
        } else {
            e.put(0, fc.single_ref_probs[2][0]);  // reference 1 (no neighbour: context 2)
        }
        e.putTree(svac2dec_inter_mode_tree, fc.inter_mode_probs[2], NEWMV - NEARESTMV);
        for (const Eighths& v : c.mv) putNewMvEighths(e, fc.mv, v.row, v.col, !compound);
        auto payload = e.finish();
        payload.push_back(0x80);
        ASSERT_EQ(st.unit(1, payload), 0);
        const mode_info* mi = st.ctx->prev_owner_origin ? st.ctx->prev_owner_origin[0] : nullptr;
        ASSERT_NE(mi, nullptr);
        ASSERT_EQ(mi->sb_type, BLOCK_8X8);
        ASSERT_EQ(mi->ref_frame[0], 1);
        if (compound) {
            ASSERT_EQ(mi->ref_frame[1], 3);
        }
        else ASSERT_LE(mi->ref_frame[1], 0);
        for (size_t i = 0; i < c.mv.size(); ++i) {
            ASSERT_EQ(mi->mv[i].row, c.mv[i].row);
            ASSERT_EQ(mi->mv[i].col, c.mv[i].col);
        }
        const std::vector<Plane> out = st.output();
        for (int p = 0; p < 3; ++p) {
            const int w = out[p].w, hh = out[p].h, scale = p ? 1 : 2;  // 1/16 plane samples per 1/8 luma
            const std::vector<uint8_t> a = filtered(B[p], w, hh, scale * c.mv[0].row, scale * c.mv[0].col);
            std::vector<uint8_t> want = a;
            if (compound) {
                const std::vector<uint8_t> b = filtered(A[p], w, hh, scale * c.mv[1].row, scale * c.mv[1].col);
                for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
            }
            for (int y = 0; y < hh; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(out[p].at(y, x), want[static_cast<size_t>(y) * w + x]) << "plane " << p << " (" << y << ", " << x << ")";
        }
    }
}

// Sub-8x8 blocks with sub-sample vectors: each luma sample is the reference filtered at the
// vector of its part (4x8 and 8x4 parts cover two quarters, 4x4 ones one), with the picture's
// edges repeated wherever the filter's reach leaves the 8x8 picture.
TEST(Svac2InterBlocks, SubBlockPartsWithSubSampleVectorsFilterTheReference) {
    struct Case {
        const char* name;
        int partition;  // at the 8x8 node: 1 horizontal (8x4), 2 vertical (4x8), 3 split (4x4)
        int bsize;
        std::vector<std::pair<int, int>> eighths;  // one vector per part (1/8 samples, even), in coding order
    };
    const Case cases[] = {
        {"4x8", 2, 1, {{2, 6}, {-6, 10}}},
        {"8x4", 1, 2, {{12, -2}, {-10, 4}}},
        {"4x8, one vector", 2, 1, {{6, -6}, {6, -6}}},
        {"4x4", 3, 0, {{2, 2}, {-4, 6}, {10, -2}, {-2, -14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream st(1);
        const std::vector<Plane> ref = st.reference(0, 2, 41 + c.partition);
        ASSERT_EQ(st.header(interHeader(1, {1})), 0);
        const svac2dec_frame_context& fc = st.ctx->fc;
        BoolEncoder e;
        e.putBit(0);
        e.putTree(svac2dec_partition_tree, fc.partition_probs[0], c.partition);
        e.put(1, fc.skip_probs[0]);
        e.put(1, fc.intra_inter_probs[0]);
        for (const auto& v : c.eighths) {
            e.putTree(svac2dec_inter_mode_tree, fc.inter_mode_probs[2], NEWMV - NEARESTMV);
            putNewMvEighths(e, fc.mv, v.first, v.second, false);
        }
        auto payload = e.finish();
        payload.push_back(0x80);
        ASSERT_EQ(st.unit(1, payload), 0);
        const mode_info* mi = st.ctx->prev_owner_origin ? st.ctx->prev_owner_origin[0] : nullptr;
        ASSERT_NE(mi, nullptr);
        ASSERT_EQ(mi->sb_type, c.bsize);
        const std::vector<Plane> out = st.output();
        const int w4 = svac2dec_num_4x4_w[c.bsize], h4 = svac2dec_num_4x4_h[c.bsize];
        size_t k = 0;
        for (int y = 0; y < 2; y += h4)
            for (int x = 0; x < 2; x += w4) {
                const auto v = c.eighths[k++];
                // The whole picture filtered at the part's vector, read where the part lies.
                const std::vector<uint8_t> want = filtered(ref[0], kSide, kSide, 2 * v.first, 2 * v.second);
                for (int yy = 4 * y; yy < 4 * (y + h4); ++yy)
                    for (int xx = 4 * x; xx < 4 * (x + w4); ++xx)
                        ASSERT_EQ(out[0].at(yy, xx), want[static_cast<size_t>(yy) * kSide + xx])
                            << "luma (" << yy << ", " << xx << ")";
            }
        ASSERT_EQ(k, c.eighths.size());
    }
}
}  // namespace Svac2InterBlocksTest_cpp
