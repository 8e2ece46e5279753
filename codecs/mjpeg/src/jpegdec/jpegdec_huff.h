// Huffman symbol decoding shared by the sequential and the progressive Huffman scans.
#ifndef KLPLAY_MJPEG_JPEGDEC_HUFF_H
#define KLPLAY_MJPEG_JPEGDEC_HUFF_H

#include "jpegdec_context.h"

namespace jpegdec {

inline int get_vlc(BitReader& r, const HuffTable& t)
{
    uint32_t w = peek32(r);
    HuffEntry e = t.e[w >> 23];
    if (e.len < 0) {
        r.index += 9;
        int k = -e.len;
        e = t.e[e.sym + ((w << 9) >> (32 - k))];
    }
    if (e.len <= 0) return -1;
    r.index += e.len;
    return e.sym;
}

inline int decode_dc_diff(BitReader& r, const HuffTable& t)
{
    int s = get_vlc(r, t);
    if (s < 0 || s > 16) return 0xFFFF;
    if (s == 0) return 0;
    if (s == 16) {  // 16-bit difference: the value bits never exceed 16
        int v = int(get_bits(r, 16));
        return (v >> 15) ? v : v - 65535;
    }
    return get_signed(r, s);
}

// One lookup: the entry of the code at the top of `w` and the bits it takes (0 when
// the bits start no code; `prefix` then tells how many bits the lookup consumed).
inline HuffEntry lookup(const HuffTable& t, uint64_t w, int& prefix)
{
    HuffEntry e = t.e[w >> 55];
    prefix = 0;
    if (e.len < 0) {
        const int k = -e.len;
        e = t.e[e.sym + int((w << 9) >> (64 - k))];
        prefix = 9;
    }
    if (e.len <= 0) e = {-1, 0};
    return e;
}

// The value of `s` (1 to 16) value bits: below 2^(s-1) it is negative, v - (2^s - 1).
// Branch-free: the sign of coefficients does not follow a pattern.
inline int extend(uint32_t v, int s)
{
    const int negative = int(v >> (s - 1)) - 1;  // 0 or -1
    return int(v) + (negative & (1 - (1 << s)));
}

// The next bits of a reader held in a register: `w` has the bits from `pos` on at its
// top, `avail` of them valid (bits beyond the data read as zero, as peek64 gives them).
struct BitWindow {
    uint64_t w;
    int avail;
    size_t pos;
    // At least 32 valid bits: a code and its value bits.
    inline void fill(const BitReader& r)
    {
        if (avail < 32) {
            BitReader at = r;
            at.index = pos;
            w = peek64(at);
            avail = 64 - int(pos & 7);
        }
    }
    inline void skip(int n)
    {
        w <<= n;
        avail -= n;
        pos += size_t(n);
    }
    // As get_bits, get_signed and get_vlc.
    inline uint32_t bits(const BitReader& r, int n)
    {
        fill(r);
        const uint32_t v = uint32_t(w >> (64 - n));
        skip(n);
        return v;
    }
    inline int sgn(const BitReader& r, int n) { return n <= 0 ? 0 : extend(bits(r, n), n); }
    inline int vlc(const BitReader& r, const HuffTable& t)
    {
        fill(r);
        int prefix;
        const HuffEntry e = lookup(t, w, prefix);
        skip(prefix + e.len);
        return e.sym;
    }
};

// Writes a window's position back to its reader on every way out of a scope.
struct WindowSync {
    BitReader& r;
    const BitWindow& b;
    ~WindowSync() { r.index = b.pos; }
};

} // namespace jpegdec

#endif
