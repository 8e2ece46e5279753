// Test-side support of P and B pictures: per-sample reference models of the motion-
// compensation filters (used for whole-picture models, and to fill motion-compensation
// slots the decoder's table does not have yet), and a writer of P- and B-slice data from
// explicit syntax values in variable-length or arithmetic coding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CabacEncoder.h"
#include "SvacSliceWriter.h"
#include "SvacStreamWriter.h"
#include "decoder_internal.h"
#include "dsp.h"

namespace svac_test {

// ---- Per-sample models of the filters ----

// Luma prediction at quarter fraction (fx, fy) of the integer position whose samples
// sample(c, r) returns (c, r relative to it); maxv is the largest sample value.
template <typename Sample>
int luma_model(const Sample& sample, int fx, int fy, int maxv)
{
    static const int kH[4] = {-1, 5, 5, -1};        // offsets -1..2, gain 8
    static const int kQ1[5] = {-1, -2, 96, 42, -7}; // offsets -2..2, gain 128
    static const int kQ3[5] = {-7, 42, 96, -2, -1}; // offsets -1..3, gain 128
    auto clip = [&](int64_t v) { return int(v < 0 ? 0 : (v > maxv ? maxv : v)); };
    struct Filter { const int* taps; int first, n, gain_log2; };
    auto filter = [&](int f) -> Filter {
        if (f == 1)
            return {kQ1, -2, 5, 7};
        if (f == 2)
            return {kH, -1, 4, 3};
        return {kQ3, -1, 5, 7};
    };
    if (fx == 0 && fy == 0)
        return sample(0, 0);
    if ((fx & 1) && (fy & 1)) {
        int64_t v = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                v += int64_t(kH[j]) * kH[i] * sample(i - 1, j - 1);
        const int n = sample(fx == 3 ? 1 : 0, fy == 3 ? 1 : 0);
        return clip((v + 64 * n + 64) >> 7);
    }
    if (fy == 0) {
        const Filter f = filter(fx);
        int64_t v = 0;
        for (int i = 0; i < f.n; ++i)
            v += int64_t(f.taps[i]) * sample(f.first + i, 0);
        return clip((v + (int64_t(1) << (f.gain_log2 - 1))) >> f.gain_log2);
    }
    if (fx == 0) {
        const Filter f = filter(fy);
        int64_t v = 0;
        for (int i = 0; i < f.n; ++i)
            v += int64_t(f.taps[i]) * sample(0, f.first + i);
        return clip((v + (int64_t(1) << (f.gain_log2 - 1))) >> f.gain_log2);
    }
    const Filter h = filter(fx), w = filter(fy);
    int64_t v = 0;
    for (int j = 0; j < w.n; ++j)
        for (int i = 0; i < h.n; ++i)
            v += int64_t(w.taps[j]) * h.taps[i] * sample(h.first + i, w.first + j);
    const int sh = h.gain_log2 + w.gain_log2;
    return clip((v + (int64_t(1) << (sh - 1))) >> sh);
}

// Chroma prediction at eighth fraction (fx, fy).
template <typename Sample>
int chroma_model(const Sample& sample, int fx, int fy)
{
    return ((8 - fx) * (8 - fy) * sample(0, 0) + fx * (8 - fy) * sample(1, 0) + (8 - fx) * fy * sample(0, 1) +
            fx * fy * sample(1, 1) + 32) >> 6;
}

// ---- Reference kernels for empty slots of the table ----

template <typename T>
inline int load(const uint8_t* p, ptrdiff_t off_bytes)
{
    T v;
    std::memcpy(&v, p + off_bytes, sizeof v);
    return v;
}
template <typename T>
inline void store(uint8_t* p, ptrdiff_t off_bytes, int v)
{
    const T t = T(v);
    std::memcpy(p + off_bytes, &t, sizeof t);
}

template <typename T, int S, int P, bool Avg>
void ref_luma(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    const int maxv = sizeof(T) == 1 ? 255 : 1023;
    for (int r = 0; r < S; ++r)
        for (int c = 0; c < S; ++c) {
            auto sample = [&](int i, int j) {
                return load<T>(src, ptrdiff_t(r + j) * stride + ptrdiff_t(c + i) * ptrdiff_t(sizeof(T)));
            };
            int p = luma_model(sample, P & 3, P >> 2, maxv);
            const ptrdiff_t o = ptrdiff_t(r) * stride + ptrdiff_t(c) * ptrdiff_t(sizeof(T));
            if (Avg)
                p = (load<T>(dst, o) + p + 1) >> 1;
            store<T>(dst, o, p);
        }
}

template <typename T, int W, bool Avg>
void ref_chroma(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t height, int32_t fx, int32_t fy)
{
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < W; ++c) {
            auto sample = [&](int i, int j) {
                if ((i && !fx) || (j && !fy))
                    return 0; // weight 0: not read
                return load<T>(src, ptrdiff_t(r + j) * stride + ptrdiff_t(c + i) * ptrdiff_t(sizeof(T)));
            };
            int p = chroma_model(sample, fx, fy);
            const ptrdiff_t o = ptrdiff_t(r) * stride + ptrdiff_t(c) * ptrdiff_t(sizeof(T));
            if (Avg)
                p = (load<T>(dst, o) + p + 1) >> 1;
            store<T>(dst, o, p);
        }
}

