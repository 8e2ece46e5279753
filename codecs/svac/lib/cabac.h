// Context-adaptive binary arithmetic decoder of arithmetic-coded slice data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// For functions that run the engine on a register copy: GCC's straight-line vectoriser
// otherwise carries range and offset (neighbours in the record) as one vector register
// through the loops and merges, moving them to and from general registers at each bin.
#if defined(__GNUC__) && !defined(__clang__)
#define SVAC_AEC_SCALAR __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define SVAC_AEC_SCALAR
#endif

// One adaptive probability model. Stage and probability share one 16-bit word (bytes 2
// and 3), stage in bits 0-1 and probability in bits 2-11, the rest zero: the decoder reads
// and writes that word whole (svac_aec_model_word), so a model's update is one table load
// and one store.
struct SVAC_BinContext {
    uint8_t mps; // the more probable bin value, 0 or 1
    uint8_t : 8;
    uint16_t cycno : 2;    // adaptation stage, 0 to 3
    uint16_t lg_pmps : 10; // probability of the less probable value, 1/1024 units
    uint16_t : 4;
};
static_assert(sizeof(SVAC_BinContext) == 4, "SVAC_BinContext is 4 bytes");

// The word of stage and probability, (probability << 2) | stage with the spare top bits
// as they stand (zero unless written from outside the fields).
inline uint32_t svac_aec_model_word(const SVAC_BinContext* c)
{
    uint16_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(c) + 2, 2);
    return w;
}

inline void svac_aec_set_model_word(SVAC_BinContext* c, uint32_t w)
{
    const uint16_t v = static_cast<uint16_t>(w);
    std::memcpy(reinterpret_cast<unsigned char*>(c) + 2, &v, 2);
}

// A model set whole, all four bytes: the spare bits cleared.
inline void svac_aec_set_model(SVAC_BinContext* c, uint32_t mps, uint32_t stage, uint32_t lg_pmps)
{
    const uint32_t v = (mps & 1u) | (((lg_pmps & 1023u) << 2 | (stage & 3u)) << 16);
    std::memcpy(c, &v, 4);
}

enum : int {
    SVAC_AEC_CONTEXTS = 332,
    // Context map (first index of each element).
    SVAC_CTX_SKIP_RUN = 0,
    SVAC_CTX_MB_TYPE_IP = 2,
    SVAC_CTX_MB_TYPE_B = 7,
    SVAC_CTX_BASE_INTRA = 17,
    SVAC_CTX_B_SUB_TYPE = 19,
    SVAC_CTX_INTRA_PRED_FLAG = 22,
    SVAC_CTX_INTRA_REM_MODE = 23,
    SVAC_CTX_CHROMA_MODE = 26,
    SVAC_CTX_REF_IDX = 30,
    SVAC_CTX_MVD_X = 36,
    SVAC_CTX_MVD_Y = 42,
    SVAC_CTX_CBP_LUMA = 48,
    SVAC_CTX_CBP_CHROMA = 52,
    SVAC_CTX_QP_DELTA = 60,
    SVAC_CTX_COEF_LUMA_FRAME = 64,
    SVAC_CTX_COEF_CHROMA_FRAME = 131,
    SVAC_CTX_COEF_LUMA_FIELD = 198,
    SVAC_CTX_COEF_CHROMA_FIELD = 265,
    SVAC_CTX_COEF_SET = 67,
};

// Engine state, with the range and offset registers kept as single numbers (see
// SVAC_AecRegs, which works on a copy of it in machine registers). The data is never
// read at or beyond end_pos (bytes there count as zero).
struct SVAC_Aec {
    static constexpr int64_t kDead = INT64_MAX;

    const uint8_t* data; // start of the slice data
    uint64_t pos;        // bits consumed
    uint64_t fast_end;   // a 64-bit window at a bit position below this lies inside the data
    int64_t x;           // range: t1 - 256 s1 of the register pair (s1, t1)
    int64_t y;           // offset: value_t - 256 value_s, or kDead once every byte was fetched
    int64_t y_last;      // the offset as it stood when y turned kDead
    size_t end_pos;      // one past the last byte of the slice data
    int32_t exhausted;   // a bin was requested with no data left
    int32_t reserved;
    SVAC_BinContext contexts[SVAC_AEC_CONTEXTS];
};

