// Test-side support of P and B pictures: per-sample reference models of the motion-
// compensation filters (used for whole-picture models, and to fill motion-compensation
// slots the decoder's table does not have yet), and a writer of P- and B-slice data from
// explicit syntax values in variable-length or arithmetic coding.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CabacEncoder.h"
#include "SvacSliceWriter.h"
#include "SvacStreamWriter.h"
#include "decoder_inter.h"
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
    // P with reference syntax: one index per partition (16x16: [0]; 16x8 and 8x16: [0],
    // [1]; 8x8: all four).
    int ref_idx[4] = {0, 0, 0, 0};
    Mv mvd[2];                     // 16x16 types: list 0 (forward), list 1 (backward)
    // P_16X8, P_8X16, P_8X8 and B types 11 to 29: the differences in bit order.
    std::vector<Mv> mvds;
    // Symmetric partitions (B type 10, the symmetric halves of types 11 to 28, symmetric
    // sub-macroblocks): the backward differences the decoder derives (derived backward
    // vector minus its predictor), in decoding order. They carry no bits but select the
    // context of a backward difference read next to them in arithmetic coding; the writer
    // refuses (std::logic_error) to code such a difference when the caller left one out.
    std::vector<Mv> derived;
    int sub[4] = {0, 0, 0, 0};     // B_8X8 sub-macroblock types
    int cbp = 0;                   // bits 0-3 luma 8x8, 4-7 chroma
    int qp_delta = 0;
    std::vector<Coef> luma[4];
    std::vector<Coef> chroma[4];
};

// Writer of P (kind 2) and B (kind 3) slice data from explicit syntax values. It keeps
// the neighbour state the decoder keeps for the arithmetic contexts: per block and list
// the coded difference and reference index (the motion cache's layout: entries 0-3 the
// upper row, 4 and 8 the left column, 5, 6, 9, 10 the macroblock; list 1 at +12), the B
// directions of the current and the left macroblock, patterns and the quantiser delta.
class InterSliceWriter {
public:
    InterSliceWriter(int mb_width, int chroma_format, bool arithmetic, int kind, bool ref_syntax, bool fixed_qp)
        : w_(mb_width), cf_(chroma_format), aec_(arithmetic), kind_(kind), ref_syntax_(ref_syntax),
          fixed_qp_(fixed_qp), type_row_(size_t(mb_width), 0), cbp_row_(size_t(mb_width), 0),
          ref_row_(size_t(mb_width), {-1, -1})
    {
        if (ref_syntax && kind == 3)
            throw std::logic_error("B reference indices are not written");
    }

    // Field P pictures code two-bit reference indices and use the field coefficient contexts.
    void set_field(bool field) { field_ = field; }

    // The decoder keeps its B directions across slices and pictures: a B slice after
    // another one starts from the state that one left (all 0 in a fresh context).
    const std::array<int, 6>& b_direction() const { return dir_; }
    void set_b_direction(const std::array<int, 6>& d) { dir_ = d; }

    // A skipped macroblock (P_SKIP or B_SKIP).
    void skip(BitWriter&, bool last = false)
    {
        start();
        ++run_;
        if (aec_) {
            enc_.encode(SVAC_CTX_SKIP_RUN, 0);
            enc_.encode(SVAC_CTX_SKIP_RUN + 1, 1);
        }
        last_type_ = 30;
        type_row_[size_t(x_)] = 30;
        if (kind_ == 2) {
            fill(0, 5, kCopyAll, Mv{}, 0);
        } else {
            own_direct();
        }
        prev_cbp_ = 0;
        cbp_row_[size_t(x_)] = 0;
        last_qp_delta_ = 0;
        next(last);
    }

