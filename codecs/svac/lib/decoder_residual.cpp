// Residual coefficients: coded block patterns, quantiser deltas and run-level blocks in
// variable-length and arithmetic coding, dequantised and added through the DSP table.
#include <array>
#include <cstdint>
#include <cstring>

#include "aec_runs.h"
#include "bitstream.h"
#include "decoder_internal.h"
#include "idct8x8_s16_inline.h"
#include "residual8x8.h"

namespace {

// One variable-length coefficient table.
struct VlcTable {
    int8_t level[59];
    int8_t run1[59];
    int8_t forward[59];
    int8_t ref_level[65]; // by run plus one; 1 beyond max_run
    int8_t k;
    int32_t threshold;
    int8_t max_run;
    // The table after an escaped coefficient of magnitude m, by m up to kEscapeCap (every
    // threshold short of the last table's lies below it, so larger m go where it does).
    int8_t escape_next[12];
};
constexpr int kEscapeCap = 11;

struct TableDef {
    int k;
    int32_t threshold;
    int max_run;
    int eob;
    const char* ref;   // reference levels from run plus one = 1; the last repeats to max_run
    const char* pairs; // 29 pairs r,m in code order
};

constexpr int32_t kMax = 2147483647;

constexpr TableDef kIntra[7] = {
    {2, 0, 23, 58, "4 3 3 3 3 2", "1,1 2,1 3,1 4,1 5,1 6,1 7,1 8,1 9,1 10,1 11,1 1,2 12,1 13,1 14,1 15,1 2,2 16,1 17,1 1,3 18,1 19,1 3,2 20,1 21,1 4,2 22,1 5,2 23,1"},
    {2, 1, 15, 8, "7 4 4 3 3 3 3 3 2", "1,1 2,1 1,2 3,1 4,1 5,1 6,1 1,3 2,2 7,1 8,1 9,1 3,2 1,4 10,1 11,1 4,2 2,3 12,1 5,2 1,5 13,1 6,2 14,1 7,2 8,2 3,3 1,6 15,1"},
    {2, 2, 10, 8, "10 6 4 4 3 3 3 2 2 2", "1,1 1,2 2,1 1,3 3,1 2,2 1,4 4,1 1,5 5,1 2,3 3,2 6,1 1,6 4,2 7,1 2,4 1,7 3,3 5,2 8,1 6,2 1,8 9,1 2,5 4,3 7,2 1,9 10,1"},
    {2, 4, 7, 8, "13 7 5 4 3 2 2", "1,1 1,2 1,3 2,1 1,4 1,5 2,2 3,1 1,6 2,3 1,7 4,1 1,8 3,2 2,4 5,1 1,9 2,5 4,2 1,10 3,3 6,1 1,11 2,6 7,1 5,2 4,3 1,12 3,4"},
    {2, 7, 5, 6, "18 8 4 2 2", "1,1 1,2 1,3 1,4 1,5 1,6 2,1 1,7 1,8 2,2 1,9 1,10 3,1 2,3 1,11 2,4 1,12 1,13 2,5 4,1 3,2 1,14 2,6 1,15 1,16 3,3 5,1 2,7 1,17"},
    {2, 10, 3, 0, "22 7 3", "1,1 1,2 1,3 1,4 1,5 1,6 1,7 1,8 1,9 1,10 2,1 1,11 1,12 1,13 2,2 1,14 1,15 2,3 1,16 3,1 1,17 2,4 1,18 2,5 1,19 1,20 2,6 1,21 3,2"},
    {2, kMax, 2, 0, "27 4", "1,1 1,2 1,3 1,4 1,5 1,6 1,7 1,8 1,9 1,10 1,11 1,12 1,13 1,14 1,15 1,16 2,1 1,17 1,18 1,19 1,20 1,21 2,2 1,22 1,23 1,24 1,25 2,3 1,26"},
};
constexpr TableDef kInter[7] = {
    {3, 0, 26, 58, "4 3 2", "1,1 2,1 3,1 4,1 5,1 6,1 7,1 8,1 9,1 10,1 11,1 12,1 13,1 1,2 14,1 15,1 16,1 17,1 18,1 19,1 1,3 20,1 21,1 2,2 22,1 23,1 24,1 25,1 26,1"},
    {2, 1, 19, 2, "5 4 3 3 3 3 3 2", "1,1 2,1 3,1 4,1 5,1 6,1 1,2 7,1 8,1 9,1 10,1 2,2 11,1 12,1 1,3 13,1 14,1 3,2 15,1 4,2 16,1 5,2 17,1 1,4 6,2 18,1 19,1 7,2 2,3"},
    {2, 2, 14, 2, "7 5 4 4 3 3 3 2", "1,1 2,1 1,2 3,1 4,1 1,3 2,2 5,1 6,1 7,1 3,2 1,4 8,1 2,3 4,2 9,1 10,1 1,5 5,2 11,1 6,2 12,1 3,3 1,6 2,4 13,1 7,2 4,3 14,1"},
    {2, 3, 10, 2, "10 6 5 4 3 3 2 2 2 2", "1,1 1,2 2,1 1,3 3,1 2,2 1,4 4,1 1,5 5,1 2,3 3,2 6,1 1,6 4,2 7,1 2,4 1,7 3,3 8,1 5,2 1,8 9,1 4,3 6,2 2,5 10,1 1,9 3,4"},
    {2, 6, 7, 2, "13 7 5 4 3 2 2", "1,1 1,2 1,3 2,1 1,4 1,5 2,2 3,1 1,6 2,3 1,7 4,1 1,8 3,2 2,4 5,1 1,9 2,5 4,2 6,1 1,10 3,3 1,11 7,1 2,6 4,3 5,2 1,12 3,4"},
    {2, 9, 5, 0, "17 8 4 3 2", "1,1 1,2 1,3 1,4 1,5 2,1 1,6 1,7 1,8 2,2 1,9 3,1 1,10 2,3 1,11 2,4 1,12 4,1 3,2 1,13 2,5 1,14 2,6 5,1 1,15 3,3 1,16 4,2 2,7"},
    {2, kMax, 4, 0, "22 6 3 2", "1,1 1,2 1,3 1,4 1,5 1,6 1,7 2,1 1,8 1,9 1,10 1,11 1,12 2,2 1,13 3,1 1,14 1,15 2,3 1,16 1,17 1,18 2,4 1,19 1,20 3,2 4,1 2,5 1,21"},
};
constexpr TableDef kChroma[5] = {
    {2, 0, 25, 58, "5 3 2", "1,1 2,1 3,1 4,1 5,1 6,1 7,1 1,2 8,1 9,1 10,1 11,1 12,1 13,1 14,1 15,1 1,3 16,1 17,1 18,1 19,1 20,1 21,1 22,1 2,2 23,1 24,1 25,1 1,4"},
    {0, 1, 20, 0, "6 4 3 3 3 2", "1,1 2,1 1,2 3,1 4,1 5,1 6,1 1,3 7,1 8,1 2,2 9,1 10,1 11,1 1,4 12,1 13,1 14,1 3,2 15,1 4,2 1,5 2,3 16,1 17,1 18,1 5,2 19,1 20,1"},
    {1, 2, 11, 2, "10 6 4 4 3 3 2", "1,1 1,2 2,1 1,3 3,1 1,4 2,2 4,1 1,5 5,1 2,3 3,2 6,1 1,6 7,1 4,2 1,7 8,1 2,4 9,1 3,3 5,2 6,2 1,8 10,1 11,1 1,9 2,5 4,3"},
    {1, 4, 8, 0, "14 7 4 3 3 2 2 2", "1,1 1,2 1,3 1,4 2,1 1,5 2,2 1,6 3,1 1,7 2,3 1,8 4,1 3,2 1,9 2,4 5,1 1,10 3,3 2,5 4,2 1,11 6,1 1,12 7,1 2,6 1,13 5,2 8,1"},
    {0, kMax, 5, 0, "20 7 3 2 2", "1,1 1,2 1,3 1,4 1,5 1,6 1,7 1,8 2,1 1,9 1,10 1,11 2,2 1,12 1,13 2,3 1,14 3,1 1,15 2,4 1,16 1,17 2,5 4,1 3,2 1,18 2,6 1,19 5,1"},
};

// The escape table holds every magnitude that can leave a table for another one.
constexpr bool thresholds_below_cap(const TableDef* defs, int n)
{
    for (int t = 0; t + 1 < n; ++t)
        if (defs[t].threshold >= kEscapeCap || defs[n - 1].threshold != kMax)
            return false;
    return true;
}
static_assert(thresholds_below_cap(kIntra, 7) && thresholds_below_cap(kInter, 7) && thresholds_below_cap(kChroma, 5));

struct VlcSets {
    VlcTable sets[3][7];
    int count[3];
};

constexpr int parse_int(const char*& p)
{
    while (*p == ' ' || *p == ',')
        ++p;
    int v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + (*p++ - '0');
    return v;
}

// Distance from table t to the first later table of the set whose threshold is at
// least m (0 when m is within t's own threshold).
constexpr int forward_for(const TableDef* defs, int n, int t, int64_t m)
{
    if (m <= defs[t].threshold)
        return 0;
    for (int u = t + 1; u < n; ++u)
        if (defs[u].threshold >= m)
            return u - t;
    return n - 1 - t;
}

constexpr void build_set(VlcTable* out, const TableDef* defs, int n)
{
    for (int t = 0; t < n; ++t) {
        VlcTable& tab = out[t];
        tab = VlcTable{};
        tab.k = int8_t(defs[t].k);
        tab.threshold = defs[t].threshold;
        tab.max_run = int8_t(defs[t].max_run);
        for (int m = 0; m <= kEscapeCap; ++m)
            tab.escape_next[m] = int8_t(t + forward_for(defs, n, t, m));
        const char* p = defs[t].ref;
        int idx = 1, last = 1;
        while (*p) {
            last = parse_int(p);
            if (idx <= 64)
                tab.ref_level[idx++] = int8_t(last);
            while (*p == ' ')
                ++p;
        }
        for (; idx <= defs[t].max_run; ++idx)
            tab.ref_level[idx] = int8_t(last);
        for (; idx <= 64; ++idx)
            tab.ref_level[idx] = 1;
        const char* q = defs[t].pairs;
        int code = 0;
        for (int pair = 0; pair < 29; ++pair) {
            const int r = parse_int(q);
            const int m = parse_int(q);
            for (int sgn = 0; sgn < 2; ++sgn) {
                if (code == defs[t].eob)
                    ++code; // the end-of-block entry keeps level 0
                tab.run1[code] = int8_t(r);
                tab.level[code] = int8_t(sgn ? -m : m);
                tab.forward[code] = int8_t(forward_for(defs, n, t, m));
                ++code;
            }
        }
    }
}

constexpr VlcSets make_vlc_sets()
{
    VlcSets s{};
    build_set(s.sets[SVAC_VLC_INTRA], kIntra, 7);
    build_set(s.sets[SVAC_VLC_INTER], kInter, 7);
    build_set(s.sets[SVAC_VLC_CHROMA], kChroma, 5);
    s.count[SVAC_VLC_INTRA] = 7;
    s.count[SVAC_VLC_INTER] = 7;
    s.count[SVAC_VLC_CHROMA] = 5;
    return s;
}

// Built at compile time: no guard on the readers' paths.
constexpr VlcSets kVlcSets = make_vlc_sets();

const VlcSets& vlc_sets()
{
    return kVlcSets;
}

} // namespace