// The registers in their split form: range (s1, t1) with t1 < 256, offset (value_s,
// value_t) with value_t < 256, and the reading position as bytes fetched and unused bits
// of the last one.
struct SVAC_AecFields {
    uint32_t s1, t1, value_s, value_t;
    size_t read_pos;
    int32_t bits_left;
};
SVAC_AecFields svac_aec_fields(const SVAC_Aec* e);

// Starts the engine on length bytes at start; every context gets its initial model.
void svac_aec_start(SVAC_Aec* e, const uint8_t* start, size_t length);

// The less probable branch of a decision with range lg whose more probable range would
// be x2: moves the offset and renormalises; false (nothing changed, the engine marked
// exhausted) when every byte of the data was fetched already.
bool svac_aec_lps(SVAC_Aec* e, uint32_t lg, int64_t x2);

// Model adaptation. The window shift of the more probable update is 3 in stages 0 and
// 1, 4 in stage 2 and 5 in stage 3; the less probable update adds 197, 95 or 46 for
// those shifts and moves one stage on, the more probable one leaves stage 0 for 1.
//
// Both updates from one table by the bin's kind (more probable first) and the model's
// word (probability and stage, as in the record): the new word in the low twelve bits and
// a flip of the more probable value at bit 12 (less probable updates only). A model kept
// in a register is its word.
struct SVAC_AecModelNext {
    uint16_t next[2][4096]; // by the bin's kind: more probable, less probable
};
constexpr SVAC_AecModelNext svac_make_aec_model_next()
{
    constexpr uint16_t kStep[4] = {197, 197, 95, 46};
    SVAC_AecModelNext t{};
    for (uint32_t cyc = 0; cyc < 4; ++cyc)
        for (uint32_t lg0 = 0; lg0 < 1024; ++lg0) {
            const uint32_t half = cyc >> 1;
            const uint32_t cwr = 3u + half + (half & cyc);
            const uint32_t mlg = lg0 - (lg0 >> cwr) - (lg0 >> (cwr + 2));
            const uint32_t at = (lg0 << 2) | cyc;
            t.next[0][at] = uint16_t(((mlg & 1023u) << 2) | (cyc + (cyc == 0)));
            const uint32_t lg = lg0 + kStep[cyc];
            const uint32_t flip = lg >= 1024;
            const uint32_t nlg = flip ? 2047u - lg : lg;
            t.next[1][at] = uint16_t(((nlg & 1023u) << 2) | (cyc + (cyc < 3)) | (flip << 12));
        }
    return t;
}
inline constexpr SVAC_AecModelNext svac_aec_model_next = svac_make_aec_model_next();

// The model's word masked to its twelve bits: the stage stays within 0 to 3 and the
// probability below 1024 (set at the start, moved only by these updates), and the mask
// keeps the table reads in bounds all the same.
inline uint32_t svac_aec_model_state(const SVAC_BinContext* c)
{
    return svac_aec_model_word(c) & 4095u;
}

// The less probable range of a model state: the probability's top eight bits.
inline uint32_t svac_aec_state_lg(uint32_t state)
{
    return state >> 4;
}

// The update after a bin that was the less probable value when lps is 1, the more
// probable one when it is 0: no branch on it.
inline void svac_aec_update(SVAC_BinContext* c, uint32_t lps)
{
    const uint32_t t = svac_aec_model_next.next[lps & 1u][svac_aec_model_state(c)];
    c->mps = static_cast<uint8_t>(c->mps ^ (t >> 12));
    svac_aec_set_model_word(c, t & 4095u);
}

inline void svac_aec_update_mps(SVAC_BinContext* c)
{
    svac_aec_set_model_word(c, svac_aec_model_next.next[0][svac_aec_model_state(c)]);
}

inline void svac_aec_update_lps(SVAC_BinContext* c)
{
    svac_aec_update(c, 1);
}

// A bin with one adaptive context; 0 without decoding once the data is used up. The
// more probable branch is taken when the range less lg stays above the offset; out of
// data the offset is kDead and the less probable side finds the engine exhausted.
inline int svac_aec_decode_bin(SVAC_Aec* e, SVAC_BinContext* c)
{
    const uint32_t st = svac_aec_model_state(c);
    const uint32_t lg = svac_aec_state_lg(st);
    const int mps = c->mps;
    const int64_t x2 = e->x - int64_t(lg);
    if (__builtin_expect(x2 > e->y, 1)) {
        e->x = x2;
        svac_aec_set_model_word(c, svac_aec_model_next.next[0][st]);
        return mps;
    }
    if (!svac_aec_lps(e, lg, x2))
        return 0;
    const uint32_t t = svac_aec_model_next.next[1][st];
    c->mps = static_cast<uint8_t>(mps ^ int(t >> 12));
    svac_aec_set_model_word(c, t & 4095u);
    return 1 - mps;
}

