// Syntax and derivations of P and B macroblocks on a context set up by hand: the inter
// coded block pattern and quantiser, motion-vector differences, the predictor rules,
// temporal direct and symmetric vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "CabacEncoder.h"
#include "StreamTestUtil.h"
#include "SvacInterWriter.h"
#include "bitstream.h"
#include "decoder_inter.h"

// This file's own names, apart from the other test sources built with it.
namespace InterSyntaxTest_cpp {
using namespace svac_test;
namespace {

class InterSyntax : public SyntaxTest {
protected:
    void SetUp() override
    {
        SyntaxTest::SetUp();
        ctx->slice_kind = SVAC_SLICE_P;
        st_ = svac_mb_state(ctx);
        for (SVAC_MvEntry& e : st_->mv_cache)
            e = SVAC_MvEntry{0, 0, 1, -1, 0, 0};
    }

    void arithmetic(CabacEncoder& enc)
    {
        data_ = enc.finish();
        data_.resize(data_.size() + 64, 0);
        ctx->entropy_coding = 1;
        svac_aec_start(&ctx->mb.aec, data_.data(), data_.size());
    }

    void distances(int d0, int d1)
    {
        ctx->mb.distance0 = d0;
        ctx->mb.distance1 = d1;
        ctx->mb.scale0 = d0 ? 512 / d0 : 0;
        ctx->mb.scale1 = d1 ? 512 / d1 : 0;
    }