const uint8_t svac_cbp64[64][2] = {
    {63, 0},  {15, 15}, {31, 63}, {47, 31}, {0, 16},  {14, 32}, {13, 47}, {11, 13}, {7, 14},  {5, 11},
    {10, 12}, {8, 5},   {12, 10}, {61, 7},  {4, 48},  {55, 3},  {1, 2},   {2, 8},   {59, 4},  {3, 1},
    {62, 61}, {9, 55},  {6, 59},  {29, 62}, {45, 29}, {51, 27}, {23, 23}, {39, 19}, {27, 30}, {46, 28},
    {53, 9},  {30, 6},  {43, 60}, {37, 21}, {60, 44}, {16, 26}, {21, 51}, {28, 35}, {19, 18}, {35, 20},
    {42, 24}, {26, 53}, {44, 17}, {32, 37}, {58, 39}, {24, 45}, {20, 58}, {17, 43}, {18, 42}, {48, 46},
    {22, 36}, {33, 33}, {25, 34}, {49, 40}, {40, 52}, {36, 49}, {34, 50}, {50, 56}, {52, 25}, {54, 22},
    {41, 54}, {56, 57}, {38, 41}, {57, 38},
};
const uint8_t svac_cbp16[16][2] = {
    {15, 0}, {0, 1}, {7, 2}, {11, 4}, {13, 8}, {14, 3}, {3, 5}, {5, 10},
    {10, 12}, {12, 15}, {1, 7}, {2, 11}, {4, 13}, {8, 14}, {6, 6}, {9, 9},
};