inline bool svac_aec_exhausted(const SVAC_Aec* e) { return e->exhausted != 0; }

// Eight zero bytes: the window of a step that does not use it.
extern const uint8_t svac_aec_zero_window[8];

// Left shift that brings a nine-bit number v to nine significant bits: 8 - floor(log2 v),
// and 8 for 0 as for 1. A byte load: the leading-zero count instruction of the baseline
// instruction set is slow on some processors.
//
// scaled[v] holds the shift above the range's low eight bits after it, (s << 8) |
// ((v << s) & 255): the less probable step takes both from one load, with no shift by a
// count (which must sit in one particular register on the baseline instruction set).
struct SVAC_AecNormShift {
    uint8_t shift[512];
    uint16_t scaled[512];
};
constexpr SVAC_AecNormShift svac_make_aec_norm_shift()
{
    SVAC_AecNormShift t{};
    for (int v = 0; v < 512; ++v) {
        int s = 8;
        while (s > 0 && (v >> (9 - s)) != 0)
            --s;
        t.shift[v] = uint8_t(s);
        t.scaled[v] = uint16_t((s << 8) | ((v << s) & 255));
    }
    return t;
}
inline constexpr SVAC_AecNormShift svac_aec_norm_shift = svac_make_aec_norm_shift();
static_assert(svac_aec_norm_shift.shift[0] == 8 && svac_aec_norm_shift.shift[1] == 8 &&
              svac_aec_norm_shift.shift[2] == 7 && svac_aec_norm_shift.shift[255] == 1 &&
              svac_aec_norm_shift.shift[256] == 0 && svac_aec_norm_shift.shift[511] == 0);

// Register state of the engine (see SVAC_AecRegs).
struct SVAC_AecStep {
    uint64_t pos;      // bits consumed
    uint64_t fast_end; // see SVAC_AecRegs
    int64_t x;
    int64_t y;
};

// The record's state from register state s, a less probable step with range lg and more
// probable range x2 taken on the record (or, out of data, the record marked exhausted),
// and the register state after it; *decoded is false when out of data.
SVAC_AecStep svac_aec_slow_lps(SVAC_Aec* e, SVAC_AecStep s, uint32_t lg, int64_t x2, bool* decoded);

// Working copy of the engine for tight loops, held in machine registers. With the range
// and offset as x = t1 - 256 s1 and y = value_t - 256 value_s, a decision with less
// probable range lg is x - lg, and the less probable branch is taken exactly when that
// is not above y. The models' fields are bytes, which the compiler must assume may
// overlap anything reached through a pointer; this copy is a local, so model updates do
// not force reloads. Nothing else may use the engine while a copy is live; flush() hands
// the state back to the record before it does.
//
// Once no bin can be decoded (every byte of the data was fetched) y is kDead and
// fast_end 0: the more probable test then always fails and the less probable path finds
// the engine out of data on its slow side.
//
// The reading position is held relative to the record's fast_end (a multiple of 8), so
// that one register serves as position and as the test for the fast path: p = pos -
// fast_end is negative exactly where a 64-bit window lies inside the data, and that
// window starts at byte p >> 3 (rounded down) from base = data + fast_end / 8, at bit
// p & 7.
struct SVAC_AecRegs {
    static constexpr int64_t kDead = SVAC_Aec::kDead;

    SVAC_Aec* e;
    const uint8_t* base; // data + fast_end / 8
    int64_t p;           // bits consumed less fast_end
    int64_t x;
    int64_t y;

    explicit SVAC_AecRegs(SVAC_Aec* engine) : e(engine) { load(); }

    // The empty statements pin range and offset to general registers where they enter
    // and leave: as a neighbouring pair in the record the vectoriser would otherwise
    // carry them in one vector register, with a transfer to and from it at each bin.
    void load()
    {
        base = e->data + (e->fast_end >> 3);
        p = int64_t(e->pos - e->fast_end);
        x = e->x;
        y = e->y;
        asm("" : "+r"(x), "+r"(y));
    }

    void flush()
    {
        asm("" : "+r"(x), "+r"(y));
        e->pos = e->fast_end + uint64_t(p);
        e->x = x;
        e->y = y;
    }

    // The slow path marks the record itself, so the flag needs no register.
    bool exhausted() const { return e->exhausted != 0; }