template <typename T>
void ref_edge(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride, int32_t bw, int32_t bh,
              int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0)
        return;
    const uintptr_t origin = reinterpret_cast<uintptr_t>(src) - uintptr_t(intptr_t(x) * intptr_t(sizeof(T))) -
                             uintptr_t(intptr_t(y) * src_stride);
    const uint8_t* pic = reinterpret_cast<const uint8_t*>(origin);
    for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i) {
            const int cx = std::clamp(x + i, 0, w - 1), cy = std::clamp(y + j, 0, h - 1);
            store<T>(dst, ptrdiff_t(j) * dst_stride + ptrdiff_t(i) * ptrdiff_t(sizeof(T)),
                     load<T>(pic, ptrdiff_t(cy) * src_stride + ptrdiff_t(cx) * ptrdiff_t(sizeof(T))));
        }
}

template <typename T, int S, bool Avg, size_t... P>
void fill_luma(svac_mc_luma_fn* slots, std::index_sequence<P...>)
{
    ((slots[P] = slots[P] ? slots[P] : &ref_luma<T, S, int(P), Avg>), ...);
}

template <typename T>
void fill_row(SVAC_Dsp* d, int row)
{
    fill_luma<T, 16, false>(d->put_luma[row][SVAC_MC_16X16], std::make_index_sequence<16>());
    fill_luma<T, 8, false>(d->put_luma[row][SVAC_MC_8X8], std::make_index_sequence<16>());
    fill_luma<T, 16, true>(d->avg_luma[row][SVAC_MC_16X16], std::make_index_sequence<16>());
    fill_luma<T, 8, true>(d->avg_luma[row][SVAC_MC_8X8], std::make_index_sequence<16>());
    auto set = [](svac_mc_chroma_fn& s, svac_mc_chroma_fn f) { s = s ? s : f; };
    set(d->put_chroma[row][SVAC_MC_CHROMA_W8], &ref_chroma<T, 8, false>);
    set(d->put_chroma[row][SVAC_MC_CHROMA_W4], &ref_chroma<T, 4, false>);
    set(d->avg_chroma[row][SVAC_MC_CHROMA_W8], &ref_chroma<T, 8, true>);
    set(d->avg_chroma[row][SVAC_MC_CHROMA_W4], &ref_chroma<T, 4, true>);
}

// Fills the motion-compensation slots the table leaves empty with the reference models;
// slots that hold the decoder's own kernels are kept, so the tests run on those.
inline void fill_missing_mc(SVAC_Dsp* d)
{
    fill_row<uint8_t>(d, SVAC_DSP_ROW_8);
    fill_row<uint16_t>(d, SVAC_DSP_ROW_10);
    if (!d->emulated_edge[0])
        d->emulated_edge[0] = &ref_edge<uint8_t>;
    if (!d->emulated_edge[1])
        d->emulated_edge[1] = &ref_edge<uint16_t>;
}

// ---- Slice-data writer of P and B macroblocks ----