    SVAC_MbLayerState* st_ = nullptr;
};

SVAC_MvEntry mv(int x, int y, int ref)
{
    return SVAC_MvEntry{int16_t(x), int16_t(y), 1, int16_t(ref), 0, 0};
}

// The predictor of a block on reference r at distance dist from its neighbours n (A, B,
// C), worked out from the rule: the first-match shortcuts, then the median of the
// scaled vectors (scale(ref) of each neighbour's reference) by their pairwise distances.
template <typename Scale>
void expected_predictor(const SVAC_MvEntry n[3], int direction, int r, int32_t dist, Scale scale, int64_t* ex,
                        int64_t* ey)
{
    int64_t v[3][2];
    for (int i = 0; i < 3; ++i) {
        v[i][0] = svac_scale_mv(n[i].mv_x, dist, scale(n[i].ref_idx));
        v[i][1] = svac_scale_mv(n[i].mv_y, dist, scale(n[i].ref_idx));
    }
    const bool a = n[0].ref_idx >= 0, b = n[1].ref_idx >= 0, c = n[2].ref_idx >= 0;
    int pick = -1;
    if (!a && b && !c)
        pick = 1;
    else if (!a && !b && c)
        pick = 2;
    else if (a && !b && !c)
        pick = 0;
    else if (direction >= 1 && direction <= 3 && n[direction - 1].ref_idx == r)
        pick = direction - 1;
    if (pick >= 0) {
        *ex = n[pick].mv_x;
        *ey = n[pick].mv_y;
        return;
    }
    auto d = [&](int i, int j) { return std::llabs(v[i][0] - v[j][0]) + std::llabs(v[i][1] - v[j][1]); };
    // The median: the vector whose two distances to the others are not both the
    // extremes, by the rule's tie order.
    const int64_t ab = d(0, 1), bc = d(1, 2), ca = d(2, 0);
    int64_t f;
    if (bc < ab)
        f = bc >= ca ? bc : (ab < ca ? ab : ca);
    else
        f = ca >= bc ? bc : (ab > ca ? ab : ca);
    const int i = ab == f ? 2 : (bc == f ? 0 : 1);
    *ex = v[i][0];
    *ey = v[i][1];
}

} // namespace

// The VLC quantiser delta of inter macroblocks wraps modulo 56 above the depth offset,
// as in arithmetic coding; masking to 6 bits turned the 10-bit quantisers 64 to 69
// into 0 to 5. Deltas inside -55..55 are added directly, others reduced first; each case
// goes through the 4:2:0 reader that takes a short pattern code and delta from one
// window, and through the plain reads (4:0:0, whose pattern code 3 is 4).
TEST_F(InterSyntax, VlcQuantiserDeltaWrapsAboveTheDepthOffset)
{
    struct Case {
        int depth, qp, delta, expect;
    };
    const Case cases[] = {
        {2, 62, 2, 64}, {2, 66, 3, 69}, {2, 69, 1, 14}, {2, 14, -1, 69}, {2, 30, 5, 35},
        {0, 50, 10, 4}, {0, 3, -5, 54}, {0, 20, 0, 20}, {2, 40, 56 * 3 + 1, 41},
        // Each side of the range's ends and of the deltas that reduce modulo 56.
        {0, 0, -1, 55}, {0, 55, 1, 0}, {0, 55, 0, 55}, {0, 30, 56, 30}, {0, 30, -56, 30}, {0, 30, 57, 31},
        {0, 30, -57, 29}, {0, 30, 55, 29}, {0, 30, -55, 31}, {2, 14, 55, 69}, {2, 69, -55, 14}, {2, 69, 0, 69},
        {2, 14, -56 * 5 - 1, 69}, {0, 10, 15, 25}, {0, 10, -15, 51}, {0, 10, 16, 26}, {0, 10, -16, 50},
        {0, 10, 1 << 20, 10 + (1 << 20) % 56}, {0, 10, -(1 << 20), 10 - (1 << 20) % 56 + 56},
        {2, 69, (1 << 30) - 1, 14 + (69 - 14 + ((1 << 30) - 1) % 56) % 56},
        {2, 14, -((1 << 30) - 1), 14 + (56 - ((1 << 30) - 1) % 56) % 56},
        // The longest codes the reader takes: 2^31 - 1 is 15 modulo 56, and added to the
        // quantiser unreduced it would overflow.
        {0, 55, INT32_MAX, 14}, {0, 0, -INT32_MAX, 41}, {2, 69, INT32_MAX, 28}, {2, 14, -INT32_MAX, 55},
    };
    struct Form {
        int cf, code, cbp;
    };
    for (const Form f : {Form{1, 1, 15}, Form{0, 3, 4}}) {
        sps_->chroma_format_idc = f.cf;
        for (const Case& c : cases) {
            depth(c.depth);
            ctx->qp = c.qp;
            BitWriter bw;
            bw.ue(uint64_t(f.code));
            bw.se(c.delta);
            bits(bw);
            SCOPED_TRACE(::testing::Message() << "cf " << f.cf << " depth " << c.depth << " qp " << c.qp
                                              << " delta " << c.delta);
            ASSERT_EQ(svac_read_inter_cbp(ctx), 0);
            EXPECT_EQ(ctx->mb.cbp, f.cbp);
            EXPECT_EQ(ctx->qp, c.expect);
            EXPECT_EQ(ctx->bs.position, int32_t(bw.bit_count()));
        }
    }
}

// Pattern codes: no quantiser delta after a zero pattern; the second 4:2:2 code adds the
// lower chroma blocks; codes beyond the format's table are illegal (-8).
TEST_F(InterSyntax, CodedBlockPatternCodes)
{
    struct Case {
        int cf;
        std::vector<int> codes;
        int result, cbp;
    };
    const Case cases[] = {
        {1, {0}, 0, 0},   {1, {2}, 0, 63},  {1, {63}, 0, 38},  {2, {9, 1}, 0, 31},
        {0, {3}, 0, 4},   {1, {64}, -8, 0}, {2, {16, 0}, -8, 0}, {0, {40}, -8, 0},
        {2, {1, 16}, -8, 0},
    };
    for (const Case& c : cases) {
        PrintCapture cap;
        sps_->chroma_format_idc = c.cf;
        ctx->qp = 30;
        ctx->mb.cbp = 0;
        BitWriter bw;
        for (int code : c.codes)
            bw.ue(uint64_t(code));
        bw.se(3);
        bits(bw);
        EXPECT_EQ(svac_read_inter_cbp(ctx), c.result) << c.codes[0];
        if (c.result == 0) {
            EXPECT_EQ(ctx->mb.cbp, c.cbp) << c.codes[0];
            EXPECT_EQ(ctx->qp, c.cbp ? 33 : 30);
        } else {
            EXPECT_NE(cap.str().find("illegal inter cbp"), std::string::npos);
        }
    }
}

// The VLC pattern and quantiser delta against the plain reads they stand for: short and
// long codes, fixed quantiser, and payloads cut anywhere in or before either code (the
// reader's position and exhaustion must match too).
TEST_F(InterSyntax, VlcPatternAndDeltaMatchPlainReads)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const int code = rng() % 3 ? int(rng() % 31) : int(rng() % 64);
        const int delta = rng() % 3 ? int(rng() % 31) - 15 : int(rng() % 20000) - 10000;
        ctx->fixed_qp = round % 7 == 0;
        BitWriter bw;
        bw.ue(uint64_t(code));
        bw.se(delta);
        bw.se(1);
        const std::vector<uint8_t> full = bw.rbsp();
        const int32_t cut = int32_t(rng() % (8 * full.size() + 1));
        data_ = full;
        data_.resize(data_.size() + 64, 0);

