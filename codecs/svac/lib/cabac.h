// Context-adaptive binary arithmetic decoder of arithmetic-coded slice data.
#pragma once

#include <cstddef>
#include <cstdint>

// One adaptive probability model.
struct SVAC_BinContext {
    uint8_t mps;      // the more probable bin value, 0 or 1
    uint8_t cycno;    // adaptation stage, 0 to 3
    uint16_t lg_pmps; // probability of the less probable value, 1/1024 units
};
static_assert(sizeof(SVAC_BinContext) == 4, "SVAC_BinContext is 4 bytes");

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

// Engine state. Byte positions are kept as offsets from data so that positions past
// the end of the slice data stay representable without forming wild pointers; bytes
// at or beyond end_pos are never read (they count as zero).
struct SVAC_Aec {
    int32_t bits_left;        // unused bits of the byte last fetched, 7 down to 0
    const uint8_t* data;      // start of the slice data
    size_t read_pos;          // next byte to fetch
    size_t exhausted_mark;    // end_pos once a bin was requested with no data left
    size_t end_pos;           // one past the last byte of the slice data
    uint32_t s1;              // range register, high part
    uint32_t t1;              // range register, low part 0..255
    uint32_t value_s;         // offset register, high part
    uint32_t value_t;         // offset register, low part
    int32_t reserved;
    SVAC_BinContext contexts[SVAC_AEC_CONTEXTS];
};

// Starts the engine on length bytes at start; every context gets its initial model.
void svac_aec_start(SVAC_Aec* e, const uint8_t* start, size_t length);

// The less probable branch of a decision: moves the offset and renormalises.
void svac_aec_lps(SVAC_Aec* e, uint32_t lg, uint32_t s2, uint32_t t2, int borrow);

// True (and the engine marked exhausted) when every byte of the data was fetched.
inline bool svac_aec_out_of_data(SVAC_Aec* e)
{
    if (e->read_pos >= e->end_pos) {
        e->exhausted_mark = e->end_pos;
        return true;
    }
    return false;
}

// Decision with lg the less probable range; 1 when the less probable branch was taken.
// The caller has made sure there is data left.
//
// The less probable branch is taken when (s2, t2) does not lie below (value_s,
// value_t): s2 above value_s, or equal with value_t >= t2. With t2 < 512 and
// value_t < 256 that is one comparison of s2 * 512 - t2 with value_s * 512 - value_t.
inline bool svac_aec_lps_side(const SVAC_Aec* e, uint32_t s2, uint32_t t2)
{
    return int64_t(uint64_t(s2) << 9) - int64_t(t2) >= int64_t(uint64_t(e->value_s) << 9) - int64_t(e->value_t);
}

inline int svac_aec_decide(SVAC_Aec* e, uint32_t lg)
{
    // Without branches: t1 < lg borrows one from the high part.
    const uint32_t borrow = e->t1 < lg;
    const uint32_t s2 = e->s1 + borrow;
    const uint32_t t2 = e->t1 + (borrow << 8) - lg;
    if (svac_aec_lps_side(e, s2, t2)) {
        svac_aec_lps(e, lg, s2, t2, int(borrow));
        return 1;
    }
    e->s1 = s2;
    e->t1 = t2;
    return 0;
}

// Model adaptation. The window shift of the more probable update is 3 in stages 0 and
// 1, 4 in stage 2 and 5 in stage 3; the less probable update adds 197, 95 or 46 for
// those shifts and moves one stage on, the more probable one leaves stage 0 for 1.
inline void svac_aec_update_mps(SVAC_BinContext* c)
{
    const uint32_t cyc = c->cycno;
    const uint32_t half = cyc >> 1;
    const uint32_t cwr = 3u + half + (half & cyc);
    const uint32_t lg = c->lg_pmps;
    c->cycno = static_cast<uint8_t>(cyc + (cyc == 0));
    c->lg_pmps = static_cast<uint16_t>(lg - ((lg >> cwr) + (lg >> (cwr + 2))));
}

inline void svac_aec_update_lps(SVAC_BinContext* c)
{
    static constexpr uint16_t kStep[4] = {197, 197, 95, 46};
    const uint32_t cyc = c->cycno;
    uint32_t lg = c->lg_pmps + uint32_t(kStep[cyc > 3 ? 3 : cyc]);
    c->cycno = static_cast<uint8_t>(cyc < 3 ? cyc + 1 : 3);
    if (lg >= 1024) {
        lg = 2047 - lg;
        c->mps = static_cast<uint8_t>(1 - c->mps);
    }
    c->lg_pmps = static_cast<uint16_t>(lg);
}

// Adapts a model after a bin (lps: the less probable value was decoded).
inline void svac_aec_update_context(SVAC_BinContext* c, int lps)
{
    if (lps)
        svac_aec_update_lps(c);
    else
        svac_aec_update_mps(c);
}