// One motion-vector difference in arithmetic coding (context base b, left magnitude
// left_abs for the first bin's context).
inline void encode_mvd_aec(CabacEncoder& enc, int v, int b, int left_abs)
{
    const int inc = left_abs < 2 ? 0 : (left_abs < 16 ? 1 : 2);
    enc.encode(b + inc, v != 0);
    if (v == 0)
        return;
    const int mag = std::abs(v);
    if (mag <= 8) {
        enc.encode(b + 3, 0);
        for (int k = 1; k <= 7; ++k) {
            enc.encode(k == 1 ? b + 4 : b + 5, k == mag);
            if (k == mag)
                break;
        }
    } else {
        enc.encode(b + 3, 1);
        int m = 0;
        while (m < 16 && mag - 9 >= 8 * ((1 << (m + 1)) - 1))
            ++m;
        const int vv = mag - 9 - 8 * ((1 << m) - 1);
        for (int i = 0; i < m; ++i)
            enc.encode_fixed(1);
        if (m < 16)
            enc.encode_fixed(0);
        for (int i = m + 2; i >= 0; --i)
            enc.encode_fixed((vv >> i) & 1);
    }
    enc.encode_fixed(v < 0);
}


struct Mv {
    int x = 0, y = 0;
};

// One coded inter macroblock. Types by the decoder's numbering: 2..5 P, 7..29 B.
struct InterMb {
    int type = SVAC_MB_P16x16;
    int ref_idx[4] = {0, 0, 0, 0}; // P: written when the slice has reference syntax
    Mv mvd[2];                     // coded differences: list 0 (forward), list 1 (backward)
    // P_16X8, P_8X16, P_8X8 and B types 11 to 29: the differences in bit order, and for arithmetic
    // coding the magnitudes of the left entries' differences that select the first
    // bins' contexts (0 where the left entry has none or the B direction rule applies).
    std::vector<Mv> mvds;
    std::vector<Mv> left;
    int sub[4] = {0, 0, 0, 0};     // B_8X8 sub-macroblock types
    int cbp = 0;                   // VLC only (arithmetic writes 0)
    int qp_delta = 0;
    std::vector<Coef> luma[4];
    std::vector<Coef> chroma[4];
};

class InterSliceWriter {
public:
    InterSliceWriter(int mb_width, int chroma_format, bool arithmetic, int kind, bool ref_syntax, bool fixed_qp)
        : w_(mb_width), cf_(chroma_format), aec_(arithmetic), kind_(kind), ref_syntax_(ref_syntax),
          fixed_qp_(fixed_qp), type_row_(size_t(mb_width), 0)
    {
    }

    // Field P pictures code two-bit reference indices.
    void set_field(bool field) { field_ = field; }

    // A skipped macroblock (P_SKIP or B_SKIP).
    void skip(BitWriter&, bool last = false)
    {
        ++run_;
        if (aec_) {
            enc_.encode(SVAC_CTX_SKIP_RUN, 0);
            enc_.encode(SVAC_CTX_SKIP_RUN + 1, 1);
            const int x = n_ % w_;
            last_type_ = 30;
            type_row_[size_t(x)] = 30;
            if (kind_ == 3)
                dir2_ = -1;
            left_mvd_[0] = left_mvd_[1] = Mv{};
        }
        next(last);
    }