        // Reference: the plain reads on a reader of its own.
        SVAC_Bitstream ref;
        svac_bs_init(&ref, data_.data(), cut);
        const int c = svac_read_ue(&ref);
        const int cbp = svac_cbp64[c][1];
        int qp = 30;
        if (cbp != 0 && !ctx->fixed_qp)
            qp = svac_wrap_qp(ctx, int(int64_t(qp) + (svac_read_se(&ref) % 56)));

        svac_bs_init(&ctx->bs, data_.data(), cut);
        ctx->qp = 30;
        ctx->mb.cbp = -1;
        ASSERT_EQ(svac_read_inter_cbp(ctx), 0) << code << " " << delta << " cut " << cut;
        EXPECT_EQ(ctx->mb.cbp, cbp) << code << " " << delta << " cut " << cut;
        EXPECT_EQ(ctx->qp, qp) << code << " " << delta << " cut " << cut;
        EXPECT_EQ(ctx->bs.position, ref.position) << code << " " << delta << " cut " << cut;
        EXPECT_EQ(svac_bs_exhausted(&ctx->bs), svac_bs_exhausted(&ref)) << code << " " << delta << " cut " << cut;
    }
}

// Differences in arithmetic coding from explicit bins: 8 is seven 0 bins after 1, 0; 9
// is the escape with prefix 0 and suffix 000; the escape prefix stops at 16 ones, so an
// endless run of ones gives a bounded value instead of an overflowing 2^m.
TEST_F(InterSyntax, ArithmeticDifferenceBins)
{
    struct Case {
        const char* what;
        std::function<void(CabacEncoder&)> bins;
        int expect;
    };
    const int b = SVAC_CTX_MVD_X;
    const Case cases[] = {
        {"zero", [&](CabacEncoder& e) { e.encode(b, 0); }, 0},
        {"8", [&](CabacEncoder& e) {
             e.encode(b, 1);
             e.encode(b + 3, 0);
             e.encode(b + 4, 0);
             for (int i = 0; i < 6; ++i)
                 e.encode(b + 5, 0);
             e.encode_fixed(0);
         }, 8},
        {"-3", [&](CabacEncoder& e) {
             e.encode(b, 1);
             e.encode(b + 3, 0);
             e.encode(b + 4, 0);
             e.encode(b + 5, 0);
             e.encode(b + 5, 1);
             e.encode_fixed(1);
         }, -3},
        {"9", [&](CabacEncoder& e) {
             e.encode(b, 1);
             e.encode(b + 3, 1);
             for (int i = 0; i < 4; ++i)
                 e.encode_fixed(0);
             e.encode_fixed(0);
         }, 9},
        {"capped prefix", [&](CabacEncoder& e) {
             e.encode(b, 1);
             e.encode(b + 3, 1);
             for (int i = 0; i < 40; ++i)
                 e.encode_fixed(1);
         }, -(9 + 8 * 65535 + 524287)},
    };
    for (const Case& c : cases) {
        CabacEncoder enc;
        c.bins(enc);
        arithmetic(enc);
        st_->cur_block = 5;
        EXPECT_EQ(svac_decode_mvd_aec(ctx, 0), c.expect) << c.what;
    }
    // Every magnitude round-trips through the writer's encoding, also with a left
    // neighbour that selects the other first-bin contexts.
    for (int left : {0, 5, 40})
        for (int v : {1, -1, 7, 8, -9, 16, 17, 100, -1000, 65535, 9 + 8 * 65535}) {
            CabacEncoder enc;
            encode_mvd_aec(enc, v, SVAC_CTX_MVD_Y, left);
            arithmetic(enc);
            st_->cur_block = 5;
            st_->mv_cache[4].mvd_y = int16_t(left);
            EXPECT_EQ(svac_decode_mvd_aec(ctx, 1), v) << left;
        }
}

