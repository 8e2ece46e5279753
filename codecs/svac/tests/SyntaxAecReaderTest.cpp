// The arithmetic macroblock syntax readers (coded block patterns, quantiser deltas, motion
// differences, alone and in their combined reads) against plain forms written bin by bin
// on the engine's record as the syntax reads: on random engine states (any position,
// near the end of the data, out of data), random models and random neighbour states,
// both must give the same values and leave the same engine, models and macroblock state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StreamTestUtil.h"
#include "cabac.h"
#include "decoder_inter.h"

// This file's own names, apart from the other test sources built with it.
namespace SyntaxAecReaderTest_cpp {
using namespace svac_test;
namespace {

// Reference forms: one bin at a time on the record, every condition as the syntax states it.

int ref_cbp(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_Aec* e = &mb->aec;
    const bool left = st->avail & 1, up = st->avail & 2;
    const int lc = mb->prev_cbp, uc = st->cbp_row[st->mb_x];
    // Luma block k's model: 1 when the block on its left is uncoded, plus 2 when the one
    // above it is (blocks outside an unavailable neighbour count as coded).
    auto coded_left = [&](int k, const int* bins) {
        if (k == 0 || k == 2)
            return !left || ((lc >> (k + 1)) & 1);
        return bins[k - 1] != 0;
    };
    auto coded_above = [&](int k, const int* bins) {
        if (k == 0 || k == 1)
            return !up || ((uc >> (k + 2)) & 1);
        return bins[k - 2] != 0;
    };
    int bins[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const int model = (coded_left(k, bins) ? 0 : 1) + (coded_above(k, bins) ? 0 : 2);
        bins[k] = svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_CBP_LUMA + model]);
    }
    int cbp = bins[0] | bins[1] << 1 | bins[2] << 2 | bins[3] << 3;
    const bool c420 = svac_chroma_format(ctx) == 1;
    const int a = c420 && left && lc > 15 ? 1 : 0;
    const int b = c420 && up && uc > 15 ? 1 : 0;
    if (svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_CBP_CHROMA + a + 2 * b])) {
        const int c = left && (lc & 0xF0) == 0x20 ? 1 : 0;
        const int d = up && (uc & 0xF0) == 0x20 ? 1 : 0;
        if (svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_CBP_CHROMA + c + 2 * d]))
            cbp += 48;
        else
            cbp += svac_aec_decode_bin(e, &e->contexts[56 + c + 2 * d]) ? 32 : 16;
    }
    if (cbp == 0)
        mb->last_qp_delta = 0;
    return cbp;
}

int ref_qp_delta(SVAC_Context* ctx)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_Aec* e = &mb->aec;
    int delta = 0;
    if (svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_QP_DELTA + (mb->last_qp_delta != 0)])) {
        int k = 1;
        SVAC_BinContext* c = &e->contexts[62];
        while (!svac_aec_exhausted(e) && k < 256 && svac_aec_decode_bin(e, c)) {
            ++k;
            c = &e->contexts[63];
        }
        delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
    }
    mb->last_qp_delta = delta;
    return delta;
}

void ref_cbp_qp(SVAC_Context* ctx, int value, bool inter)
{
    SVAC_MbLayer* mb = &ctx->mb;
    const int cf = svac_chroma_format(ctx);
    int cbp = ref_cbp(ctx);
    if (cf == 2)
        cbp += 16 * ref_cbp(ctx);
    mb->cbp = cbp;
    if (!inter && value == 0)
        for (int i = 0; i < 4; ++i)
            if (cbp & (1 << i))
                mb->cbp4x4[i] = uint8_t(ref_cbp(ctx) & 15);
    if (cbp == 0 || ctx->fixed_qp)
        mb->last_qp_delta = 0;
    else
        ctx->qp = svac_wrap_qp(ctx, ctx->qp + ref_qp_delta(ctx));
}