namespace {

int scan_of(const SVAC_Context* ctx)
{
    return __builtin_expect(ctx->field_parity >= 0, 0) ? SVAC_SCAN_FIELD : SVAC_SCAN_FRAME;
}

void reconstruct(SVAC_Context* ctx, int n, int qp, int count, uint8_t* dst, int stride)
{
    const SVAC_Dsp& d = svac_dsp;
    const int row = svac_depth_row(ctx);
    int32_t* coef = ctx->mb.coef;
    if (n == 8) {
        svac_dequant_idct8x8_add(d, row, ctx->mb.pairs, qp, count, scan_of(ctx), dst, stride, coef);
    } else {
        d.dequant4x4(ctx->mb.pairs, coef, qp, count, scan_of(ctx));
        d.idct4x4_add[row](dst, coef, stride);
    }
}

// The 16-bit step of 8- and 10-bit samples: with Inline, its code in the caller's (the hot
// block readers': no call, no second save of the registers between the pairs and the step).
// Each reader's copy keeps a branch history of its own.
// T, MaxVal: the samples of the depth (uint8_t and 255, or uint16_t and 1023).
template <bool Inline, typename T, int MaxVal>
__attribute__((always_inline)) inline bool dequant_idct_s16(const int16_t* pairs, int32_t qp, size_t count,
                                                            int32_t scan, uint8_t* dst, int32_t stride)
{
#if defined(__SSE2__)
    if constexpr (Inline)
        return dequant_idct<T, MaxVal>(pairs, qp, count, scan, dst, stride);
#endif
    return sizeof(T) == 1 ? svac_dequant_idct8x8_add8_s16(pairs, qp, int32_t(count), scan, dst, stride)
                          : svac_dequant_idct8x8_add10_s16(pairs, qp, int32_t(count), scan, dst, stride);
}

// The block's pairs to the residual step: 8x8 blocks of 8- and 10-bit samples straight to
// the 16-bit step of their depth where the tables allow it, and the few it declines to
// the 32-bit one; the rest through reconstruct.
template <bool Inline8 = false, bool Inline10 = Inline8>
__attribute__((always_inline)) inline void hand_over(SVAC_Context* ctx, int n, int qp, size_t count, uint8_t* dst,
                                                     int stride)
{
    if (n == 8) {
        const SVAC_Dsp& d = svac_dsp;
        const int row = svac_depth_row(ctx);
        if (row == SVAC_DSP_ROW_8 && svac_residual8x8_takes_s16(d)) {
            if (!dequant_idct_s16<Inline8, uint8_t, 255>(ctx->mb.pairs, qp, count, scan_of(ctx), dst, stride))
                svac_dequant_idct8x8_add_declined(d, row, ctx->mb.pairs, qp, int32_t(count), scan_of(ctx), dst,
                                                  stride, ctx->mb.coef);
            return;
        }
        if (row == SVAC_DSP_ROW_10 && svac_residual8x8_takes_s16_10(d)) {
            if (!dequant_idct_s16<Inline10, uint16_t, 1023>(ctx->mb.pairs, qp, count, scan_of(ctx), dst, stride))
                svac_dequant_idct8x8_add_declined(d, row, ctx->mb.pairs, qp, int32_t(count), scan_of(ctx), dst,
                                                  stride, ctx->mb.coef);
            return;
        }
    }
    reconstruct(ctx, n, qp, int(count), dst, stride);
}

// Exp-Golomb code of order k: ue must stay below 2^(31 - k).
inline bool read_golomb_slow(SVAC_Bitstream* bs, int k, int64_t* out)
{
    const int32_t ue = svac_read_ue(bs);
    if (ue < 0)
        return false;
    if (int64_t(ue) >= (int64_t(1) << (31 - k))) {
        svac_print("get_ue_code: value too larger");
        return false;
    }
    *out = (int64_t(ue) << k) + int64_t(svac_read_bits(bs, k));
    return true;
}

// The same with the prefix of at most nine bits and the k suffix bits (k <= 3) taken from
// one window when they lie inside the valid bits; anything else reads as above.
inline bool read_golomb(SVAC_Bitstream* bs, int k, int64_t* out)
{
    const int32_t pos = bs->position;
    if (pos <= bs->size && k <= 3) {
        const uint32_t w = svac_bs_window_at(bs, pos);
        if (w >= 0x08000000u) {
            const int len = svac_golomb_len[w >> 23];
            if (pos + len <= bs->size) {
                // A 64-bit shift, so that k = 0 needs no branch (k varies with the data).
                const uint32_t suffix = uint32_t(uint64_t(w << len) >> (32 - k));
                bs->position = pos + len + k;
                *out = (int64_t(svac_golomb_ue[w >> 23]) << k) + int64_t(suffix);
                return true;
            }
        }
    }
    return read_golomb_slow(bs, k, out);
}

// ---- Variable-length coefficient blocks ----
//
// The tables again, packed for the reader. Each ordinary code has one 64-bit entry: the
// low word holds its run plus one and its level as 16-bit halves, stored into the pair
// buffer as they stand (level 0 marks the end of block); bits 32-39 and 40-47 hold the
// shift base and limit (below) of the table that follows it, the top 16 bits the signed
// byte distance to that table (one arithmetic shift takes it out). The entries are
// indexed by the code plus 2^k, the value of the code's bits as they stand; the entries
// from the limit on (escape codes) have a run of 1 and level 0, so that one test of the
// low word finds both the end of block and an escape. Escapes take the reference level
// by run plus one and the byte distance to the next table by magnitude from the same
// record.
struct VlcTokens {
    uint64_t entry[59 + 8];
    uint32_t limit;     // 59 + 2^k: values from here on are escapes
    int32_t shift_base; // 63 + k
    int32_t escape_step[kEscapeCap + 1];
    int8_t ref_level[65];
    int8_t k;
};

struct VlcTokenSets {
    VlcTokens sets[3][7];
};

constexpr VlcTokenSets make_token_sets()
{
    VlcTokenSets s{};
    for (int set = 0; set < 3; ++set) {
        for (int t = 0; t < kVlcSets.count[set]; ++t) {
            const VlcTable& tab = kVlcSets.sets[set][t];
            VlcTokens& out = s.sets[set][t];
            out.k = tab.k;
            out.limit = 59u + (1u << tab.k);
            out.shift_base = 63 + tab.k;
            for (int c = 0; c < 59; ++c) {
                const uint32_t pair = uint32_t(uint16_t(tab.run1[c])) | (uint32_t(uint16_t(int16_t(tab.level[c]))) << 16);
                const int32_t step = int32_t(tab.forward[c]) * int32_t(sizeof(VlcTokens));
                const VlcTable& next = kVlcSets.sets[set][t + tab.forward[c]];
                out.entry[c + (1 << tab.k)] = uint64_t(pair) | (uint64_t(63 + next.k) << 32) |
                                              (uint64_t(59 + (1 << next.k)) << 40) |
                                              (uint64_t(uint16_t(int16_t(step))) << 48);
            }
            for (uint32_t v = out.limit; v < 59 + 8; ++v)
                out.entry[v] = 1;
            for (int m = 0; m <= kEscapeCap; ++m)
                out.escape_step[m] = (int32_t(tab.escape_next[m]) - t) * int32_t(sizeof(VlcTokens));
            for (int r = 0; r < 65; ++r)
                out.ref_level[r] = tab.ref_level[r];
        }
    }
    return s;
}

constexpr VlcTokenSets kVlcTokenSets = make_token_sets();

// Every step between tables of a set fits the entries' 16 bits.
static_assert(7 * sizeof(VlcTokens) < 32768);

// The order shared by every table of a set but its first, or -1: a coefficient always
// leaves the first table (its threshold is 0) and no table leads back to it, so after the
// first code the reader may take the order as a constant.
constexpr int later_order(int set)
{
    const int k = kVlcSets.sets[set][1].k;
    for (int t = 1; t < kVlcSets.count[set]; ++t)
        if (kVlcSets.sets[set][t].k != k)
            return -1;
    return kVlcSets.sets[set][0].threshold == 0 ? k : -1;
}
// True when no coefficient (ordinary, or escaped with a magnitude of at least 1) leads
// to the first table of the set.
constexpr bool no_way_back(int set)
{
    for (int t = 0; t < kVlcSets.count[set]; ++t)
        for (int m = 1; m <= kEscapeCap; ++m)
            if (kVlcSets.sets[set][t].escape_next[m] < 1)
                return false;
    for (int t = 0; t < kVlcSets.count[set]; ++t)
        for (int c = 0; c < 59; ++c)
            if (kVlcSets.sets[set][t].level[c] != 0 && t + kVlcSets.sets[set][t].forward[c] < 1)
                return false;
    return true;
}
static_assert(later_order(SVAC_VLC_INTRA) == 2 && later_order(SVAC_VLC_INTER) == 2 &&
              no_way_back(SVAC_VLC_INTRA) && no_way_back(SVAC_VLC_INTER));

inline const VlcTokens* advance(const VlcTokens* tk, int32_t bytes)
{
    return reinterpret_cast<const VlcTokens*>(reinterpret_cast<const char*>(tk) + bytes);
}

// Codes of order k (at most 3) with at most 11 leading zeros, 26 bits or fewer, are read
// from one 64-bit window (57 bits or more ahead of the position) when the valid bits
// reach that far beyond it.
constexpr int kWindowZeros = 11;
constexpr int kWindowCode = 2 * kWindowZeros + 1 + 3;
// A block's codes (a token and an escape value for each pair) advance the position by at
// most this many bits: each read, window or exact, takes 64 bits or fewer. A block that
// starts this far before the last window position reads every code from the window
// without testing the position first.
template <int n>
constexpr int32_t kBlockReach = (n == 8 ? 65 : 17) * 2 * 64;

// The reader's state through one block.
struct VlcState {
    const uint8_t* data; // a local copy: the pair stores cannot move it
    const VlcTokens* tk;
    int32_t pos;
    int32_t last_window;
    uint64_t w;   // the window at pos while it lies inside the valid bits
    int16_t* out; // where the next pair goes
};

enum class VlcStep { kPair, kEnd, kError };

template <bool far>
__attribute__((always_inline)) inline bool in_window(const VlcState& s, int32_t at)
{
    return far || at <= s.last_window;
}

__attribute__((always_inline)) inline uint64_t window_at(const VlcState& s, int32_t at)
{
    uint64_t v;
    std::memcpy(&v, s.data + (uint32_t(at) >> 3), 8); // at >= 0
    return __builtin_bswap64(v) << (at & 7);
}

// One code of a block: a pair to s.out (the table moved on) or the end of the block.
// The current table's shift base and limit are passed in registers: constants when the
// order is known (K >= 0), else the caller's copies, which the step updates.
template <int n, bool far, int K>
__attribute__((always_inline)) inline VlcStep vlc_step(SVAC_Bitstream* bs, VlcState& s, int escape_order,
                                                       int& shift_base, uint64_t& limit)
{
    constexpr int max_run1 = n == 8 ? 64 : 16;
    if (K >= 0) {
        shift_base = 63 + K;
        limit = 59 + (uint64_t(1) << K);
    }
    uint64_t value; // the code plus 2^k
    if (__builtin_expect(in_window<far>(s, s.pos) && s.w >= (uint64_t(1) << (63 - kWindowZeros)), 1)) {
        // The top 2 z + 1 + k bits are 1, z info bits and k suffix bits: their value is the
        // code plus 2^k. With b the index of the top set bit (63 - z), they end
        // 64 - (2 z + 1 + k) = 2 b - (63 + k) bits above the window's bottom. The window at
        // the same position, with more bits after it, loads alongside; that one shifted
        // past the code is the next window, so no load waits on the code's end.
        const uint64_t ahead = window_at(s, s.pos);
        const int top = 63 ^ __builtin_clzll(s.w);
        const int below = 2 * top - shift_base;
        value = s.w >> below;
        const int len = 64 - below;
        s.pos += len;
        s.w = ahead << len;
    } else {
        // Near the end of the valid bits, or a long code: the exact reader.
        bs->position = s.pos;
        int64_t c;
        if (!read_golomb(bs, s.tk->k, &c))
            return VlcStep::kError;
        value = uint64_t(c) + (uint64_t(1) << s.tk->k);
        s.pos = bs->position;
        s.w = in_window<far>(s, s.pos) ? window_at(s, s.pos) : 0;
    }
    if (__builtin_expect(value < limit, 1)) {
        const uint64_t e = s.tk->entry[value];
        const uint32_t pair = uint32_t(e);
        if (pair < 0x10000u)
            return VlcStep::kEnd; // level 0
        std::memcpy(s.out, &pair, 4);
        s.out += 2;
        s.tk = advance(s.tk, int32_t(int64_t(e) >> 48));
        if (K < 0) {
            shift_base = int(uint8_t(e >> 32));
            limit = uint8_t(e >> 40);
        }
        return VlcStep::kPair;
    }
    // Escape (value at least limit = 59 + 2^k, so the code value - 2^k is 59 or more): run
    // plus one and sign from the code, then the magnitude beyond the table's reference
    // level for that run.
    const uint64_t code = value + 59 - limit;
    const int64_t run1 = int64_t((code - 59) >> 1) + 1;
    if (run1 > max_run1) {
        svac_print("run %d is too large\n", int(run1 > 0x7FFFFFFF ? 0x7FFFFFFF : run1));
        return VlcStep::kError;
    }
    // The value: a code of order escape_order (order 1 in 4x4 blocks: ue and one bit), from
    // the window like the token where it can.
    int64_t v;
    const int ek = n == 8 ? escape_order : 1;
    if (__builtin_expect(in_window<far>(s, s.pos) && ek <= 3 && s.w >= (uint64_t(1) << (63 - kWindowZeros)), 1)) {
        const uint64_t ahead = window_at(s, s.pos);
        const int len = 2 * __builtin_clzll(s.w) + 1 + ek;
        v = int64_t((s.w >> (64 - len)) - (uint64_t(1) << ek));
        s.pos += len;
        s.w = ahead << len;
    } else {
        bs->position = s.pos;
        if (n == 8) {
            if (!read_golomb(bs, escape_order, &v))
                return VlcStep::kError;
        } else {
            const int32_t ue = svac_read_ue(bs);
            if (ue < 0)
                return VlcStep::kError;
            if (ue > (1 << 30) - 1) {
                svac_print("get_ue_code: value too larger");
                return VlcStep::kError;
            }
            v = 2 * int64_t(ue) + int64_t(svac_read_bits(bs, 1));
        }
        s.pos = bs->position;
        s.w = in_window<far>(s, s.pos) ? window_at(s, s.pos) : 0;
    }
    const int64_t mag = v + s.tk->ref_level[run1];
    // One 4-byte store, as the ordinary codes' pairs (one store fewer than the two halves;
    // readers that load the pair whole then forward from it).
    const uint32_t pair = uint32_t(uint16_t(run1)) | (uint32_t(uint64_t((code & 1) ? -mag : mag)) << 16);
    std::memcpy(s.out, &pair, 4);
    s.out += 2;
    s.tk = advance(s.tk, s.tk->escape_step[mag < kEscapeCap ? mag : kEscapeCap]);
    if (K < 0) {
        shift_base = s.tk->shift_base;
        limit = s.tk->limit;
    }
    return VlcStep::kPair;
}

// The codes of one block to s.out, up to end: false on a refused code. With far set, the
// caller has made sure that the block starts kBlockReach<n> bits or more before the last
// window position. K is the order of every table after the first (or -1: read from the
// tables).
// AnyOrder: the tables' orders differ (K < 0) but none exceeds 2, so that the pair step
// below may take each code's shift from the entry before it.
template <int n, bool far, int K, bool AnyOrder = false>
__attribute__((always_inline)) inline bool vlc_tokens(SVAC_Bitstream* bs, VlcState& s, int escape_order,
                                                      const int16_t* end)
{
    int shift_base = s.tk->shift_base;
    uint64_t limit = s.tk->limit;
    s.w = in_window<far>(s, s.pos) ? window_at(s, s.pos) : 0;
    if constexpr (far && (K >= 0 || AnyOrder)) {
        // Ordinary codes of order K with at most 3 leading zeros (values below 2^(4 + K),
        // 2 z + 1 + K <= 7 + K bits): two of them fit the 31 or more bits of the window
        // known to be the reader's, so a pair of them takes one window load. Such values
        // index the entries directly: an end of block and an escape both come as a low
        // word below 2^16, the end as 0. Anything else goes through the one-code step from
        // where the pair stopped. (Where the orders differ, each code would wait for the
        // entry of the one before it for its shift: the one-code loop below is as quick.)
        // With AnyOrder the shift comes with each entry: the codes still wait on each other
        // as in the one-code step, but a pair of them shares one window load and one test
        // of the room left.
        static_assert(AnyOrder || (uint64_t(1) << (4 + K)) <= 59 + 8);
        constexpr uint64_t kShort = uint64_t(1) << 60;
        auto short_code = [](uint64_t w, int base, uint64_t* value) {
            const int top = 63 ^ __builtin_clzll(w);
            const int below = 2 * top - (K >= 0 ? 63 + K : base);
            *value = w >> below;
            return 64 - below;
        };
        // The first code in the first table, whatever its order (for the short blocks of
        // 4x4 and 8x8 luma, fewer instructions than taking it in the pair loop).
        // The pair below runs while two pairs fit the buffer (one test for both); the last
        // one or two go through the one-code step.
        const int16_t* const two_left = end - 2;
        VlcStep r = vlc_step<n, far, -1>(bs, s, escape_order, shift_base, limit);
        while (r == VlcStep::kPair) {
            if (__builtin_expect(s.w >= kShort && s.out < two_left, 1)) {
                const uint64_t ahead = window_at(s, s.pos);
                uint64_t value;
                const int len = short_code(s.w, shift_base, &value);
                const uint64_t e = s.tk->entry[value];
                const uint32_t pair = uint32_t(e);
                if (__builtin_expect(pair >= 0x10000u, 1)) {
                    std::memcpy(s.out, &pair, 4);
                    s.out += 2;
                    s.tk = advance(s.tk, int32_t(int64_t(e) >> 48));
                    if (K < 0)
                        shift_base = int(uint8_t(e >> 32));
                    const uint64_t w2 = s.w << len;
                    if (__builtin_expect(w2 >= kShort, 1)) {
                        uint64_t value2;
                        const int len2 = short_code(w2, shift_base, &value2);
                        const uint64_t e2 = s.tk->entry[value2];
                        const uint32_t pair2 = uint32_t(e2);
                        if (__builtin_expect(pair2 >= 0x10000u, 1)) {
                            std::memcpy(s.out, &pair2, 4);
                            s.out += 2;
                            s.tk = advance(s.tk, int32_t(int64_t(e2) >> 48));
                            if (K < 0)
                                shift_base = int(uint8_t(e2 >> 32));
                            s.pos += len + len2;
                            s.w = ahead << (len + len2);
                            continue;
                        }
                        if (pair2 == 0) {
                            s.pos += len + len2;
                            r = VlcStep::kEnd;
                            break;
                        }
                    }
                    s.pos += len;
                    s.w = ahead << len;
                    continue;
                }
                if (pair == 0) {
                    s.pos += len;
                    r = VlcStep::kEnd;
                    break;
                }
            }
            if (s.out == end)
                break;
            if (K < 0)
                limit = s.tk->limit; // the pair step keeps the shift only
            r = vlc_step<n, far, K>(bs, s, escape_order, shift_base, limit);
        }
        return r != VlcStep::kError;
    }
    // The first code in the first table, whatever its order.
    VlcStep r = vlc_step<n, far, -1>(bs, s, escape_order, shift_base, limit);
    while (r == VlcStep::kPair && s.out != end)
        r = vlc_step<n, far, K>(bs, s, escape_order, shift_base, limit);
    return r != VlcStep::kError;
}

// The order every table of the set after the first has (-1 where they differ).
template <int set>
constexpr int kLaterOrder = later_order(set);

// The largest order of the set's tables: up to 2, every value of at most 3 leading zeros
// (below 2^(4 + k)) indexes a table's entries.
constexpr int max_order(int set)
{
    int k = 0;
    for (int t = 0; t < kVlcSets.count[set]; ++t)
        k = kVlcSets.sets[set][t].k > k ? kVlcSets.sets[set][t].k : k;
    return k;
}
template <int set>
constexpr int kMaxOrder = max_order(set);
static_assert((uint64_t(1) << (4 + 2)) <= 59 + 8);

template <int n, int set, bool Inline = false>
__attribute__((always_inline)) inline int vlc_block(SVAC_Context* ctx, int escape_order, int qp, uint8_t* dst,
                                                    int stride)
{
    constexpr int max_codes = n == 8 ? 65 : 17;
    constexpr int K = kLaterOrder<set>;
    static_assert(K < 0 || no_way_back(set));
    SVAC_Bitstream* bs = &ctx->bs;
    int16_t* const pairs = ctx->mb.pairs;
    const int16_t* const end = pairs + 2 * max_codes;
    VlcState s{bs->data, kVlcTokenSets.sets[set], bs->position, bs->size - kWindowCode, 0, pairs};
    // Blocks well inside the valid bits (all but the last few of a slice) read without the
    // position test; the position is at least 0 and the reach small, so nothing wraps.
    const bool ok = __builtin_expect(s.pos <= s.last_window - kBlockReach<n>, 1)
                        ? vlc_tokens<n, true, K, (K < 0 && kMaxOrder<set> <= 2)>(bs, s, escape_order, end)
                        : vlc_tokens<n, false, K>(bs, s, escape_order, end);
    if (!ok)
        return SVAC_MB_COEF_ERROR;
    bs->position = s.pos;
    if (svac_bs_exhausted(bs))
        return SVAC_MB_OUT_OF_DATA;
    hand_over<Inline>(ctx, n, qp, size_t(s.out - pairs) >> 1, dst, stride);
    return 0;
}

// One function for each kind of block: the entry below only picks one, so that no kind
// sets up the registers of another. EK: the escape order as a constant (the kind's own,
// for the macroblock readers), or -1 to take escape_order.
// Each kind keeps its own copy: its branches keep a history of their own.
template <int n, int set, int EK = -1>
__attribute__((noinline)) int vlc_block_of(SVAC_Context* ctx, int escape_order, int qp, uint8_t* dst, int stride)
{
    return vlc_block<n, set, (EK >= 0)>(ctx, EK >= 0 ? EK : escape_order, qp, dst, stride);
}

// ---- end of the variable-length coefficient blocks ----

// The primary model set after a coefficient of magnitude m (1 to 5, 5 for all larger):
// the set moves on when m passes the current set's threshold (0, 1, 2, 4, 3000), to set
// m for magnitudes up to 2, 3 for 3 and 4, 4 beyond. A table, as the magnitudes are
// data. Sets are held as their first model's offset (7 per set), and the table is read
// at that offset plus m: the block's loop then needs no multiplication for either.
constexpr std::array<uint8_t, 35> make_next_primary()
{
    constexpr int kThreshold[5] = {0, 1, 2, 4, 3000};
    std::array<uint8_t, 35> t{};
    for (int p = 0; p < 5; ++p)
        for (int m = 1; m <= 5; ++m)
            t[size_t(7 * p + m)] = uint8_t(7 * (m > kThreshold[p] ? (m <= 2 ? m : (m <= 4 ? 3 : 4)) : p));
    return t;
}
constexpr std::array<uint8_t, 35> kNextPrimary = make_next_primary();

template <int n>
SVAC_AEC_SCALAR int aec_block(SVAC_Context* ctx, int qp, uint8_t* dst, int stride, int luma)
{
    SVAC_Aec* e = &ctx->mb.aec;
    const bool field = ctx->field_parity >= 0;
    const int base = field ? (luma ? SVAC_CTX_COEF_LUMA_FIELD : SVAC_CTX_COEF_CHROMA_FIELD)
                           : (luma ? SVAC_CTX_COEF_LUMA_FRAME : SVAC_CTX_COEF_CHROMA_FRAME);
    SVAC_BinContext* c = e->contexts + base;
    constexpr int max_pairs = n == 8 ? 65 : 17;
    constexpr int last_pos = n == 8 ? 63 : 15;
    int16_t* const pairs = ctx->mb.pairs;
    // The pairs are written through one moving pointer, which also counts them.
    int16_t* out = pairs;
    int16_t* const out_end = pairs + 2 * max_pairs;
    SVAC_BinContext* const by_position = c + 35;
    int primary = 0, position = 0; // primary: the set's first model, c + primary
    SVAC_AecRegs r(e);
    for (;;) {
        SVAC_BinContext* cp = c + primary;
        const int mag = r.unary(cp + 1, cp + 2, 0x7FFF);
        SVAC_BinContext* cr = cp + (mag == 1 ? 3 : 5);
        // The next primary set and the signed level (below 2^15) before the run: fewer
        // values live across its bins.
        primary = kNextPrimary[size_t(primary + (mag < 5 ? mag : 5))];
        const int sign = r.fixed();
        out[1] = int16_t((mag ^ -sign) + sign);
        const int run1 = r.unary(cr, cr + 1, 0x7FFF);
        out[0] = int16_t(run1);
        out += 2;
        position += run1;
        position = position < last_pos ? position : last_pos;
        // Out of data only once the reading position has left the fast range.
        if (out == out_end || (r.p >= 0 && r.exhausted()))
            break;
        if (r.mixed(c + primary, by_position + (position >> 1)))
            break;
    }
    const size_t count = size_t(out - pairs) >> 1;
    r.flush();
    hand_over<(n == 8), false>(ctx, n, qp, count, dst, stride);
    return 0;
}

} // namespace