// In B slices the first bin's context falls to the first one when the partition's
// direction does not go with its left neighbour's (0 and 2 take 0 or 2, 1 takes 1 or 2,
// symmetric ones none); otherwise the left difference selects it. The left difference
// alternates, so a matching pair adapts two first-bin models and any other one; the
// wrong choice desynchronises the run.
TEST_F(InterSyntax, BDifferenceContextFollowsTheLeftDirection)
{
    ctx->slice_kind = SVAC_SLICE_B;
    // matches[cur][left], directions 0 forward, 1 backward, 2 both, 3 symmetric.
    const bool matches[4][4] = {
        {true, false, true, false},
        {false, true, true, false},
        {true, false, true, false},
        {false, false, false, false},
    };
    const int values[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 20, 0, 0, 0, 1};
    for (int cur = 0; cur < 4; ++cur)
        for (int left = 0; left < 4; ++left)
            for (int pos : {1, 3}) {
                st_->b_direction_pos = pos;
                st_->b_direction[pos] = cur;
                st_->b_direction[pos - 1] = left;
                CabacEncoder enc;
                for (size_t i = 0; i < std::size(values); ++i)
                    encode_mvd_aec(enc, values[i], SVAC_CTX_MVD_X, matches[cur][left] ? 40 * int(i & 1) : 0);
                arithmetic(enc);
                st_->cur_block = 5;
                for (size_t i = 0; i < std::size(values); ++i) {
                    st_->mv_cache[4].mvd_x = int16_t(40 * (i & 1));
                    ASSERT_EQ(svac_decode_mvd_aec(ctx, 0), values[i]) << cur << " " << left << " " << pos << " #" << i;
                }
            }
}

// The predictor rules, first match wins; vectors in quarter samples.
TEST_F(InterSyntax, PredictorRules)
{
    struct Case {
        const char* what;
        int x, c, direction, r;
        std::vector<std::pair<int, SVAC_MvEntry>> cache;
        int px, py;
    };
    const Case cases[] = {
        // Only B has a reference: its vector unscaled, though it names the other picture.
        {"only B", 5, 3, SVAC_MVP_MEDIAN, 0, {{1, mv(12, -7, 1)}}, 12, -7},
        // C intra is not replaced by D: three zero vectors take part in the median.
        {"C intra", 5, 3, SVAC_MVP_MEDIAN, 0, {{3, mv(0, 0, -2)}, {0, mv(40, 40, 0)}}, 0, 0},
        // C unavailable: D stands in.
        {"D for C", 5, 3, SVAC_MVP_MEDIAN, 0, {{0, mv(20, 8, 0)}}, 20, 8},
        // The lower-right block always uses D (entry 5) in place of C.
        {"lower right", 10, 7, SVAC_MVP_MEDIAN, 0,
         {{9, mv(0, 0, -3)}, {6, mv(0, 0, -3)}, {7, mv(100, 100, 0)}, {5, mv(4, 4, 0)}}, 4, 4},
        // Scaled median: A' = (8, 0), B' = (-2, 3), C' = (2, 2); VAB 13, VBC 5, VCA 8.
        {"median", 5, 3, SVAC_MVP_MEDIAN, 0, {{4, mv(8, 0, 0)}, {1, mv(-3, 6, 1)}, {3, mv(2, 2, 0)}}, -2, 3},
        // Equal distances: C'.
        {"ties", 5, 3, SVAC_MVP_SKIP, 0, {{4, mv(4, 0, 0)}, {1, mv(0, 4, 0)}, {3, mv(-4, 0, 0)}}, -4, 0},
        {"left", 5, 2, SVAC_MVP_LEFT, 0, {{4, mv(5, 5, 0)}, {1, mv(9, 9, 0)}, {2, mv(1, 1, 0)}}, 5, 5},
        {"upper", 5, 3, SVAC_MVP_UPPER, 0, {{4, mv(5, 5, 0)}, {1, mv(9, 9, 0)}, {3, mv(1, 1, 0)}}, 9, 9},
        {"upper-right", 6, 3, SVAC_MVP_UPPER_RIGHT, 0, {{5, mv(5, 5, 0)}, {2, mv(9, 9, 0)}, {3, mv(1, 1, 0)}}, 1, 1},
        // Upper with B on the other reference: the median decides (C' = (4, 4) here).
        {"upper, other ref", 5, 3, SVAC_MVP_UPPER, 0,
         {{4, mv(4, 4, 0)}, {1, mv(2, 2, 1)}, {3, mv(4, 4, 0)}}, 4, 4},
    };
    for (const Case& c : cases) {
        for (SVAC_MvEntry& e : st_->mv_cache)
            e = SVAC_MvEntry{0, 0, 1, -1, 0, 0};
        distances(2, 4);
        for (const auto& [i, e] : c.cache)
            st_->mv_cache[i] = e;
        BitWriter bw;
        bw.se(0);
        bw.se(0);
        bits(bw);
        svac_predict_mv(ctx, c.x, c.c, c.direction, SVAC_MVP_COPY_NONE, c.r);
        const SVAC_MvEntry& e = st_->mv_cache[c.x];
        EXPECT_EQ(e.mv_x, c.px) << c.what;
        EXPECT_EQ(e.mv_y, c.py) << c.what;
        EXPECT_EQ(e.ref_idx, c.r);
        EXPECT_EQ(e.distance, 2);
    }
}