    // Decision with lg the less probable range; 1 for the less probable branch, 0 for
    // the more probable one and 2 when out of data (nothing decoded).
    __attribute__((always_inline)) int decide(uint32_t lg)
    {
        const int64_t x2 = x - int64_t(lg);
        if (__builtin_expect(x2 > y, 1)) {
            x = x2;
            return 0;
        }
        return lps(lg, x2) ? 1 : 2;
    }

    __attribute__((always_inline)) int bin(SVAC_BinContext* c)
    {
        const uint32_t st = svac_aec_model_state(c);
        const uint32_t lg = svac_aec_state_lg(st);
        const int mps = c->mps;
        const int64_t x2 = x - int64_t(lg);
        if (__builtin_expect(x2 > y, 1)) {
            x = x2;
            svac_aec_set_model_word(c, svac_aec_model_next.next[0][st]);
            return mps;
        }
        if (!lps(lg, x2))
            return 0;
        const uint32_t t = svac_aec_model_next.next[1][st];
        c->mps = static_cast<uint8_t>(mps ^ int(t >> 12));
        svac_aec_set_model_word(c, t & 4095u);
        return 1 - mps;
    }

    // A bin of probability one half, decoded without a branch on its value: the less
    // probable step is worked out whatever the decision and kept or dropped by masks (the
    // decision is a coin toss, so a branch on it would go wrong half of the time). Only
    // the rare cases of the less probable step (near the end of the data, out of data, a
    // long run of zero bits) branch off to the slow path.
    __attribute__((always_inline)) int fixed()
    {
        const int64_t x2 = x - 255;
        const bool inside = p < 0;
        // Outside the fast range the window is not used: read zeros instead of the data.
        const uint8_t* src = inside ? base + (p >> 3) : svac_aec_zero_window;
        uint64_t w;
        std::memcpy(&w, src, 8);
        w = __builtin_bswap64(w) << (p & 7);
        // As in lps() with lg = 255: the less probable range is 255 + t1 (a borrow) unless
        // t1 is 255, and only the range 255 needs one more bit.
        const uint32_t t1 = uint32_t(x) & 255u;
        const uint32_t r = 255u + (t1 < 255u ? t1 : 0u);
        const int64_t k = r == 255u;
        // As in lps(), where the bin is the less probable one (else d is unused).
        const int64_t d = ((y >> 8) - (x2 >> 8)) & 1;
        const uint64_t head = (uint64_t((uint32_t(y) & 255u) | 256u) << 46) | (w >> 18);
        const uint64_t v0 = (head << d) - (uint64_t((uint32_t(x2) & 255u) | 256u) << 46);
        // Leading zeros beyond nine as in lps(); the rare case of nine zero bits from bit
        // 46 goes to the slow path (which counts them itself). Large v0 as in lps(); on
        // the more probable side v0 is meaningless (it may wrap) and its count unused.
        const int64_t lz = __builtin_clzll(v0 | 1u);
        const int64_t e = lz - 9;
        const bool less = x2 <= y;
        if (__builtin_expect(less & (!inside | (lz > 17)), 0))
            return slow_lps(255, x2) ? 1 : 0;
        const int64_t sh = e > k ? e : k;
        const int64_t ny = int64_t(uint32_t((v0 << sh) >> 46) & 255u) - 256 * (sh - k);
        // (r << k) & 255: with k set r is 255, which scales to 510 with 254 in its low bits.
        const int64_t nx = int64_t(r & 255u) - k;
        const int64_t mask = -int64_t(less);
        // The two selections in different forms: in the same form the vectoriser pairs
        // them in one vector register, with transfers to and from it on the path.
        x = x2 + ((nx - x2) & mask);
        y ^= (y ^ ny) & mask;
        p += (d + sh) & mask;
        return int(less);
    }