int ref_mvd(SVAC_Context* ctx, int component)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    SVAC_Aec* e = &ctx->mb.aec;
    const int b = component ? SVAC_CTX_MVD_Y : SVAC_CTX_MVD_X;
    bool zero = false;
    if (ctx->slice_kind == SVAC_SLICE_B) {
        const int pos = st->b_direction_pos >= 1 && st->b_direction_pos <= 5 ? st->b_direction_pos : 1;
        const int cur = st->b_direction[pos], left = st->b_direction[pos - 1];
        if (cur == 0 || cur == 2)
            zero = !(left == 0 || left == 2);
        else if (cur == 1)
            zero = !(left == 1 || left == 2);
        else
            zero = true;
    }
    int inc = 0;
    if (!zero) {
        const SVAC_MvEntry& l = st->mv_cache[st->cur_block - 1];
        const int a = std::abs(int(component ? l.mvd_y : l.mvd_x));
        inc = a < 2 ? 0 : (a < 16 ? 1 : 2);
    }
    int32_t mag = 0;
    if (svac_aec_decode_bin(e, &e->contexts[b + inc])) {
        if (!svac_aec_decode_bin(e, &e->contexts[b + 3])) {
            mag = 8;
            for (int k = 1; k <= 7; ++k)
                if (svac_aec_decode_bin(e, &e->contexts[k == 1 ? b + 4 : b + 5])) {
                    mag = k;
                    break;
                }
        } else {
            int m = 0;
            while (m < 16 && !svac_aec_exhausted(e) && svac_aec_decode_fixed(e))
                ++m;
            int32_t v = 0;
            for (int k = 0; k < m + 3 && !svac_aec_exhausted(e); ++k)
                v = (v << 1) | svac_aec_decode_fixed(e);
            mag = 9 + 8 * ((int32_t(1) << m) - 1) + v;
        }
        if (svac_aec_decode_fixed(e))
            mag = -mag;
    }
    return mag;
}

// A coefficient block's pairs (run plus one, signed level) bin by bin: magnitude and run
// as bins until a 1 (the first on one model, the rest on the next), the sign a bin of
// probability one half, the end of the block a bin of two models mixed: the primary set's
// first and the one of the position reached. Ends on the last pair that fits and when the
// engine runs out of data.
std::vector<int16_t> ref_block(SVAC_Context* ctx, int n, int luma)
{
    SVAC_Aec* e = &ctx->mb.aec;
    const bool field = ctx->field_parity >= 0;
    SVAC_BinContext* c = e->contexts + (field ? (luma ? SVAC_CTX_COEF_LUMA_FIELD : SVAC_CTX_COEF_CHROMA_FIELD)
                                              : (luma ? SVAC_CTX_COEF_LUMA_FRAME : SVAC_CTX_COEF_CHROMA_FRAME));
    static const int kThreshold[5] = {0, 1, 2, 4, 3000};
    const size_t max_pairs = n == 8 ? 65 : 17;
    const int last_pos = n * n - 1;
    auto until_one = [&](SVAC_BinContext* first, SVAC_BinContext* later) {
        int k = 1;
        if (svac_aec_decode_bin(e, first))
            return k;
        while (!svac_aec_exhausted(e) && k < 0x7FFF) {
            ++k;
            if (svac_aec_decode_bin(e, later))
                break;
        }
        return k;
    };
    std::vector<int16_t> pairs;
    int primary = 0, position = 0;
    for (;;) {
        SVAC_BinContext* cp = c + 7 * primary;
        const int mag = until_one(cp + 1, cp + 2);
        const int sign = svac_aec_decode_fixed(e);
        SVAC_BinContext* cr = cp + (mag == 1 ? 3 : 5);
        const int run1 = until_one(cr, cr + 1);
        pairs.push_back(int16_t(run1));
        pairs.push_back(int16_t(sign ? -mag : mag));
        if (mag > kThreshold[primary])
            primary = mag <= 2 ? mag : (mag <= 4 ? 3 : 4);
        position = std::min(position + run1, last_pos);
        if (pairs.size() == 2 * max_pairs || svac_aec_exhausted(e))
            break;
        if (svac_aec_decode_bin_mixed(e, c + 7 * primary, c + 35 + position / 2))
            break;
    }
    return pairs;
}

// What a read may change.
struct Snapshot {
    SVAC_Aec aec;
    int32_t qp, last_qp_delta, cbp;
    uint8_t cbp4x4[4];
};