int svac_vlc_table_count(int set)
{
    return vlc_sets().count[set];
}

SVAC_VlcTableView svac_vlc_table(int set, int index)
{
    const VlcTable& t = vlc_sets().sets[set][index];
    return SVAC_VlcTableView{t.level, t.run1, t.forward, t.ref_level, t.k, t.threshold, t.max_run};
}

int svac_wrap_qp_outside(const SVAC_Context* ctx, int qp)
{
    const int off = 7 * svac_depth_row(ctx);
    int t = (qp - off) % 56;
    if (t < 0)
        t += 56;
    return t + off;
}

int svac_read_intra_cbp(SVAC_Context* ctx, int value)
{
    SVAC_MbLayer* mb = &ctx->mb;
    SVAC_Bitstream* bs = &ctx->bs;
    const int cf = svac_chroma_format(ctx);
    if (svac_aec_mode(ctx)) {
        if (cf != 2 && value != 0) {
            // No second pattern and no 4x4 patterns: pattern and delta in one read.
            mb->cbp = svac_decode_cbp_qp_aec(ctx);
            return 0;
        }
        mb->cbp = svac_decode_cbp_aec(ctx);
        if (cf == 2)
            mb->cbp += 16 * svac_decode_cbp_aec(ctx);
        if (value == 0)
            for (int i = 0; i < 4; ++i)
                if (mb->cbp & (1 << i))
                    mb->cbp4x4[i] = uint8_t(svac_decode_cbp_aec(ctx) & 15);
        if (mb->cbp == 0 || ctx->fixed_qp) {
            mb->last_qp_delta = 0;
        } else {
            ctx->qp = svac_wrap_qp(ctx, ctx->qp + svac_decode_qp_delta_aec(ctx));
        }
        return 0;
    }
    const int code = value == 0 ? svac_read_ue(bs) : value - 1;
    const int limit = cf == 1 ? 63 : 15;
    if (code < 0 || code > limit) {
        svac_print("illegal intra cbp code%d\n", code);
        return SVAC_MB_REFUSED;
    }
    mb->cbp = cf == 1 ? svac_cbp64[code][0] : svac_cbp16[code][0];
    if (cf == 2) {
        const int c2 = svac_read_ue(bs);
        if (c2 < 0 || c2 > 15) {
            svac_print("illegal intra cbp code%d\n", c2);
            return SVAC_MB_REFUSED;
        }
        mb->cbp += 16 * svac_cbp16[c2][0];
    }
    if (value == 0) {
        // The coded 8x8 blocks in turn: one branch on how many, none on which.
        for (uint32_t coded = uint32_t(mb->cbp) & 15u; coded != 0; coded &= coded - 1) {
            const int i = __builtin_ctz(coded);
            const int c4 = svac_read_ue(bs);
            if (c4 < 0 || c4 > 15) {
                svac_print("illegal intra cbp code%d\n", c4);
                return SVAC_MB_REFUSED;
            }
            mb->cbp4x4[i] = svac_cbp16[c4][0];
        }
    }
    if (mb->cbp != 0 && !ctx->fixed_qp) {
        int32_t d = svac_read_se(bs);
        // Deltas far outside the quantiser range wrap like small ones; keep the sum defined.
        if (uint32_t(d) + 55u > 110u)
            d %= 56;
        ctx->qp = svac_wrap_qp(ctx, ctx->qp + d);
    }
    return 0;
}