    void coded(BitWriter& bw, const InterMb& m, bool last = false)
    {
        const int x = n_ % w_, y = n_ / w_;
        const bool left = x > 0, up = y > 0;
        if (x == 0) {
            left_mvd_[0] = left_mvd_[1] = Mv{};
        }
        if (aec_) {
            enc_.encode(SVAC_CTX_SKIP_RUN, 1);
            if (kind_ == 2) {
                const int u = m.type - SVAC_MB_P16x16 + 1; // 1..4
                for (int k = 0; k <= u; ++k)
                    enc_.encode(SVAC_CTX_MB_TYPE_IP + (k < 4 ? k : 4), k == u);
            } else {
                const int c = m.type - SVAC_MB_B_FIRST;
                const int a = left && last_type_ != 0 && last_type_ != 30;
                const int b = up && type_row_[size_t(x)] != 0 && type_row_[size_t(x)] != 30;
                enc_.encode(SVAC_CTX_MB_TYPE_B + a + b, c != 0);
                if (c != 0) {
                    enc_.encode(10, c == 1);
                    for (int k = 2; k <= c; ++k)
                        enc_.encode(9 + (k < 7 ? k : 7), k == c);
                }
                last_type_ = c;
                type_row_[size_t(x)] = c;
            }
        } else {
            bw.ue(uint64_t(run_));
            bw.ue(uint64_t(kind_ == 2 ? m.type - SVAC_MB_P16x16 : m.type - SVAC_MB_B_FIRST));
        }
        run_ = 0;
        if ((kind_ == 2 && m.type != SVAC_MB_P16x16) || (kind_ == 3 && m.type >= 11)) {
            if (kind_ == 3 && m.type == 29)
                for (int k = 0; k < 4; ++k) {
                    if (aec_) {
                        enc_.encode(SVAC_CTX_B_SUB_TYPE, m.sub[k] >> 1);
                        enc_.encode(SVAC_CTX_B_SUB_TYPE + ((m.sub[k] >> 1) ? 2 : 1), m.sub[k] & 1);
                    } else {
                        bw.u(2, uint64_t(m.sub[k]));
                    }
                }
            if (ref_syntax_) {
                const int n = m.type == SVAC_MB_P8x8 ? 4 : 2;
                for (int k = 0; k < n; ++k)
                    bw.flag(m.ref_idx[k] != 0);
            }
            for (size_t i = 0; i < m.mvds.size(); ++i) {
                const Mv l = i < m.left.size() ? m.left[i] : Mv{};
                if (aec_) {
                    encode_mvd_aec(enc_, m.mvds[i].x, SVAC_CTX_MVD_X, std::abs(l.x));
                    encode_mvd_aec(enc_, m.mvds[i].y, SVAC_CTX_MVD_Y, std::abs(l.y));
                } else {
                    bw.se(m.mvds[i].x);
                    bw.se(m.mvds[i].y);
                }
            }
            left_mvd_[0] = left_mvd_[1] = Mv{};
            if (kind_ == 3 && m.type != 29)
                dir2_ = -2; // two-partition types: the next macroblock's contexts are not tracked
            else if (kind_ == 3)
                dir2_ = m.sub[1] == 0 ? -1 : (m.sub[1] == 1 ? 0 : (m.sub[1] == 2 ? 1 : 2));
        } else if (kind_ == 2) {
            if (ref_syntax_) {
                if (aec_)
                    throw std::logic_error("arithmetic reference indices are not written");
                if (field_)
                    bw.u(2, uint64_t(m.ref_idx[0]));
                else
                    bw.flag(m.ref_idx[0] != 0);
            }
            mvd(bw, m.mvd[0], 0, -1, left);
        } else {
            const int left_dir = left ? dir2_ : -1;
            switch (m.type) {
            case 7:
                dir2_ = -1;
                break;
            case 8:
                mvd(bw, m.mvd[0], 0, 0, left, left_dir);
                dir2_ = 0;
                break;
            case 9:
                mvd(bw, m.mvd[1], 1, 1, left, left_dir);
                dir2_ = 1;
                break;
            case 10:
                mvd(bw, m.mvd[0], 0, 2, left, left_dir);
                dir2_ = 2;
                break;
            default:
                throw std::logic_error("the writer codes B 16x16 types only");
            }
        }
        // Pattern, quantiser, coefficients.
        if (aec_) {
            if (m.cbp)
                throw std::logic_error("arithmetic inter residuals are not written");
            cbp_zero(left, up);
            if (cf_ == 2)
                cbp_zero(left, up);
        } else {
            bw.ue(uint64_t(cbp_code(m.cbp)));
            if (cf_ == 2)
                bw.ue(uint64_t(cbp16_code((m.cbp >> 4) & 15)));
            if (m.cbp && !fixed_qp_)
                bw.se(m.qp_delta);
            for (int k = 0; k < 4; ++k)
                if (m.cbp & (1 << k))
                    vlc_block(bw, m.luma[k], SVAC_VLC_INTER);
            if (cf_ != 0)
                for (int k = 0; k < 4; ++k)
                    if (m.cbp & (16 << k))
                        vlc_block(bw, m.chroma[k], SVAC_VLC_CHROMA);
        }
        next(last);
    }

    // Appends the slice data (closing a trailing skip run) and returns the NAL payload.
    std::vector<uint8_t> payload(BitWriter& bw)
    {
        if (!aec_) {
            if (run_ > 0)
                bw.ue(uint64_t(run_));
            return bw.rbsp();
        }
        bw.align_zero();
        for (uint8_t b : data_)
            bw.u(8, b);
        return bw.rbsp();
    }

private:
    void next(bool last)
    {
        ++n_;
        if (aec_) {
            if (last)
                data_ = enc_.finish();
            else
                enc_.encode_continue();
        }
    }

