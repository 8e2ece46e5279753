// The deblocking driver against an edge-by-edge model of it: for each edge half the
// strength is derived alone from the macroblock types, coded block patterns and motion
// entries, the thresholds are looked up alone, and the kernels are called in the order
// left edge (luma, cb, cr), vertical edges at 4, 8, 12, upper edge (luma, cb, cr),
// horizontal edges at 4, 8, 12, then the 4:2:2 chroma edge at 8. Random macroblocks of
// every type, availability, quantiser, chroma format and depth must give the same calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "DeblockCallRecorder.h"
#include "decoder_internal.h"

// This file's own names, apart from the other test sources built with it.
namespace MacroblockDeblockEdgeTest_cpp {
namespace {

using deblocktest::Call;
using deblocktest::g_calls;
using deblocktest::RecordingSlots;

bool intra(int type)
{
    return type == SVAC_MB_I4x4 || type == SVAC_MB_I8x8;
}

// The model. Thresholds come from the record's tables (filled by the test; the table
// test shows they equal the values looked up one by one).
class Model {
public:
    explicit Model(const SVAC_DeblockParams& p) : p_(p), m_(p.motion_source ? p.motion_source : p.motion) {}

    std::vector<Call> calls()
    {
        out_.clear();
        if (p_.disable)
            return out_;
        const bool left = p_.avail & 1, up = p_.avail & 2;
        const int cf = p_.chroma_format;
        const bool chroma = (cf == 1 || cf == 2) && p_.cb && p_.cr;
        const int sample = p_.luma_shift > 0 ? 2 : 1;
        const int lstr = p_.luma_stride, cstr = p_.chroma_stride;
        const int qp = p_.qp, qpc = p_.chroma_qp_table[qp];
        const int s4 = p_.mb_type == SVAC_MB_I4x4 ? 2 : 0;

        const int left0 = left ? edge_strength(0, 0) : 0, left1 = left ? edge_strength(0, 1) : 0;
        const int up0 = up ? edge_strength(2, 0) : 0, up1 = up ? edge_strength(2, 1) : 0;
        const int x0 = edge_strength(1, 0), x1 = edge_strength(1, 1);
        const int y0 = edge_strength(3, 0), y1 = edge_strength(3, 1);

        if (left0 | left1) {
            const int q = (qp + p_.left_qp + 1) >> 1;
            call(SVAC_LF_LUMA_VER, p_.luma, lstr, p_.luma_table[q], left0, left1);
            if (chroma) {
                const SVAC_EdgeThresholds& t = p_.chroma_table[(qpc + p_.chroma_qp_table[p_.left_qp] + 1) >> 1];
                if (cf == 1) {
                    call(SVAC_LF_CHROMA_VER, p_.cb, cstr, t, left0, left1);
                    call(SVAC_LF_CHROMA_VER, p_.cr, cstr, t, left0, left1);
                } else {
                    for (uint8_t* plane : {p_.cb, p_.cr}) {
                        call(SVAC_LF_CHROMA_VER, plane, cstr, t, left0, left0);
                        call(SVAC_LF_CHROMA_VER, plane + 8 * cstr, cstr, t, left1, left1);
                    }
                }
            }
        }
        const SVAC_EdgeThresholds& inner = p_.luma_table[qp];
        call(SVAC_LF_LUMA_VER, p_.luma + 4 * sample, lstr, inner, s4, s4);
        call(SVAC_LF_LUMA_VER, p_.luma + 8 * sample, lstr, inner, x0, x1);
        call(SVAC_LF_LUMA_VER, p_.luma + 12 * sample, lstr, inner, s4, s4);
        if (up0 | up1) {
            const int q = (qp + p_.upper_qp + 1) >> 1;
            call(SVAC_LF_LUMA_HOR, p_.luma, lstr, p_.luma_table[q], up0, up1);
            if (chroma) {
                const SVAC_EdgeThresholds& t = p_.chroma_table[(qpc + p_.chroma_qp_table[p_.upper_qp] + 1) >> 1];
                call(SVAC_LF_CHROMA_HOR, p_.cb, cstr, t, up0, up1);
                call(SVAC_LF_CHROMA_HOR, p_.cr, cstr, t, up0, up1);
            }
        }
        call(SVAC_LF_LUMA_HOR, p_.luma + 4 * lstr, lstr, inner, s4, s4);
        call(SVAC_LF_LUMA_HOR, p_.luma + 8 * lstr, lstr, inner, y0, y1);
        call(SVAC_LF_LUMA_HOR, p_.luma + 12 * lstr, lstr, inner, s4, s4);
        if (chroma && cf == 2) {
            const SVAC_EdgeThresholds& t = p_.chroma_table[qpc];
            call(SVAC_LF_CHROMA_HOR, p_.cb + 8 * cstr, cstr, t, y0, y1);
            call(SVAC_LF_CHROMA_HOR, p_.cr + 8 * cstr, cstr, t, y0, y1);
        }
        return out_;
    }

private:
    // Edge 0 left, 1 vertical at 8, 2 upper, 3 horizontal at 8; half 0 upper or left.
    int edge_strength(int e, int half) const
    {
        const int type = p_.mb_type;
        if (intra(type))
            return (e == 0 || e == 2) ? 3 : 2;
        if ((e == 0 && intra(p_.left_type)) || (e == 2 && intra(p_.upper_type)))
            return 3;
        // 8x8 blocks of the macroblock: 0 1 / 2 3. Motion entries: 1, 2 above; 4, 8 left;
        // 5, 6, 9, 10 the macroblock's blocks.
        const int cbp = p_.cbp;
        auto own = [cbp](int block) { return (cbp >> block) & 1; };
        int coded = 0, a = 0, b = 0;
        switch (e) {
        case 0:
            coded = ((p_.left_cbp >> (half ? 3 : 1)) & 1) | own(half ? 2 : 0);
            a = half ? 8 : 4;
            b = half ? 9 : 5;
            break;
        case 1:
            coded = own(half ? 2 : 0) | own(half ? 3 : 1);
            a = half ? 9 : 5;
            b = half ? 10 : 6;
            break;
        case 2:
            coded = ((p_.upper_cbp >> (half ? 3 : 2)) & 1) | own(half ? 1 : 0);
            a = half ? 2 : 1;
            b = half ? 6 : 5;
            break;
        default:
            coded = own(half ? 1 : 0) | own(half ? 3 : 2);
            a = half ? 6 : 5;
            b = half ? 10 : 9;
            break;
        }
        if (coded)
            return 2;
        const bool b_type = type >= SVAC_MB_B_FIRST;
        return differs(m_[a], m_[b]) || (b_type && differs(m_[a + 12], m_[b + 12])) ? 1 : 0;
    }