// Random neighbours (references -1, 0 or 1, vectors up to the 16-bit extremes) at
// distances whose scales are exact (a power of two) and inexact, in every direction:
// the predictor equals the rule worked out here from the scaled components, with the
// same first-match shortcuts. Neighbours all on the block's reference at an exact scale
// take a shorter path in the decoder; the others the general one.
TEST_F(InterSyntax, PredictorMatchesScaledRuleOnRandomNeighbours)
{
    std::mt19937 rng(77);
    auto comp = [&]() {
        const uint32_t k = rng() % 8;
        return k == 0 ? 32767 : k == 1 ? -32768 : int(rng() % 64) - 32;
    };
    const int pairs[][2] = {{2, 4}, {4, 8}, {1, 2}, {3, 6}, {5, 7}, {6, 2}};
    for (const auto& dp : pairs)
        for (int iter = 0; iter < 400; ++iter) {
            distances(dp[0], dp[1]);
            const int direction = int(rng() % 5);
            const int r = int(rng() % 2);
            for (SVAC_MvEntry& e : st_->mv_cache)
                e = SVAC_MvEntry{0, 0, 1, -1, 0, 0};
            // A (4), B (1), C (3) mostly on reference r; every fourth round all on it
            // (at the inexact scales the decoder scales them with one factor).
            const bool all_on_ref = iter % 4 == 0;
            for (const int i : {4, 1, 3}) {
                const uint32_t k = rng() % 8;
                const int ref = k < 5 || all_on_ref ? r : int(k % 3) - 1;
                st_->mv_cache[i] = ref < 0 ? mv(0, 0, ref) : mv(comp(), comp(), ref);
            }
            const SVAC_MvEntry n[3] = {st_->mv_cache[4], st_->mv_cache[1], st_->mv_cache[3]};
            const int32_t dist = r == 0 ? dp[0] : dp[1];
            auto scale = [&](int ref) { return ref <= 0 ? 512 / dp[0] : 512 / dp[1]; };
            int64_t ex, ey;
            expected_predictor(n, direction, r, dist, scale, &ex, &ey);
            BitWriter bw;
            bw.se(0);
            bw.se(0);
            bits(bw);
            // Directions 1..3 with the matching copy-free call; 4 is the skip rule (no
            // differences read), 0 the median.
            svac_predict_mv(ctx, 5, 3, direction, SVAC_MVP_COPY_NONE, r);
            const SVAC_MvEntry& e = st_->mv_cache[5];
            ASSERT_EQ(e.mv_x, int16_t(uint16_t(uint64_t(ex)))) << "distances " << dp[0] << "," << dp[1] << " iter " << iter;
            ASSERT_EQ(e.mv_y, int16_t(uint16_t(uint64_t(ey)))) << "distances " << dp[0] << "," << dp[1] << " iter " << iter;
        }
}

