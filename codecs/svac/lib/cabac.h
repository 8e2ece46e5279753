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
inline int svac_aec_decide(SVAC_Aec* e, uint32_t lg)
{
    // Without branches: t1 < lg borrows one from the high part.
    const uint32_t borrow = e->t1 < lg;
    const uint32_t s2 = e->s1 + borrow;
    const uint32_t t2 = e->t1 + (borrow << 8) - lg;
    if ((s2 > e->value_s) | ((s2 == e->value_s) & (e->value_t >= t2))) {
        svac_aec_lps(e, lg, s2, t2, int(borrow));
        return 1;
    }
    e->s1 = s2;
    e->t1 = t2;
    return 0;
}

// Adapts a model after a bin (lps: the less probable value was decoded).
inline void svac_aec_update_context(SVAC_BinContext* c, int lps)
{
    const uint32_t cwr = c->cycno <= 1 ? 3u : (c->cycno == 2 ? 4u : 5u);
    uint32_t lg = c->lg_pmps;
    if (lps) {
        c->cycno = static_cast<uint8_t>(c->cycno < 3 ? c->cycno + 1 : 3);
        lg += cwr == 3 ? 197u : (cwr == 4 ? 95u : 46u);
        if (lg >= 1024) {
            lg = 2047 - lg;
            c->mps = static_cast<uint8_t>(1 - c->mps);
        }
    } else {
        if (c->cycno == 0)
            c->cycno = 1;
        lg -= (lg >> cwr) + (lg >> (cwr + 2));
    }
    c->lg_pmps = static_cast<uint16_t>(lg);
}

// A bin with one adaptive context; 0 without decoding once the data is used up.
inline int svac_aec_decode_bin(SVAC_Aec* e, SVAC_BinContext* c)
{
    if (svac_aec_out_of_data(e))
        return 0;
    const int lps = svac_aec_decide(e, c->lg_pmps >> 2u);
    const int bin = lps ? 1 - c->mps : c->mps;
    svac_aec_update_context(c, lps);
    return bin;
}

int svac_aec_decode_bin_mixed(SVAC_Aec* e, SVAC_BinContext* a, SVAC_BinContext* b);
int svac_aec_decode_fixed(SVAC_Aec* e);
int svac_aec_decode_terminate(SVAC_Aec* e);
inline bool svac_aec_exhausted(const SVAC_Aec* e) { return e->exhausted_mark == e->end_pos; }