// A bin with one adaptive context; 0 without decoding once the data is used up.
inline int svac_aec_decode_bin(SVAC_Aec* e, SVAC_BinContext* c)
{
    if (svac_aec_out_of_data(e))
        return 0;
    const uint32_t lg = uint32_t(c->lg_pmps) >> 2u;
    const uint32_t borrow = e->t1 < lg;
    const uint32_t s2 = e->s1 + borrow;
    const uint32_t t2 = e->t1 + (borrow << 8) - lg;
    const int mps = c->mps;
    if (svac_aec_lps_side(e, s2, t2)) {
        svac_aec_lps(e, lg, s2, t2, int(borrow));
        svac_aec_update_lps(c);
        return 1 - mps;
    }
    e->s1 = s2;
    e->t1 = t2;
    svac_aec_update_mps(c);
    return mps;
}

inline bool svac_aec_exhausted(const SVAC_Aec* e) { return e->exhausted_mark == e->end_pos; }

// Working copy of the range and offset registers for tight loops. The models' fields are
// bytes, which the compiler must assume may overlap the engine record, so a loop that
// decodes through the record reloads every register after each model update; this copy
// keeps them in machine registers. Nothing else may use the engine while a copy is
// live, and flush() hands the registers back before it does.
struct SVAC_AecRegs {
    SVAC_Aec* e;
    uint32_t s1, t1, value_s, value_t;

    explicit SVAC_AecRegs(SVAC_Aec* engine)
        : e(engine), s1(engine->s1), t1(engine->t1), value_s(engine->value_s), value_t(engine->value_t)
    {
    }

    void flush() const
    {
        e->s1 = s1;
        e->t1 = t1;
    }

    bool exhausted() const { return svac_aec_exhausted(e); }

    // Decision with lg the less probable range; 1 for the less probable branch.
    int decide(uint32_t lg)
    {
        const uint32_t borrow = t1 < lg;
        const uint32_t s2 = s1 + borrow;
        const uint32_t t2 = t1 + (borrow << 8) - lg;
        if (int64_t(uint64_t(s2) << 9) - int64_t(t2) >= int64_t(uint64_t(value_s) << 9) - int64_t(value_t)) {
            lps(lg, s2, t2, borrow);
            return 1;
        }
        s1 = s2;
        t1 = t2;
        return 0;
    }

    // The less probable branch moves the offset and fetches data: done on the record.
    void lps(uint32_t lg, uint32_t s2, uint32_t t2, uint32_t borrow)
    {
        e->t1 = t1; // value_s and value_t change only here, so the record holds them
        svac_aec_lps(e, lg, s2, t2, int(borrow));
        s1 = e->s1;
        t1 = e->t1;
        value_s = e->value_s;
        value_t = e->value_t;
    }

    int bin(SVAC_BinContext* c)
    {
        if (svac_aec_out_of_data(e))
            return 0;
        const uint32_t lg = uint32_t(c->lg_pmps) >> 2u;
        const uint32_t borrow = t1 < lg;
        const uint32_t s2 = s1 + borrow;
        const uint32_t t2 = t1 + (borrow << 8) - lg;
        const int mps = c->mps;
        if (int64_t(uint64_t(s2) << 9) - int64_t(t2) >= int64_t(uint64_t(value_s) << 9) - int64_t(value_t)) {
            lps(lg, s2, t2, borrow);
            svac_aec_update_lps(c);
            return 1 - mps;
        }
        s1 = s2;
        t1 = t2;
        svac_aec_update_mps(c);
        return mps;
    }

    int fixed()
    {
        if (svac_aec_out_of_data(e))
            return 0;
        return decide(255);
    }

    // Two models mixed (see svac_aec_decode_bin_mixed).
    int mixed(SVAC_BinContext* a, SVAC_BinContext* b)
    {
        if (svac_aec_out_of_data(e))
            return 0;
        const uint32_t la = a->lg_pmps, lb = b->lg_pmps;
        const int ma = a->mps, mb = b->mps;
        uint32_t p;
        int predicted;
        if (ma == mb) {
            p = (la + lb) >> 1;
            predicted = ma;
        } else if (la < lb) {
            p = 1023 - ((lb - la) >> 1);
            predicted = ma;
        } else {
            p = 1023 - ((la - lb) >> 1);
            predicted = mb;
        }
        const int bin = decide(p >> 2) ? 1 - predicted : predicted;
        svac_aec_update_context(a, bin != a->mps);
        svac_aec_update_context(b, bin != b->mps);
        return bin;
    }
};

int svac_aec_decode_bin_mixed(SVAC_Aec* e, SVAC_BinContext* a, SVAC_BinContext* b);
int svac_aec_decode_fixed(SVAC_Aec* e);
int svac_aec_decode_terminate(SVAC_Aec* e);