// The median among near vectors, where the pairwise distances tie in every pattern
// (two or all three equal, in each order): every neighbour vector with components -1..1
// (all 729 triples), with the neighbours on the block's reference at an exact scale (the
// decoder's shorter path), all on it at an inexact scale (one factor for all), and with
// C on the other reference at an inexact one (the general path, C scaled).
TEST_F(InterSyntax, PredictorMedianTieOrder)
{
    struct Setup {
        int d0, d1, ref_c;
    };
    const Setup setups[] = {{2, 4, 0}, {3, 6, 0}, {3, 6, 1}};
    for (const Setup& su : setups)
        for (int k = 0; k < 729; ++k) {
            int comp[6];
            for (int j = 0, t = k; j < 6; ++j, t /= 3)
                comp[j] = t % 3 - 1;
            distances(su.d0, su.d1);
            for (SVAC_MvEntry& e : st_->mv_cache)
                e = SVAC_MvEntry{0, 0, 1, -1, 0, 0};
            st_->mv_cache[4] = mv(comp[0], comp[1], 0);
            st_->mv_cache[1] = mv(comp[2], comp[3], 0);
            st_->mv_cache[3] = mv(comp[4], comp[5], su.ref_c);
            const SVAC_MvEntry n[3] = {st_->mv_cache[4], st_->mv_cache[1], st_->mv_cache[3]};
            auto scale = [&](int ref) { return ref <= 0 ? 512 / su.d0 : 512 / su.d1; };
            int64_t ex, ey;
            expected_predictor(n, SVAC_MVP_SKIP, 0, su.d0, scale, &ex, &ey);
            BitWriter bw;
            bits(bw);
            svac_predict_mv(ctx, 5, 3, SVAC_MVP_SKIP, SVAC_MVP_COPY_NONE, 0);
            const SVAC_MvEntry& e = st_->mv_cache[5];
            ASSERT_EQ(e.mv_x, ex) << "C on " << su.ref_c << ", triple " << k;
            ASSERT_EQ(e.mv_y, ey) << "C on " << su.ref_c << ", triple " << k;
        }
}

// A difference that carries the vector past 16 bits wraps; copy modes fill the entries.
TEST_F(InterSyntax, VectorWrapsAndCopies)
{
    distances(2, 4);
    st_->mv_cache[4] = mv(32767, -32768, 0);
    BitWriter bw;
    bw.se(1);
    bw.se(-1);
    bits(bw);
    svac_predict_mv(ctx, 5, 3, SVAC_MVP_MEDIAN, SVAC_MVP_COPY_ALL, 0);
    for (int i : {5, 6, 9, 10}) {
        EXPECT_EQ(st_->mv_cache[i].mv_x, -32768) << i;
        EXPECT_EQ(st_->mv_cache[i].mv_y, 32767) << i;
        EXPECT_EQ(st_->mv_cache[i].mvd_x, 1) << i;
    }
}