class SyntaxAecReader : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        sps_ = &ctx->sps[0];
        ctx->sps_cur = sps_;
        ctx->layer_idx = 0;
        ctx->entropy_coding = 1;
        st_ = svac_mb_state(ctx);
        saved_row_ = st_->cbp_row;
        st_->cbp_row = row_ + 1;
    }
    void TearDown() override
    {
        st_->cbp_row = saved_row_;
        DecoderTest::TearDown();
    }

    // A random engine, models and neighbourhood: the engine started on random data
    // (sometimes short, sometimes with long zero or one runs) and moved on by random
    // bins of models the readers do not use, so that it stands anywhere from the start
    // to past the end of its data.
    void randomise(std::mt19937& rng)
    {
        static const size_t kLengths[] = {0, 1, 2, 3, 5, 8, 9, 12, 17, 40, 200};
        const size_t len = kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])];
        data_.reset(new uint8_t[len ? len : 1]);
        const int style = int(rng() % 4);
        for (size_t i = 0; i < len; ++i) {
            const uint8_t v = uint8_t(rng());
            data_[i] = style == 1 && (rng() % 4) ? 0 : (style == 2 && (rng() % 4) ? 0xFF : v);
        }
        SVAC_Aec* e = &ctx->mb.aec;
        svac_aec_start(e, data_.get(), len);
        for (int i = SVAC_CTX_SKIP_RUN; i < SVAC_AEC_CONTEXTS; ++i) {
            SVAC_BinContext& c = e->contexts[i];
            c.mps = uint8_t(rng() & 1);
            c.cycno = uint8_t(rng() % 4);
            const uint32_t r = rng() % 8;
            c.lg_pmps = uint16_t(r == 0 ? 1 + rng() % 8 : (r == 1 ? 1016 + rng() % 8 : 1 + rng() % 1023));
        }
        const int steps = int(rng() % (len * 12 + 4));
        for (int i = 0; i < steps; ++i) {
            if (rng() % 5 == 0)
                (void)svac_aec_decode_fixed(e);
            else
                (void)svac_aec_decode_bin(e, &e->contexts[SVAC_CTX_COEF_LUMA_FRAME + int(rng() % 200)]);
        }

        const int cf = int(rng() % 3);
        sps_->chroma_format_idc = cf;
        const int depth = (rng() & 1) ? 2 : 0;
        sps_->bit_depth_luma_minus8 = sps_->bit_depth_chroma_minus8 = depth;
        ctx->bit_depth = 8 + depth;
        ctx->fixed_qp = rng() % 4 == 0;
        ctx->qp = 7 * depth + int(rng() % 56);
        ctx->slice_kind = (rng() & 1) ? SVAC_SLICE_B : SVAC_SLICE_P;
        SVAC_MbLayer* mb = &ctx->mb;
        mb->last_qp_delta = (rng() & 1) ? 0 : int(rng() % 9) - 4;
        mb->prev_cbp = int32_t(rng() % 2 ? rng() % 64 : rng() % 256);
        mb->cbp = int32_t(rng() % 256);
        for (uint8_t& c : mb->cbp4x4)
            c = uint8_t(rng() % 16);
        st_->avail = int32_t(rng() % 16);
        st_->mb_x = int32_t(rng() % 8);
        for (uint8_t& c : row_)
            c = uint8_t(rng() % 2 ? rng() % 64 : rng() % 256);
        st_->b_direction_pos = int32_t(rng() % 9) - 1;
        for (int32_t& d : st_->b_direction)
            d = int32_t(rng() % 6) - 1;
        st_->cur_block = 1 + int32_t(rng() % 23);
        static const int16_t kMvd[] = {0, 1, -1, 2, -2, 15, -15, 16, -16, 17, 300, -300, 32767, -32768};
        for (SVAC_MvEntry& m : st_->mv_cache) {
            m.mvd_x = (rng() & 1) ? kMvd[rng() % 14] : int16_t(rng());
            m.mvd_y = (rng() & 1) ? kMvd[rng() % 14] : int16_t(rng());
        }
    }

    Snapshot snap() const
    {
        Snapshot s;
        s.aec = ctx->mb.aec;
        s.qp = ctx->qp;
        s.last_qp_delta = ctx->mb.last_qp_delta;
        s.cbp = ctx->mb.cbp;
        std::memcpy(s.cbp4x4, ctx->mb.cbp4x4, 4);
        return s;
    }

    void restore(const Snapshot& s)
    {
        ctx->mb.aec = s.aec;
        ctx->qp = s.qp;
        ctx->mb.last_qp_delta = s.last_qp_delta;
        ctx->mb.cbp = s.cbp;
        std::memcpy(ctx->mb.cbp4x4, s.cbp4x4, 4);
    }

    // Runs the reference and then, from the same state, the reader; both must give the
    // same value and leave the same state.
    template <class Ref, class Read>
    void expect_same(Ref ref, Read read, const char* what, int iteration)
    {
        const Snapshot before = snap();
        const int64_t want = ref();
        const Snapshot after_ref = snap();
        restore(before);
        const int64_t got = read();
        const Snapshot after = snap();
        ASSERT_EQ(got, want) << what << " #" << iteration;
        const SVAC_Aec& a = after.aec;
        const SVAC_Aec& b = after_ref.aec;
        ASSERT_EQ(a.pos, b.pos) << what << " #" << iteration;
        ASSERT_EQ(a.fast_end, b.fast_end) << what << " #" << iteration;
        ASSERT_EQ(a.x, b.x) << what << " #" << iteration;
        ASSERT_EQ(a.y, b.y) << what << " #" << iteration;
        // y_last is not compared: out of data the record's half-probability bin and the
        // register copy's leave different offsets there, and nothing that decodes reads it.
        ASSERT_EQ(a.exhausted, b.exhausted) << what << " #" << iteration;
        ASSERT_EQ(std::memcmp(a.contexts, b.contexts, sizeof a.contexts), 0) << what << " models #" << iteration;
        ASSERT_EQ(after.qp, after_ref.qp) << what << " qp #" << iteration;
        ASSERT_EQ(after.last_qp_delta, after_ref.last_qp_delta) << what << " last delta #" << iteration;
        ASSERT_EQ(after.cbp, after_ref.cbp) << what << " cbp #" << iteration;
        ASSERT_EQ(std::memcmp(after.cbp4x4, after_ref.cbp4x4, 4), 0) << what << " 4x4 patterns #" << iteration;
        restore(before);
    }

    SVAC_Sps* sps_ = nullptr;
    SVAC_MbLayerState* st_ = nullptr;
    uint8_t* saved_row_ = nullptr;
    uint8_t row_[10] = {};
    std::unique_ptr<uint8_t[]> data_;
};