    static bool differs(const SVAC_MvEntry& x, const SVAC_MvEntry& y)
    {
        return std::abs(int(x.mv_x) - int(y.mv_x)) >= 4 || std::abs(int(x.mv_y) - int(y.mv_y)) >= 4 ||
               x.ref_idx != y.ref_idx;
    }

    void call(int kind, uint8_t* pix, int stride, const SVAC_EdgeThresholds& t, int bs0, int bs1)
    {
        if (!(bs0 | bs1) || !t.on)
            return;
        out_.push_back({kind, pix, stride, t.alpha, t.beta, int((t.tc >> (8 * bs0)) & 0xFF),
                        int((t.tc >> (8 * bs1)) & 0xFF), bs0, bs1});
    }

    const SVAC_DeblockParams& p_;
    const SVAC_MvEntry* m_;
    std::vector<Call> out_;
};

TEST(MacroblockDeblockEdge, RandomMacroblocksGiveTheCallsOfTheEdgeByEdgeModel)
{
    static uint8_t luma[64 * 64], cb[64 * 64], cr[64 * 64];
    RecordingSlots slots;
    std::mt19937 rng(4242);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    int filtered = 0, inter_partial = 0;
    for (int iter = 0; iter < 40000; ++iter) {
        auto p = std::make_unique<SVAC_DeblockParams>();
        p->luma = luma + 16 * 64 + 16;
        p->cb = rnd(16) ? cb + 8 * 64 + 8 : nullptr;
        p->cr = cr + 8 * 64 + 8;
        p->luma_stride = 64;
        p->chroma_stride = 32 + 32 * rnd(2);
        p->chroma_format = rnd(8) == 0 ? 0 : 1 + rnd(2);
        p->luma_shift = rnd(2) * 2;
        p->chroma_shift = rnd(4) ? p->luma_shift : 0;
        p->alpha_offset = rnd(33) - 16;
        p->beta_offset = rnd(33) - 16;
        p->disable = rnd(50) == 0;
        p->avail = rnd(4);
        auto q = [&] { return 7 * p->luma_shift + rnd(56); };
        p->qp = q();
        p->left_qp = rnd(2) ? p->qp : q();
        p->upper_qp = rnd(2) ? p->qp : q();
        // Types of every kind: intra, P (skip included), B (skip included).
        auto type = [&] { return rnd(5) == 0 ? rnd(2) : 2 + rnd(29); };
        p->mb_type = type();
        p->left_type = type();
        p->upper_type = type();
        p->cbp = rnd(2) ? 0 : rnd(64);
        p->left_cbp = rnd(2) ? 0 : rnd(64);
        p->upper_cbp = rnd(2) ? 0 : rnd(64);
        // Mostly agreeing motion, so that every half takes 0 and 1 often.
        SVAC_MvEntry base{int16_t(rnd(64) - 32), int16_t(rnd(64) - 32), 1, int16_t(rnd(2)), 0, 0};
        SVAC_MvEntry* entries = p->motion;
        static SVAC_MvEntry cache[24];
        if (rnd(2)) {
            entries = cache;
            p->motion_source = cache;
        }
        for (int i = 0; i < 24; ++i) {
            SVAC_MvEntry m = base;
            if (rnd(4) == 0) {
                m.mv_x = int16_t(m.mv_x + rnd(11) - 5);
                m.mv_y = int16_t(m.mv_y + rnd(11) - 5);
            }
            if (rnd(16) == 0)
                m.ref_idx = int16_t(rnd(4) - 2);
            if (rnd(64) == 0)
                m.mv_x = int16_t(rnd(2) ? 32767 : -32768);
            entries[i] = m;
        }
        svac_deblock_table_fill(p.get());

        g_calls.clear();
        svac_deblock_macroblock(p.get());
        const std::vector<Call> want = Model(*p).calls();
        ASSERT_EQ(g_calls, want) << "iteration " << iter << " type " << p->mb_type << " avail " << p->avail;
        filtered += !want.empty();
        for (const Call& c : want)
            inter_partial += (c.bs0 == 0) != (c.bs1 == 0);
    }
    EXPECT_GT(filtered, 20000);
    EXPECT_GT(inter_partial, 1000); // segments with one half unfiltered are exercised
}

} // namespace
}  // namespace MacroblockDeblockEdgeTest_cpp