// Scaling, temporal direct and symmetric derivations: the worked numbers, and 32-bit
// wrapping (no signed overflow) at the extremes.
TEST_F(InterSyntax, ScaledVectorsAndDerivations)
{
    EXPECT_EQ(svac_scale_mv(-3, 2, 128), -2);
    EXPECT_EQ(svac_scale_mv(3, 2, 128), 2);
    // (-256 + 255) >> 9 is -1 by the formula (an arithmetic shift floors).
    EXPECT_EQ(svac_scale_mv(-1, 2, 128), -1);
    const int64_t wide = int64_t(32767) * 511 * 512 + 256;
    EXPECT_EQ(svac_scale_mv(32767, 511, 512), int32_t(uint32_t(uint64_t(wide))) >> 9);

    struct Direct {
        int m, s, d, forward, backward;
    };
    const Direct direct[] = {{3, 8192, 1, 1, -1}, {-3, 8192, 1, -1, 1}, {1, 8192, 1, 0, 0}, {8, 4096, 2, 4, -4}};
    for (const Direct& c : direct) {
        EXPECT_EQ(svac_direct_forward(c.m, c.s, c.d), c.forward) << c.m;
        EXPECT_EQ(svac_direct_backward(c.m, c.s, c.d), c.backward) << c.m;
    }
    (void)svac_direct_forward(-32768, 16384, 511);
    (void)svac_direct_backward(32767, 16384, 511);

    EXPECT_EQ(svac_symmetric_backward(-1, 256), 0);
    EXPECT_EQ(svac_symmetric_backward(1, 256), -1);
    EXPECT_EQ(svac_symmetric_backward(8, 512), -8);
    (void)svac_symmetric_backward(-32768, 511 * 512);

    // The co-located entry's index picks the scale; both lists are filled.
    st_->direct_scale0 = 8192;
    st_->direct_scale1 = 4096;
    distances(1, 1);
    const SVAC_MvEntry col[2] = {mv(3, -3, 0), mv(8, 0, 1)};
    svac_direct_temporal(ctx, 5, &col[0]);
    svac_direct_temporal(ctx, 6, &col[1]);
    const SVAC_MvEntry* m = st_->mv_cache;
    EXPECT_EQ(m[5].mv_x, 1);
    EXPECT_EQ(m[5].mv_y, -1);
    EXPECT_EQ(m[5].ref_idx, 1);
    EXPECT_EQ(m[17].mv_x, -1);
    EXPECT_EQ(m[17].mv_y, 1);
    EXPECT_EQ(m[17].ref_idx, 0);
    EXPECT_EQ(m[6].mv_x, 2); // (4096 * 9 - 1) >> 14
    EXPECT_EQ(m[18].mv_x, -2);
}

// The temporal-direct components, computed with the signs set by mask, against the rule
// written out per sign in 64-bit arithmetic reduced to 32 bits: every 16-bit co-located
// component, with scales and distances up to the 32-bit extremes (where the products wrap).
TEST_F(InterSyntax, DirectComponentsMatchTheRulePerSign)
{
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    auto forward = [&](int32_t m, int32_t s, int32_t d) {
        if (m >= 0)
            return wrap(int64_t(s) * (1 + int64_t(wrap(int64_t(m) * d))) - 1) >> 14;
        return wrap(-int64_t(wrap(int64_t(s) * (1 + int64_t(wrap(-int64_t(wrap(int64_t(m) * d))))) - 1) >> 14));
    };
    auto backward = [&](int32_t m, int32_t s, int32_t d) {
        if (m >= 0)
            return wrap(-int64_t(wrap(int64_t(s) * (1 + int64_t(wrap(int64_t(m) * d))) - 1) >> 14));
        return wrap(int64_t(s) * (1 + int64_t(wrap(-int64_t(wrap(int64_t(m) * d))))) - 1) >> 14;
    };
    const int32_t scales[] = {0, 1, 4096, 8192, 16384, 1 << 20, INT32_MAX, INT32_MIN, -8192};
    const int32_t dists[] = {0, 1, 2, 7, 255, 511, 65535, -1, INT32_MIN};
    int bad = 0;
    for (const int32_t s : scales)
        for (const int32_t d : dists)
            for (int32_t m = -32768; m <= 32767; ++m) {
                if (svac_direct_forward(m, s, d) != forward(m, s, d) ||
                    svac_direct_backward(m, s, d) != backward(m, s, d)) {
                    if (++bad <= 5)
                        ADD_FAILURE() << "m " << m << " s " << s << " d " << d;
                }
            }
    EXPECT_EQ(bad, 0);
}

// B macroblock types outside 7..30 are refused before anything is read.
TEST_F(InterSyntax, BTypesOutOfRange)
{
    PrintCapture cap;
    ctx->slice_kind = SVAC_SLICE_B;
    EXPECT_EQ(svac_decode_b_macroblock(ctx, 5), -2);
    EXPECT_NE(cap.str().find("Invalid mb_type 5 in B frame\n"), std::string::npos);
    cap.clear();
    EXPECT_EQ(svac_decode_b_macroblock(ctx, 31), -3);
    EXPECT_NE(cap.str().find("mb_type < B_8X8 failed at"), std::string::npos);
}
}  // namespace InterSyntaxTest_cpp
