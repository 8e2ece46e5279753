#include "cabac.h"

#include <cstring>

namespace {

// The registers in their split form (see SVAC_AecFields) with the data, for the steps
// that are simplest there: the start, and less probable steps near the end of the data
// or across long zero runs.
struct Classic {
    int32_t bits_left;     // unused bits of the byte last fetched, 7 down to 0
    const uint8_t* data;
    size_t read_pos;       // next byte to fetch
    size_t end_pos;
    uint32_t s1, t1, value_s, value_t;
};

Classic to_classic(const SVAC_Aec* e)
{
    Classic c;
    c.data = e->data;
    c.end_pos = e->end_pos;
    c.read_pos = size_t((e->pos + 7u) >> 3);
    c.bits_left = int32_t((8u - (e->pos & 7u)) & 7u);
    c.s1 = uint32_t(-(e->x >> 8));
    c.t1 = uint32_t(e->x) & 255u;
    const int64_t y = e->y == SVAC_Aec::kDead ? e->y_last : e->y;
    c.value_s = uint32_t(-(y >> 8));
    c.value_t = uint32_t(y) & 255u;
    return c;
}

void from_classic(const Classic& c, SVAC_Aec* e)
{
    e->pos = uint64_t(c.read_pos) * 8u - uint64_t(uint32_t(c.bits_left));
    e->x = int64_t(c.t1) - 256 * int64_t(c.s1);
    e->y_last = int64_t(c.value_t) - 256 * int64_t(c.value_s);
    if (c.read_pos >= c.end_pos) {
        e->y = SVAC_Aec::kDead;
        e->fast_end = 0;
    } else {
        e->y = e->y_last;
        e->fast_end = c.end_pos >= 8 ? 8u * uint64_t(c.end_pos - 7u) : 0u;
    }
}

// The reading position is kept as read_pos (bytes fetched) and bits_left (unused bits
// of the last fetched byte, 0 to 7); together they give the number of bits consumed.
inline uint64_t bit_position(const Classic* e)
{
    return uint64_t(e->read_pos) * 8u - uint64_t(uint32_t(e->bits_left));
}

inline void set_bit_position(Classic* e, uint64_t pos)
{
    e->read_pos = size_t((pos + 7u) >> 3);
    e->bits_left = int32_t((8u - (pos & 7u)) & 7u);
}

// The 64 bits at bit position pos, first bit in the most significant place; at least
// the top 57 are valid. Bytes at or past end_pos read as zero and are never touched.
inline uint64_t peek64(const Classic* e, uint64_t pos)
{
    const uint64_t byte = pos >> 3;
    uint64_t w = 0;
    if (byte + 8u <= e->end_pos) {
        std::memcpy(&w, e->data + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        for (uint64_t i = 0; i < 8; ++i)
            w = (w << 8) | (byte + i < e->end_pos ? e->data[byte + i] : 0u);
    }
    return w << (pos & 7u);
}

// The next n bits (0 to 32) at pos; pos moves on by n.
inline uint32_t take_bits(const Classic* e, uint64_t& pos, int n)
{
    if (n == 0)
        return 0;
    const uint32_t v = uint32_t(peek64(e, pos) >> (64 - n));
    pos += uint64_t(n);
    return v;
}

// floor(log2(v)) for 1 <= v < 512.
inline int log2_small(uint32_t v)
{
    return 31 - __builtin_clz(v);
}

// Gathers leading zero bits into value_s until value_t holds nine significant bits.
// Once every byte of the data has been fetched the remaining bits are all zero, so
// the gathering stops there instead of running on without bound; any later bin then
// finds the engine out of data.
inline void normalise_value_at(Classic* e, uint64_t pos)
{
    e->value_s = 0;
    if (e->value_t < 256 && e->read_pos <= e->end_pos) {
        if (e->value_t != 0) {
            const int k = 8 - log2_small(e->value_t);
            e->value_t = (e->value_t << k) | take_bits(e, pos, k);
            e->value_s = uint32_t(k);
        } else {
            // A run of zero bits, a one and eight more bits: the window holds 57 valid
            // bits, so a run of up to 48 zeros is read whole from it (and ends inside
            // the data, the one being data).
            const uint64_t w = peek64(e, pos);
            const int z = w ? __builtin_clzll(w) : 64;
            if (z <= 48) {
                e->value_t = uint32_t((w << z) >> 55);
                e->value_s = uint32_t(z + 9);
                pos += uint64_t(z + 9);
            } else {
                // Long zero runs, up to the end of the data: bit by bit.
                while (e->value_t < 256) {
                    if (((pos + 7u) >> 3) > e->end_pos)
                        break;
                    if (e->value_t == 0) {
                        e->value_t = take_bits(e, pos, 1);
                        ++e->value_s;
                        continue;
                    }
                    const int k = 8 - log2_small(e->value_t);
                    e->value_t = (e->value_t << k) | take_bits(e, pos, k);
                    e->value_s += uint32_t(k);
                }
            }
        }
        set_bit_position(e, pos);
    }
    e->value_t &= 255;
}

inline int at_end(const SVAC_Aec* e)
{
    return e->pos >= 8u * uint64_t(e->end_pos);
}

// The less probable step for any position and zero run.
void lps_on_record(Classic* e, uint32_t lg, uint32_t s2, uint32_t t2, int borrow)
{
    // One window serves the whole step unless a long zero run follows: at most 1 + 8
    // bits here and 8 (or a run, a one and 8) in the normalisation.
    const uint64_t pos = bit_position(e);
    const uint64_t w = peek64(e, pos);
    // Without branches on the data: s2 is value_s or one above it; in the latter case
    // one more bit enters the offset. Then the range r (below 512) is scaled up to nine
    // significant bits, k = 0 when it has them already.
    const uint32_t d = s2 != e->value_s;
    int used = int(d);
    uint32_t vt = ((e->value_t << d) | (uint32_t(w >> 63) & d)) + (d << 8) - t2;
    uint32_t r = lg + (borrow ? e->t1 : 0);
    const int k = 8 - log2_small(r | 1u);
    r <<= k;
    vt = (vt << k) | uint32_t(((w << used) >> (63 - k)) >> 1);
    used += k;
    e->t1 = r & 255;
    e->s1 = 0;
    e->value_s = 0;
    if (vt >= 256) {
        e->value_t = vt & 255;
        set_bit_position(e, pos + uint64_t(used));
        return;
    }
    if (((pos + uint64_t(used) + 7u) >> 3) <= e->end_pos) {
        if (vt != 0) {
            const int k = 8 - log2_small(vt);
            e->value_t = ((vt << k) | uint32_t((w << used) >> (64 - k))) & 255;
            e->value_s = uint32_t(k);
            set_bit_position(e, pos + uint64_t(used + k));
            return;
        }
        const uint64_t rest = w << used;
        const int z = rest ? __builtin_clzll(rest) : 64;
        if (z + 9 <= 57 - used) {
            e->value_t = uint32_t((rest << z) >> 55) & 255;
            e->value_s = uint32_t(z + 9);
            set_bit_position(e, pos + uint64_t(used + z + 9));
            return;
        }
    }
    e->value_t = vt;
    set_bit_position(e, pos + uint64_t(used));
    normalise_value_at(e, pos + uint64_t(used));
}

} // namespace

alignas(8) const uint8_t svac_aec_zero_window[8] = {};

SVAC_AecFields svac_aec_fields(const SVAC_Aec* e)
{
    const Classic c = to_classic(e);
    return SVAC_AecFields{c.s1, c.t1, c.value_s, c.value_t, c.read_pos, c.bits_left};
}

void svac_aec_start(SVAC_Aec* e, const uint8_t* start, size_t length)
{
    e->data = start;
    e->end_pos = length;
    // Empty data counts as used up from the start.
    e->exhausted = length == 0;
    e->reserved = 0;
    for (SVAC_BinContext& c : e->contexts)
        svac_aec_set_model(&c, 0, 0, 1023);
    Classic c{};
    c.data = start;
    c.end_pos = length;
    c.read_pos = 0;
    c.bits_left = 0;
    uint64_t pos = 0;
    c.value_t = take_bits(&c, pos, 9);
    set_bit_position(&c, pos);
    normalise_value_at(&c, pos);
    c.s1 = 0;
    c.t1 = 255;
    from_classic(c, e);
}

bool svac_aec_lps(SVAC_Aec* e, uint32_t lg, int64_t x2)
{
    SVAC_AecRegs r(e);
    const bool decoded = r.lps(lg, x2);
    r.flush();
    return decoded;
}

int svac_aec_decode_bin_mixed(SVAC_Aec* e, SVAC_BinContext* a, SVAC_BinContext* b)
{
    SVAC_AecRegs r(e);
    const int bin = r.mixed(a, b);
    r.flush();
    return bin;
}

int svac_aec_decode_terminate(SVAC_Aec* e)
{
    const int64_t x2 = e->x - 1;
    if (x2 > e->y) {
        e->x = x2;
        return at_end(e);
    }
    if (svac_aec_lps(e, 1, x2))
        return 1;
    return at_end(e);
}

SVAC_AecStep svac_aec_slow_lps(SVAC_Aec* e, SVAC_AecStep s, uint32_t lg, int64_t x2, bool* decoded)
{
    if (s.y == SVAC_Aec::kDead) {
        e->exhausted = 1;
        *decoded = false;
        return s;
    }
    e->pos = s.pos;
    e->x = s.x;
    e->y = s.y;
    Classic c = to_classic(e);
    lps_on_record(&c, lg, uint32_t(-(x2 >> 8)), uint32_t(x2) & 255u, int((s.x >> 8) != (x2 >> 8)));
    from_classic(c, e);
    *decoded = true;
    return SVAC_AecStep{e->pos, e->fast_end, e->x, e->y};
}
