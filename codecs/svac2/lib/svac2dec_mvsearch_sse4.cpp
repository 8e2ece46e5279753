// The motion-vector candidate scan with vectors: every candidate of the scan worked out at once
// and the first two different valid ones picked by bit masks, where the portable scan takes a
// branch on each record's references (mispredicted often: neighbours' references vary).
#include <immintrin.h>

#include "svac2dec_mvsearch.h"

namespace {

// Four records' references and vectors, one lane per record.
struct Group {
    __m128i ref0, ref1, mv0, mv1;
};

inline __m128i load_record(const mode_info* m) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&m->ref_frame[0]));
}

inline Group transpose(const mode_info* a, const mode_info* b, const mode_info* c, const mode_info* d) {
    const __m128i va = load_record(a), vb = load_record(b), vc = load_record(c), vd = load_record(d);
    const __m128i ab_lo = _mm_unpacklo_epi32(va, vb), cd_lo = _mm_unpacklo_epi32(vc, vd);
    const __m128i ab_hi = _mm_unpackhi_epi32(va, vb), cd_hi = _mm_unpackhi_epi32(vc, vd);
    Group g;
    g.ref0 = _mm_unpacklo_epi64(ab_lo, cd_lo);
    g.ref1 = _mm_unpackhi_epi64(ab_lo, cd_lo);
    g.mv0 = _mm_unpacklo_epi64(ab_hi, cd_hi);
    g.mv1 = _mm_unpackhi_epi64(ab_hi, cd_hi);
    return g;
}

// The candidates of one group: the vector of the searched reference, and the two vectors of
// other references with their signs corrected; each with its validity mask.
struct Candidates {
    __m128i same, same_ok, a, a_ok, b, b_ok;
};

struct Consts {
    __m128i R, lo, hi, flip_table, zero, bytes;
};

inline __m128i clamp(__m128i v, const Consts& k) { return _mm_min_epi16(_mm_max_epi16(v, k.lo), k.hi); }

// All ones in the lanes whose reference (0-5) has another sign bias than the searched one; a
// negative reference (none) reads 0.
inline __m128i flips(__m128i ref, const Consts& k) {
    return _mm_shuffle_epi8(k.flip_table, _mm_mullo_epi32(ref, k.bytes));
}

inline __m128i negate_where(__m128i v, __m128i mask) { return _mm_sub_epi16(_mm_xor_si128(v, mask), mask); }

inline Candidates candidates(const Group& g, const Consts& k) {
    Candidates c;
    const __m128i eq0 = _mm_cmpeq_epi32(g.ref0, k.R), eq1 = _mm_cmpeq_epi32(g.ref1, k.R);
    c.same = clamp(_mm_blendv_epi8(g.mv1, g.mv0, eq0), k);
    c.same_ok = _mm_or_si128(eq0, eq1);
    c.a = clamp(negate_where(g.mv0, flips(g.ref0, k)), k);
    c.a_ok = _mm_andnot_si128(eq0, _mm_cmpgt_epi32(g.ref0, k.zero));
    c.b = clamp(negate_where(g.mv1, flips(g.ref1, k)), k);
    c.b_ok = _mm_andnot_si128(eq1, _mm_cmpgt_epi32(g.ref1, k.zero));
    return c;
}

// One bit per 32-bit lane of four masks, the first mask in the low bits.
inline uint32_t bits16(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(m0, m1), _mm_packs_epi32(m2, m3))));
}

}  // namespace