    void coded(BitWriter& bw, const InterMb& m, bool last = false)
    {
        start();
        bw_ = &bw;
        mvd_at_ = 0;
        derived_at_ = 0;
        if (aec_) {
            enc_.encode(SVAC_CTX_SKIP_RUN, 1);
            if (kind_ == 2) {
                const int u = m.type - SVAC_MB_P16x16 + 1; // 1..4
                for (int k = 0; k <= u; ++k)
                    enc_.encode(SVAC_CTX_MB_TYPE_IP + (k < 4 ? k : 4), k == u);
            } else {
                const int c = m.type - SVAC_MB_B_FIRST;
                const int a = left_ && last_type_ != 0 && last_type_ != 30;
                const int b = up_ && type_row_[size_t(x_)] != 0 && type_row_[size_t(x_)] != 30;
                enc_.encode(SVAC_CTX_MB_TYPE_B + a + b, c != 0);
                if (c != 0) {
                    enc_.encode(10, c == 1);
                    for (int k = 2; k <= c; ++k)
                        enc_.encode(9 + (k < 7 ? k : 7), k == c);
                }
            }
        } else {
            bw.ue(uint64_t(run_));
            bw.ue(uint64_t(kind_ == 2 ? m.type - SVAC_MB_P16x16 : m.type - SVAC_MB_B_FIRST));
        }
        // Both entropy modes keep the coded type (it only selects contexts in arithmetic coding).
        last_type_ = kind_ == 2 ? m.type : m.type - SVAC_MB_B_FIRST;
        type_row_[size_t(x_)] = last_type_;
        run_ = 0;
        if (kind_ == 2)
            p_motion(m);
        else
            b_motion(m);
        residual(bw, m);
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
    struct Entry {
        Mv mvd;
        int ref = -1;         // -1 unavailable, -2 intra, -3 list unused
        bool unknown = false; // a derived difference the caller did not give
    };
    enum { kCopyNone, kCopyAll, kCopyRight, kCopyBelow };

    // Macroblock start: the left column from the previous macroblock, the upper
    // entries' reference indices, the B directions of the left macroblock; in B slices
    // every own entry of both lists starts unused.
    void start()
    {
        x_ = n_ % w_;
        const int y = n_ / w_;
        left_ = x_ > 0;
        up_ = y > 0;
        for (int l = 0; l < 2; ++l) {
            Entry* c = cache_ + 12 * l;
            if (left_) {
                c[4] = c[6];
                c[8] = c[10];
            } else {
                c[4] = c[8] = Entry{};
            }
            c[1] = c[2] = Entry{};
            if (up_ && l == 0) {
                c[1].ref = ref_row_[size_t(x_)][0];
                c[2].ref = ref_row_[size_t(x_)][1];
            }
        }
        if (left_) {
            dir_[0] = dir_[2];
            dir_[3] = dir_[5];
        } else {
            dir_[0] = dir_[3] = -1;
        }
        if (kind_ == 3)
            for (int i : {5, 6, 9, 10, 17, 18, 21, 22})
                cache_[i] = Entry{Mv{}, -3};
    }

    void fill(int list, int blk, int copy, Mv d, int ref)
    {
        Entry* c = cache_ + 12 * list;
        c[blk] = Entry{d, ref};
        if (copy == kCopyAll)
            c[blk + 1] = c[blk + 4] = c[blk + 5] = c[blk];
        else if (copy == kCopyRight)
            c[blk + 1] = c[blk];
        else if (copy == kCopyBelow)
            c[blk + 4] = c[blk];
    }

    // Direct prediction in both lists: no differences.
    void own_direct()
    {
        for (int i : {5, 6, 9, 10}) {
            cache_[i] = Entry{Mv{}, 1};
            cache_[i + 12] = Entry{Mv{}, 0};
        }
        dir_[1] = dir_[2] = dir_[4] = dir_[5] = -1;
    }

    void ref_idx(int blk, int r)
    {
        if (!aec_) {
            if (field_)
                bw_->u(2, uint64_t(r));
            else
                bw_->flag(r != 0);
        } else {
            const int a = cache_[blk - 1].ref > 0;
            const int b = cache_[blk - 4].ref > 0;
            enc_.encode(SVAC_CTX_REF_IDX + a + 2 * b, r == 0);
            if (r > 0) {
                enc_.encode(SVAC_CTX_REF_IDX + 4, r == 1);
                for (int n = 2; n <= r; ++n)
                    enc_.encode(SVAC_CTX_REF_IDX + 5, n == r);
            }
        }
        cache_[blk].ref = r;
    }

    // One coded difference of block entry e (list 1 at +12), at direction position pos
    // in B slices; the entry takes the difference and reference index.
    void read_mvd(const InterMb& m, int e, int copy, int ref, int pos = 1)
    {
        const Mv d = mvd_at_ < m.mvds.size() ? m.mvds[mvd_at_] : Mv{};
        ++mvd_at_;
        if (!aec_) {
            bw_->se(d.x);
            bw_->se(d.y);
        } else {
            bool zero = false;
            if (kind_ == 3) {
                const int cur = dir_[size_t(pos)], left = dir_[size_t(pos - 1)];
                if (cur == 0 || cur == 2)
                    zero = !(left == 0 || left == 2);
                else if (cur == 1)
                    zero = !(left == 1 || left == 2);
                else
                    zero = true;
            }
            if (!zero && cache_[e - 1].unknown)
                throw std::logic_error("the context needs a symmetric partition's derived difference");
            const Mv l = cache_[e - 1].mvd;
            encode_mvd_aec(enc_, d.x, SVAC_CTX_MVD_X, zero ? 0 : std::abs(l.x));
            encode_mvd_aec(enc_, d.y, SVAC_CTX_MVD_Y, zero ? 0 : std::abs(l.y));
        }
        fill(e >= 12, e % 12, copy, d, ref);
    }

    // A derived symmetric backward entry: no bits.
    void derive(const InterMb& m, int e, int copy)
    {
        const bool given = derived_at_ < m.derived.size();
        const Mv d = given ? m.derived[derived_at_] : Mv{};
        ++derived_at_;
        fill(1, e - 12, copy, d, 0);
        cache_[e].unknown = !given;
        if (copy == kCopyAll)
            cache_[e + 1].unknown = cache_[e + 4].unknown = cache_[e + 5].unknown = !given;
        else if (copy == kCopyRight)
            cache_[e + 1].unknown = !given;
        else if (copy == kCopyBelow)
            cache_[e + 4].unknown = !given;
    }

    void p_motion(const InterMb& m)
    {
        auto ref = [&](int blk, int k) {
            if (ref_syntax_)
                ref_idx(blk, m.ref_idx[k]);
            else
                cache_[blk].ref = 0;
        };
        InterMb one = m;
        switch (m.type) {
        case SVAC_MB_P16x16:
            ref(5, 0);
            one.mvds = {m.mvd[0]};
            read_mvd(one, 5, kCopyAll, cache_[5].ref);
            break;
        case SVAC_MB_P16x8:
            ref(5, 0);
            ref(9, 1);
            read_mvd(m, 5, kCopyRight, cache_[5].ref);
            read_mvd(m, 9, kCopyRight, cache_[9].ref);
            break;
        case SVAC_MB_P8x16:
            ref(5, 0);
            ref(6, 1);
            read_mvd(m, 5, kCopyBelow, cache_[5].ref);
            read_mvd(m, 6, kCopyBelow, cache_[6].ref);
            break;
        case SVAC_MB_P8x8: {
            static const int kBlk[4] = {5, 6, 9, 10};
            for (int k = 0; k < 4; ++k)
                ref(kBlk[k], k);
            for (int k = 0; k < 4; ++k)
                read_mvd(m, kBlk[k], kCopyNone, cache_[kBlk[k]].ref);
            break;
        }
        default:
            throw std::logic_error("not a coded P type");
        }
    }

    void b_motion(const InterMb& m)
    {
        InterMb one = m;
        switch (m.type) {
        case 7:
            own_direct();
            break;
        case 8:
            dir_[1] = dir_[2] = dir_[4] = dir_[5] = 0;
            one.mvds = {m.mvd[0]};
            read_mvd(one, 5, kCopyAll, 1);
            break;
        case 9:
            dir_[1] = dir_[2] = dir_[4] = dir_[5] = 1;
            one.mvds = {m.mvd[1]};
            read_mvd(one, 17, kCopyAll, 0);
            break;
        case 10:
            dir_[1] = dir_[2] = dir_[4] = dir_[5] = 2;
            one.mvds = {m.mvd[0]};
            read_mvd(one, 5, kCopyAll, 1);
            derive(m, 17, kCopyAll);
            break;
        case 29: {
            for (int k = 0; k < 4; ++k) {
                if (aec_) {
                    enc_.encode(SVAC_CTX_B_SUB_TYPE, m.sub[k] >> 1);
                    enc_.encode(SVAC_CTX_B_SUB_TYPE + ((m.sub[k] >> 1) ? 2 : 1), m.sub[k] & 1);
                } else {
                    bw_->u(2, uint64_t(m.sub[k]));
                }
            }
            static const int kBlk[4] = {5, 6, 9, 10};
            static const int kPos[4] = {1, 2, 4, 5};
            for (int k = 0; k < 4; ++k) {
                const int t = m.sub[k];
                if (t == SVAC_B_SUB_FWD || t == SVAC_B_SUB_SYM) {
                    dir_[size_t(kPos[k])] = t == SVAC_B_SUB_FWD ? 0 : 2;
                    read_mvd(m, kBlk[k], kCopyNone, 1, kPos[k]);
                } else if (t == SVAC_B_SUB_DIRECT) {
                    cache_[kBlk[k]] = Entry{Mv{}, 1};
                    cache_[kBlk[k] + 12] = Entry{Mv{}, 0};
                    dir_[size_t(kPos[k])] = -1;
                }
            }
            for (int k = 0; k < 4; ++k) {
                if (m.sub[k] == SVAC_B_SUB_BWD) {
                    dir_[size_t(kPos[k])] = 1;
                    read_mvd(m, kBlk[k] + 12, kCopyNone, 0, kPos[k]);
                } else if (m.sub[k] == SVAC_B_SUB_SYM) {
                    derive(m, kBlk[k] + 12, kCopyNone);
                }
            }
            break;
        }
        default: {
            if (m.type < 11 || m.type > 28)
                throw std::logic_error("not a coded B type");
            const int b = svac_partition_table[m.type];
            const bool h = m.type & 1;
            auto set = [&](int pos, int v) {
                dir_[size_t(pos)] = v;
                dir_[size_t(h ? pos + 1 : pos + 3)] = v;
            };
            const int copy = h ? kCopyRight : kCopyBelow;
            const int p2 = h ? 4 : 2;       // direction position of the second partition
            const int e2 = h ? 9 : 6;       // its list-0 entry
            if (b & 1) {
                set(1, 0);
                read_mvd(m, 5, copy, 1, 1);
            }
            if (b & 16) {
                set(1, 2);
                derive(m, 17, copy);
            }
            if (b & 2) {
                set(p2, 0);
                read_mvd(m, e2, copy, 1, p2);
            }
            if (b & 4) {
                set(1, 1);
                read_mvd(m, 17, copy, 0, 1);
            }
            if (b & 32) {
                set(p2, 2);
                derive(m, e2 + 12, copy);
            }
            if (b & 8) {
                set(p2, 1);
                read_mvd(m, e2 + 12, copy, 0, p2);
            }
            break;
        }
        }
    }

    // Pattern, quantiser delta and coefficients.
    void residual(BitWriter& bw, const InterMb& m)
    {
        const int cbp = m.cbp & (cf_ == 1 ? 63 : (cf_ == 2 ? 255 : 15));
        if (aec_) {
            const int lc = prev_cbp_, uc = cbp_row_[size_t(x_)];
            const int first = cf_ == 2 ? (cbp & 15) : cbp;
            encode_cbp_aec(enc_, first, left_, up_, lc, uc, cf_);
            if (first == 0)
                last_qp_delta_ = 0;
            if (cf_ == 2) {
                encode_cbp_aec(enc_, (cbp >> 4) & 15, left_, up_, lc, uc, cf_);
                if (((cbp >> 4) & 15) == 0)
                    last_qp_delta_ = 0;
            }
            if (cbp != 0 && !fixed_qp_) {
                encode_qp_delta_aec(enc_, m.qp_delta, last_qp_delta_);
                last_qp_delta_ = m.qp_delta;
            } else {
                last_qp_delta_ = 0;
            }
            for (int k = 0; k < 4; ++k)
                if (cbp & (1 << k))
                    encode_block_aec(enc_, m.luma[k], 8, true, field_);
            if (cf_ != 0)
                for (int k = 0; k < 4; ++k)
                    if (cbp & (16 << k))
                        encode_block_aec(enc_, m.chroma[k], 8, false, field_);
        } else {
            bw.ue(uint64_t(cbp_code(cbp)));
            if (cf_ == 2)
                bw.ue(uint64_t(cbp16_code((cbp >> 4) & 15)));
            if (cbp && !fixed_qp_)
                bw.se(m.qp_delta);
            for (int k = 0; k < 4; ++k)
                if (cbp & (1 << k))
                    vlc_block(bw, m.luma[k], SVAC_VLC_INTER);
            if (cf_ != 0)
                for (int k = 0; k < 4; ++k)
                    if (cbp & (16 << k))
                        vlc_block(bw, m.chroma[k], SVAC_VLC_CHROMA);
        }
        prev_cbp_ = cbp;
        cbp_row_[size_t(x_)] = cbp;
    }

    void next(bool last)
    {
        ref_row_[size_t(x_)] = {cache_[9].ref, cache_[10].ref};
        ++n_;
        if (aec_) {
            if (last)
                data_ = enc_.finish();
            else
                enc_.encode_continue();
        }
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

public:
    // The block coder is public for the residual benchmark, which writes bare blocks.
    static void golomb(BitWriter& bw, int k, uint64_t v)
    {
        bw.ue(v >> k);
        if (k)
            bw.u(k, v & ((uint64_t(1) << k) - 1));
    }

    // Coefficients of an 8x8 block (escapes of order 0).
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
            if (mag < tab.ref_level[c.run1])
                throw std::logic_error("escape below the reference level");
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

private:
    int w_, cf_;
    bool aec_;
    int kind_;
    bool ref_syntax_, fixed_qp_;
    int n_ = 0;
    int run_ = 0;
    int x_ = 0;
    bool left_ = false, up_ = false;
    BitWriter* bw_ = nullptr;
    size_t mvd_at_ = 0, derived_at_ = 0;
    CabacEncoder enc_;
    std::vector<uint8_t> data_;
    int last_type_ = 0;
    std::vector<int> type_row_;
    std::vector<int> cbp_row_;
    int prev_cbp_ = 0;
    int last_qp_delta_ = 0;
    std::vector<std::array<int, 2>> ref_row_;
    Entry cache_[24];
    std::array<int, 6> dir_ = {0, 0, 0, 0, 0, 0};
    bool field_ = false;
};

} // namespace svac_test