    // Bins until a 1, the first with model first and the later ones with later (a
    // different model), at most cap of them; gives the number decoded including the 1.
    // Ends early when the engine runs out of data (the bin that found it out counted).
    // The later model stays in registers for the run.
    __attribute__((always_inline)) int unary(SVAC_BinContext* first, SVAC_BinContext* later, int cap)
    {
        // The first bin as bin() decodes it, ending the run on a 1 and on running out of
        // data: only a less probable step can find that (a more probable one means that
        // the offset is still live, and it dies only on the slow side of a step).
        {
            const uint32_t st = svac_aec_model_state(first);
            const uint32_t lg = svac_aec_state_lg(st);
            const int mps = first->mps;
            const int64_t x2 = x - int64_t(lg);
            if (__builtin_expect(x2 > y, 1)) {
                x = x2;
                svac_aec_set_model_word(first, svac_aec_model_next.next[0][st]);
                if (mps)
                    return 1;
            } else {
                if (!lps(lg, x2))
                    return 1;
                const uint32_t t = svac_aec_model_next.next[1][st];
                first->mps = static_cast<uint8_t>(mps ^ int(t >> 12));
                svac_aec_set_model_word(first, t & 4095u);
                if (!mps)
                    return 1;
            }
        }
        // The later model as its packed state and more probable value.
        uint32_t st = svac_aec_model_state(later);
        uint32_t mps = later->mps;
        int n = 1;
        // With 0 the more probable value, the run goes on through more probable bins and
        // ends on the first less probable one. Four bins at a time without a branch on
        // each: the model's states after 0 to 3 more probable bins follow from its state
        // alone, so their ranges are known ahead, and bin j is more probable exactly when
        // the sum c of the first j + 1 of them stays below the range's lead over the
        // offset (0 when it has none, as out of data), which holds for a leading group
        // of the four (no range is negative). The group's length gives the range after
        // it and the state at the bin that ends the run, with a branch only on whether
        // all four went on: a run's length is data, and one branch per bin would go
        // wrong once per run.
        if (mps == 0) {
            while (cap - n >= 4) {
                const int64_t lead = y < x ? x - y : 0;
                const uint32_t s0 = st;
                const uint32_t s1 = svac_aec_model_next.next[0][s0];
                const uint32_t s2 = svac_aec_model_next.next[0][s1];
                const uint32_t s3 = svac_aec_model_next.next[0][s2];
                const int64_t c0 = s0 >> 4;
                const int64_t c1 = c0 + (s1 >> 4);
                const int64_t c2 = c1 + (s2 >> 4);
                const int64_t c3 = c2 + (s3 >> 4);
                if (__builtin_expect(c3 < lead, 0)) {
                    x -= c3;
                    st = svac_aec_model_next.next[0][s3];
                    n += 4;
                    continue;
                }
                // k more probable bins (0 to 3), then the less probable one at state sk;
                // by masks, as the compiler would branch on the conditions.
                const int64_t m0 = -int64_t(c0 < lead), m1 = -int64_t(c1 < lead), m2 = -int64_t(c2 < lead);
                const int64_t taken = (c0 & m0) + ((c1 - c0) & m1) + ((c2 - c1) & m2);
                const uint32_t sk = s0 ^ ((s0 ^ s1) & uint32_t(m0)) ^ ((s1 ^ s2) & uint32_t(m1)) ^
                                    ((s2 ^ s3) & uint32_t(m2));
                const uint32_t lg = svac_aec_state_lg(sk);
                x -= taken;
                n += 1 - int(m0 + m1 + m2);
                if (lps(lg, x - int64_t(lg))) {
                    const uint32_t t = svac_aec_model_next.next[1][sk];
                    st = t & 4095u;
                    mps ^= t >> 12;
                } else {
                    st = sk;
                }
                later->mps = static_cast<uint8_t>(mps);
                svac_aec_set_model_word(later, st);
                return n;
            }
        }
        while (n < cap) {
            ++n;
            const uint32_t lg = svac_aec_state_lg(st);
            const int64_t x2 = x - int64_t(lg);
            if (__builtin_expect(x2 > y, 1)) {
                x = x2;
                st = svac_aec_model_next.next[0][st];
                if (mps)
                    break;
            } else {
                if (!lps(lg, x2))
                    break;
                const uint32_t t = svac_aec_model_next.next[1][st];
                st = t & 4095u;
                const uint32_t was = mps;
                mps ^= t >> 12;
                if (!was)
                    break;
            }
        }
        later->mps = static_cast<uint8_t>(mps);
        svac_aec_set_model_word(later, st);
        return n;
    }

    // Two models mixed (see svac_aec_decode_bin_mixed).
    __attribute__((always_inline)) int mixed(SVAC_BinContext* a, SVAC_BinContext* b)
    {
        const uint32_t sa = svac_aec_model_state(a), sb = svac_aec_model_state(b);
        const uint32_t la = sa >> 2, lb = sb >> 2;
        const int ma = a->mps, mb = b->mps;
        uint32_t p;
        int predicted;
        if (ma == mb) {
            p = (la + lb) >> 1;
            predicted = ma;
        } else {
            const uint32_t diff = la < lb ? lb - la : la - lb;
            p = 1023 - (diff >> 1);
            predicted = la < lb ? ma : mb;
        }
        const int d = decide(p >> 2);
        if (d == 2)
            return 0;
        const int bin = predicted ^ d;
        if (bin != a->mps)
            svac_aec_update_lps(a);
        else
            svac_aec_update_mps(a);
        if (bin != b->mps)
            svac_aec_update_lps(b);
        else
            svac_aec_update_mps(b);
        return bin;
    }