int svac_decode_block8x8_vlc(SVAC_Context* ctx, int set, int escape_order, int qp, uint8_t* dst,
                             int stride)
{
    if (set == SVAC_VLC_CHROMA)
        return vlc_block_of<8, SVAC_VLC_CHROMA>(ctx, escape_order, qp, dst, stride);
    if (set == SVAC_VLC_INTER)
        return vlc_block_of<8, SVAC_VLC_INTER>(ctx, escape_order, qp, dst, stride);
    return vlc_block_of<8, SVAC_VLC_INTRA>(ctx, escape_order, qp, dst, stride);
}

int svac_decode_intra_block8x8_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride)
{
    return vlc_block_of<8, SVAC_VLC_INTRA, 1>(ctx, 1, qp, dst, stride);
}

int svac_decode_inter_block8x8_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride)
{
    return vlc_block_of<8, SVAC_VLC_INTER, 0>(ctx, 0, qp, dst, stride);
}

int svac_decode_chroma_block8x8_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride)
{
    return vlc_block_of<8, SVAC_VLC_CHROMA, 0>(ctx, 0, qp, dst, stride);
}

int svac_decode_block4x4_vlc(SVAC_Context* ctx, int qp, uint8_t* dst, int stride)
{
    return vlc_block<4, SVAC_VLC_INTRA>(ctx, 1, qp, dst, stride);
}

int svac_decode_block8x8_aec(SVAC_Context* ctx, int qp, uint8_t* dst, int stride, int luma)
{
    return aec_block<8>(ctx, qp, dst, stride, luma);
}

int svac_decode_block4x4_aec(SVAC_Context* ctx, int qp, uint8_t* dst, int stride, int luma)
{
    return aec_block<4>(ctx, qp, dst, stride, luma);
}

int svac_decode_chroma_blocks_vlc(SVAC_Context* ctx)
{
    SVAC_MbLayerState* st = svac_mb_state(ctx);
    const int qpc = svac_chroma_qp(ctx, ctx->qp);
    const int s = st->chroma_stride;
    uint8_t* dst[4] = {st->mb_cb, st->mb_cr, st->mb_cb + 8 * s, st->mb_cr + 8 * s};
    for (int i = 0; i < 4; ++i) {
        if (!(ctx->mb.cbp & (16 << i)))
            continue;
        if (svac_decode_chroma_block8x8_vlc(ctx, qpc, dst[i], s) < 0)
            return SVAC_MB_COEF_ERROR;
    }
    return 0;
}