    // One difference pair; dir is the B direction of the partition (-1 in P slices).
    void mvd(BitWriter& bw, Mv d, int list, int dir, bool left, int left_dir = -1)
    {
        if (!aec_) {
            bw.se(d.x);
            bw.se(d.y);
            left_mvd_[list] = d;
            return;
        }
        bool zero = false;
        if (kind_ == 3) {
            if (dir == 0 || dir == 2)
                zero = !(left_dir == 0 || left_dir == 2);
            else
                zero = !(left_dir == 1 || left_dir == 2);
        }
        const Mv l = left ? left_mvd_[list] : Mv{};
        mvd_aec(d.x, SVAC_CTX_MVD_X, zero ? 0 : std::abs(l.x));
        mvd_aec(d.y, SVAC_CTX_MVD_Y, zero ? 0 : std::abs(l.y));
        left_mvd_[list] = d;
        if (kind_ == 3) // the other list's own entries carry no difference
            left_mvd_[1 - list] = Mv{};
    }

    void mvd_aec(int v, int b, int left_abs) { encode_mvd_aec(enc_, v, b, left_abs); }

    void cbp_zero(bool left, bool up)
    {
        for (int b = 0; b < 4; ++b) {
            const int a = (b == 0 || b == 2) ? left : 1;
            const int u = (b == 0 || b == 1) ? up : 1;
            enc_.encode(SVAC_CTX_CBP_LUMA + a + 2 * u, 0);
        }
        enc_.encode(SVAC_CTX_CBP_CHROMA, 0);
    }

    int cbp_code(int cbp) const
    {
        if (cf_ == 1) {
            for (int c = 0; c < 64; ++c)
                if (svac_cbp64[c][1] == (cbp & 63))
                    return c;
            throw std::logic_error("no code");
        }
        return cbp16_code(cbp & 15);
    }
    static int cbp16_code(int v)
    {
        for (int c = 0; c < 16; ++c)
            if (svac_cbp16[c][1] == v)
                return c;
        throw std::logic_error("no code");
    }

    static void golomb(BitWriter& bw, int k, uint64_t v)
    {
        bw.ue(v >> k);
        if (k)
            bw.u(k, v & ((uint64_t(1) << k) - 1));
    }

    // Coefficients of an 8x8 block without escapes (escape order 0 otherwise).
    static void vlc_block(BitWriter& bw, const std::vector<Coef>& coefs, int set)
    {
        int t = 0;
        const int ntables = svac_vlc_table_count(set);
        for (const Coef& c : coefs) {
            const SVAC_VlcTableView tab = svac_vlc_table(set, t);
            int code = -1;
            for (int i = 0; i < 59; ++i)
                if (tab.level[i] == c.level && tab.run1[i] == c.run1 && c.level != 0) {
                    code = i;
                    break;
                }
            if (code >= 0) {
                golomb(bw, tab.k, uint64_t(code));
                t += tab.forward[code];
                continue;
            }
            const int mag = std::abs(c.level);
            golomb(bw, tab.k, uint64_t(59 + 2 * (c.run1 - 1) + (c.level > 0 ? 1 : 0)));
            golomb(bw, 0, uint64_t(mag - tab.ref_level[c.run1]));
            if (mag > tab.threshold) {
                int u = t + 1;
                while (u < ntables - 1 && svac_vlc_table(set, u).threshold < mag)
                    ++u;
                t = u < ntables ? u : ntables - 1;
            }
        }
        if (coefs.size() < 65) {
            const SVAC_VlcTableView tab = svac_vlc_table(set, t);
            for (int i = 0; i < 59; ++i)
                if (tab.level[i] == 0) {
                    golomb(bw, tab.k, uint64_t(i));
                    break;
                }
        }
    }

    int w_, cf_;
    bool aec_;
    int kind_;
    bool ref_syntax_, fixed_qp_;
    int n_ = 0;
    int run_ = 0;
    CabacEncoder enc_;
    std::vector<uint8_t> data_;
    int last_type_ = 0;
    std::vector<int> type_row_;
    int dir2_ = -1;
    bool field_ = false;
    Mv left_mvd_[2];
};

} // namespace svac_test