    // The less probable branch of a decision with range lg whose more probable range
    // would be x2: moves the offset and renormalises. False (nothing changed, the engine
    // marked out of data) when every byte was fetched already.
    __attribute__((always_inline)) bool lps(uint32_t lg, int64_t x2)
    {
        if (__builtin_expect(p >= 0, 0))
            return slow_lps(lg, x2);
        uint64_t w;
        std::memcpy(&w, base + (p >> 3), 8);
        w = __builtin_bswap64(w) << (p & 7);
        // The offset (nine bits with value_s leading zeros before them, then the data)
        // at the scale of the more probable range (d: one leading zero fewer, so one
        // more bit enters) less that range is the new offset. It is scaled up with the
        // less probable range r to nine significant bits, and then its own leading zeros
        // are gathered. At bit 46 of v stands the offset's unit; the data bits below it
        // from bit d + k on are valid.
        const uint32_t t1 = uint32_t(x) & 255u;
        const uint32_t r = lg + (t1 < lg ? t1 : 0u);
        const uint32_t scaled = svac_aec_norm_shift.scaled[r];
        const int64_t k = scaled >> 8;
        // d is 0 or 1: y lies below the range before the step (it was above y, or was
        // just set with y at most 255 and the range at least 0), and the step takes at
        // most 255 off it, so y >> 8 exceeds x2 >> 8 by at most one.
        const int64_t d = (y >> 8) - (x2 >> 8);
        const uint64_t head = (uint64_t((uint32_t(y) & 255u) | 256u) << 46) | (w >> 18);
        // The difference before the range's scaling by k: the offset stays below the
        // less probable range (r << 46 here, under 2^(55 - k)), so v0 has at least 9 + k
        // leading zeros and scaling it by k loses nothing. Its leading zeros beyond nine
        // (those of its nine bits from bit 46 while they are not all zero) are counted
        // apart from k, off the path through it.
        const uint64_t v0 = (head << d) - (uint64_t((uint32_t(x2) & 255u) | 256u) << 46);
        // Its leading zeros beyond nine, counted on v0 | 1: a zero v0 (64 leading zeros)
        // takes the slow path as 63 does. Damaged data can leave the offset at or above
        // the range; then v0 may reach 2^55 and more, the count is negative and the
        // range's k alone scales.
        const int64_t lz = __builtin_clzll(v0 | 1u);
        if (__builtin_expect(lz + d > 55, 0))
            return slow_lps(lg, x2); // a long run of zero bits
        const int64_t e = lz - 9;
        // The range's scaling k and the offset's own normalisation together.
        const int64_t sh = e > k ? e : k;
        y = int64_t(uint32_t((v0 << sh) >> 46) & 255u) - 256 * (sh - k);
        x = int64_t(scaled & 255u);
        // At most 46 bits are consumed, and the window began 56 bits before the end of
        // the data: the last byte is still unread, so the next bin can be decoded.
        p += d + sh;
        return true;
    }

    // Near the end of the data, out of data, or on long zero runs.
    bool slow_lps(uint32_t lg, int64_t x2)
    {
        bool decoded;
        const uint64_t fast_end = e->fast_end;
        const SVAC_AecStep s =
            svac_aec_slow_lps(e, SVAC_AecStep{fast_end + uint64_t(p), fast_end, x, y}, lg, x2, &decoded);
        base = e->data + (s.fast_end >> 3);
        p = int64_t(s.pos - s.fast_end);
        x = s.x;
        y = s.y;
        return decoded;
    }
};

int svac_aec_decode_bin_mixed(SVAC_Aec* e, SVAC_BinContext* a, SVAC_BinContext* b);

// A bin of probability one half; 0 once the data is used up.
inline int svac_aec_decode_fixed(SVAC_Aec* e)
{
    const int64_t x2 = e->x - 255;
    if (x2 > e->y) {
        e->x = x2;
        return 0;
    }
    return svac_aec_lps(e, 255, x2) ? 1 : 0;
}

int svac_aec_decode_terminate(SVAC_Aec* e);