constexpr int kIterations = 20000;

} // namespace

TEST_F(SyntaxAecReader, PatternsAndQuantiserDeltasMatchTheBinByBinForm)
{
    std::mt19937 rng(11);
    for (int i = 0; i < kIterations; ++i) {
        randomise(rng);
        expect_same([&] { return ref_cbp(ctx); }, [&] { return svac_decode_cbp_aec(ctx); }, "pattern", i);
        expect_same([&] { return ref_qp_delta(ctx); }, [&] { return svac_decode_qp_delta_aec(ctx); }, "delta", i);
        expect_same(
            [&] {
                const int cbp = ref_cbp(ctx);
                if (cbp == 0 || ctx->fixed_qp)
                    ctx->mb.last_qp_delta = 0;
                else
                    ctx->qp = svac_wrap_qp(ctx, ctx->qp + ref_qp_delta(ctx));
                return cbp;
            },
            [&] { return svac_decode_cbp_qp_aec(ctx); }, "pattern and delta", i);
        for (int value = 0; value < 3; ++value)
            expect_same([&] { return (ref_cbp_qp(ctx, value, false), 0); },
                        [&] { return svac_read_intra_cbp(ctx, value); }, "intra pattern", i);
        expect_same([&] { return (ref_cbp_qp(ctx, 0, true), 0); }, [&] { return svac_read_inter_cbp(ctx); },
                    "inter pattern", i);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(SyntaxAecReader, MotionDifferencesMatchTheBinByBinForm)
{
    std::mt19937 rng(12);
    for (int i = 0; i < kIterations; ++i) {
        randomise(rng);
        for (int component = 0; component < 2; ++component)
            expect_same([&] { return ref_mvd(ctx, component); }, [&] { return svac_decode_mvd_aec(ctx, component); },
                        "difference", i);
        expect_same(
            [&] {
                const int64_t dx = ref_mvd(ctx, 0);
                const int64_t dy = ref_mvd(ctx, 1);
                return dx * (int64_t(1) << 32) + dy;
            },
            [&] {
                int32_t dx = 0, dy = 0;
                svac_decode_mvd_pair_aec(ctx, &dx, &dy);
                return int64_t(dx) * (int64_t(1) << 32) + dy;
            },
            "difference pair", i);
        if (HasFatalFailure())
            return;
    }
}

// Coefficient blocks of both sizes, luma and chroma, frame and field models, from random
// engine states (long runs and magnitudes on models adapted far, the end of the data in
// the middle of a block, no data left): the reader's pairs, engine and models as the
// bin-by-bin form's.
TEST_F(SyntaxAecReader, CoefficientBlocksMatchTheBinByBinForm)
{
    std::mt19937 rng(13);
    constexpr int16_t kUnwritten = 0x5A5A;
    alignas(16) uint16_t pixels[16 * 16];
    for (int i = 0; i < kIterations; ++i) {
        randomise(rng);
        const int n = (rng() & 1) ? 8 : 4;
        const int luma = int(rng() & 1);
        ctx->field_parity = (rng() & 1) ? -1 : int32_t(rng() & 1);
        std::vector<int16_t> want;
        std::fill(std::begin(ctx->mb.pairs), std::end(ctx->mb.pairs), kUnwritten);
        expect_same([&] { return (want = ref_block(ctx, n, luma), 0); },
                    [&] {
                        std::fill(std::begin(pixels), std::end(pixels), uint16_t(0));
                        uint8_t* dst = reinterpret_cast<uint8_t*>(pixels);
                        return n == 8 ? svac_decode_block8x8_aec(ctx, ctx->qp, dst, 16, luma)
                                      : svac_decode_block4x4_aec(ctx, ctx->qp, dst, 16, luma);
                    },
                    "block", i);
        if (HasFatalFailure())
            return;
        // expect_same leaves the state as before; the pairs stay as the reader wrote them.
        ASSERT_FALSE(want.empty());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), ctx->mb.pairs)) << "pairs #" << i;
        if (want.size() < std::size(ctx->mb.pairs)) {
            ASSERT_EQ(ctx->mb.pairs[want.size()], kUnwritten) << "pair count #" << i;
        }
    }
}
}  // namespace SyntaxAecReaderTest_cpp