namespace {

template <bool kBoth>
__attribute__((always_inline)) inline int scan(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]) {
    Consts k;
    k.R = _mm_set1_epi32(R);
    k.zero = _mm_setzero_si128();
    k.bytes = _mm_set1_epi32(0x01010101);
    k.lo = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(s->lo_col)) << 16) |
                                           static_cast<uint16_t>(s->lo_row)));
    k.hi = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(s->hi_col)) << 16) |
                                           static_cast<uint16_t>(s->hi_row)));
    // Byte r of the table (r 0-5): all ones where reference r's sign bias differs from R's.
    const __m128i bias = _mm_set1_epi32(s->sign_bias[R]);
    const __m128i b03 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s->sign_bias));
    const __m128i b45 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s->sign_bias + 4));
    const __m128i same_bias = _mm_packs_epi16(
        _mm_packs_epi32(_mm_cmpeq_epi32(b03, bias), _mm_cmpeq_epi32(b45, bias)), k.zero);
    // Entries 6-7 are never read (references are 5 at most); 8-15 are cleared.
    k.flip_table = _mm_andnot_si128(same_bias, _mm_set_epi32(0, 0, -1, -1));

    const mode_info* const* m = s->m;
    const mode_info* const e = &svac2dec_mv_scan_empty;
    const Candidates c0 = candidates(transpose(m[0], m[1], m[2], m[3]), k);
    const Candidates c1 = candidates(transpose(m[4], m[5], m[6], m[7]), k);
    const Group gp = transpose(s->prev, e, e, e);
    Candidates cp = candidates(gp, k);
    // The previous picture's second vector counts only where it differs from its first.
    cp.b_ok = _mm_andnot_si128(_mm_cmpeq_epi32(gp.mv0, gp.mv1), cp.b_ok);

    // The candidates in scan order, four per vector: the searched reference's of the eight
    // positions and of the previous picture (lane 0 of the third vector: the others are empty
    // records, never valid), then the other references' of each position in turn (the first
    // vector, then the second), then the previous picture's two (lanes 0 and 1 of the last).
    const __m128i v[8] = {c0.same,
                          c1.same,
                          cp.same,
                          _mm_unpacklo_epi32(c0.a, c0.b),
                          _mm_unpackhi_epi32(c0.a, c0.b),
                          _mm_unpacklo_epi32(c1.a, c1.b),
                          _mm_unpackhi_epi32(c1.a, c1.b),
                          _mm_unpacklo_epi32(cp.a, cp.b)};
    const uint32_t valid =
        bits16(c0.same_ok, c1.same_ok, cp.same_ok, _mm_unpacklo_epi32(c0.a_ok, c0.b_ok)) |
        (bits16(_mm_unpackhi_epi32(c0.a_ok, c0.b_ok), _mm_unpacklo_epi32(c1.a_ok, c1.b_ok),
                _mm_unpackhi_epi32(c1.a_ok, c1.b_ok), _mm_unpacklo_epi32(cp.a_ok, cp.b_ok))
         << 16);
    if (!valid) return 0;
    alignas(16) uint32_t lanes[32];
    for (int i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4 * i), v[i]);
    const uint32_t first = lanes[__builtin_ctz(valid)];
    if constexpr (!kBoth) {
        __builtin_memcpy(&out[0], &first, 4);
        return 1;
    }
    const __m128i f = _mm_set1_epi32(static_cast<int>(first));
    const uint32_t equal =
        bits16(_mm_cmpeq_epi32(v[0], f), _mm_cmpeq_epi32(v[1], f), _mm_cmpeq_epi32(v[2], f), _mm_cmpeq_epi32(v[3], f)) |
        (bits16(_mm_cmpeq_epi32(v[4], f), _mm_cmpeq_epi32(v[5], f), _mm_cmpeq_epi32(v[6], f),
                _mm_cmpeq_epi32(v[7], f))
         << 16);
    __builtin_memcpy(&out[0], &first, 4);
    const uint32_t rest = valid & ~equal;
    if (!rest) return 1;
    __builtin_memcpy(&out[1], &lanes[__builtin_ctz(rest)], 4);
    return 2;
}

}  // namespace

int svac2dec_mv_scan_sse4(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]) { return scan<true>(s, R, out); }

int svac2dec_mv_scan_first_sse4(const svac2dec_mv_scan* s, int R, svac2dec_mv out[2]) {
    // Most blocks find their nearest candidate at the first or the second position (the scan
    // takes the searched reference's vectors of the positions in order): one test each, and the
    // whole scan without branches for the others.
    if (svac2dec_mv_scan_first_near(s, R, out)) return 1;
    return scan<false>(s, R, out);
}
