#include "cabac.h"

namespace {

inline uint32_t next_bit(SVAC_Aec* e)
{
    if (--e->bits_left < 0) {
        // Bytes past the slice data read as zero; read_pos still counts them so the
        // end tests below see how far decoding went.
        e->buffer = e->read_pos < e->end_pos ? e->data[e->read_pos] : 0u;
        ++e->read_pos;
        e->bits_left = 7;
    }
    return (e->buffer >> e->bits_left) & 1u;
}

// The next n bits (0 to 9), fetched exactly as n single-bit reads would fetch them.
inline uint32_t next_bits(SVAC_Aec* e, int n)
{
    uint32_t v = 0;
    while (n > 0) {
        if (e->bits_left == 0) {
            e->buffer = e->read_pos < e->end_pos ? e->data[e->read_pos] : 0u;
            ++e->read_pos;
            e->bits_left = 8;
        }
        const int m = n < e->bits_left ? n : e->bits_left;
        e->bits_left -= m;
        v = (v << m) | ((e->buffer >> e->bits_left) & ((1u << m) - 1));
        n -= m;
    }
    return v;
}

// floor(log2(v)) for 1 <= v < 512.
inline int log2_small(uint32_t v)
{
    return 31 - __builtin_clz(v);
}

// Gathers leading zero bits into value_s until value_t holds nine significant bits.
// Once every byte of the data has been fetched the remaining bits are all zero, so
// the loop stops there instead of running on without bound; any later bin then
// finds the engine out of data.
inline void normalise_value(SVAC_Aec* e)
{
    e->value_s = 0;
    while (e->value_t < 256) {
        if (e->read_pos > e->end_pos)
            break;
        if (e->value_t == 0) {
            e->value_t = next_bit(e);
            ++e->value_s;
            continue;
        }
        const int k = 8 - log2_small(e->value_t);
        e->value_t = (e->value_t << k) | next_bits(e, k);
        e->value_s += uint32_t(k);
    }
    e->value_t &= 255;
}

inline bool out_of_data(SVAC_Aec* e)
{
    return svac_aec_out_of_data(e);
}

inline int at_end(const SVAC_Aec* e)
{
    return e->read_pos > e->end_pos || (e->read_pos == e->end_pos && e->bits_left == 0);
}

} // namespace

void svac_aec_start(SVAC_Aec* e, const uint8_t* start, size_t length)
{
    e->data = start;
    e->read_pos = 0;
    e->exhausted_mark = 0;
    e->end_pos = length;
    e->reserved = 0;
    for (SVAC_BinContext& c : e->contexts) {
        c.mps = 0;
        c.cycno = 0;
        c.lg_pmps = 1023;
    }
    const uint32_t b0 = length > 0 ? start[0] : 0u;
    const uint32_t b1 = length > 1 ? start[1] : 0u;
    e->value_t = (b0 << 1) | (b1 >> 7);
    e->buffer = b1;
    e->bits_left = 7;
    e->read_pos = 2;
    normalise_value(e);
    e->s1 = 0;
    e->t1 = 255;
}

void svac_aec_lps(SVAC_Aec* e, uint32_t lg, uint32_t s2, uint32_t t2, int borrow)
{
    if (s2 == e->value_s)
        e->value_t -= t2;
    else
        e->value_t = ((e->value_t << 1) | next_bit(e)) - t2 + 256;
    uint32_t r = lg + (borrow ? e->t1 : 0);
    if (r < 256) {
        const int k = 8 - log2_small(r);
        r <<= k;
        e->value_t = (e->value_t << k) | next_bits(e, k);
    }
    e->t1 = r & 255;
    e->s1 = 0;
    normalise_value(e);
}

int svac_aec_decode_bin_mixed(SVAC_Aec* e, SVAC_BinContext* a, SVAC_BinContext* b)
{
    if (out_of_data(e))
        return 0;
    uint32_t p;
    int predicted;
    if (a->mps == b->mps) {
        p = (static_cast<uint32_t>(a->lg_pmps) + b->lg_pmps) >> 1;
        predicted = a->mps;
    } else if (a->lg_pmps < b->lg_pmps) {
        p = 1023 - ((static_cast<uint32_t>(b->lg_pmps) - a->lg_pmps) >> 1);
        predicted = a->mps;
    } else {
        p = 1023 - ((static_cast<uint32_t>(a->lg_pmps) - b->lg_pmps) >> 1);
        predicted = b->mps;
    }
    const int lps = svac_aec_decide(e, p >> 2);
    const int bin = lps ? 1 - predicted : predicted;
    svac_aec_update_context(a, bin != a->mps);
    svac_aec_update_context(b, bin != b->mps);
    return bin;
}

int svac_aec_decode_fixed(SVAC_Aec* e)
{
    if (out_of_data(e))
        return 0;
    return svac_aec_decide(e, 255);
}

int svac_aec_decode_terminate(SVAC_Aec* e)
{
    if (out_of_data(e))
        return at_end(e);
    if (svac_aec_decide(e, 1))
        return 1;
    return at_end(e);
}
