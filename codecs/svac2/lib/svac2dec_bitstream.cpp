/*
 * Reads fixed-length and signed Exp-Golomb values from a byte buffer. Every reader starts at the
 * shared bit position and advances it, so calls must follow the order of the coded fields, after
 * svac2dec_br_init. Multi-bit reads reload eight bytes each time, so skipping or aligning leaves
 * no cached bits to refresh.
 */
#include "svac2dec_bitstream.h"

#include "svac2dec_log.h"

namespace {

// Eight bytes from byte position i, big-endian; bytes past the end read as 0.
uint64_t load64(const svac2dec_bitreader* br, int64_t i) {
    uint64_t v = 0;
    const int64_t avail = br->end - br->start;
    for (int k = 0; k < 8; ++k) {
        v <<= 8;
        if (i + k >= 0 && i + k < avail) v |= br->start[i + k];
    }
    return v;
}

// The 57 bits at the current position, left-aligned in 64 bits.
uint64_t peek(const svac2dec_bitreader* br) {
    return load64(br, br->pos >> 3) << (br->pos & 7);
}

}  // namespace

void svac2dec_br_init(svac2dec_bitreader* br, const uint8_t* data, int64_t bytes, int64_t size_bits) {
    br->start = data;
    // Null data gives an empty range, so reads return zeros.
    br->end = data ? data + bytes : data;
    br->size_bits = size_bits;
    br->pos = 0;
}

int32_t svac2dec_read_bits(svac2dec_bitreader* br, int n) {
    if (!(n > 0 && n <= 25)) {
        svac2dec_check_failed("n>0 && n<=25", "lib\\svac2dec_bitstream", 198);
        return -3;
    }
    uint32_t v = static_cast<uint32_t>(peek(br) >> (64 - n));
    br->pos += n;
    return static_cast<int32_t>(v);
}

int32_t svac2dec_read_bit1(svac2dec_bitreader* br) {
    const int64_t i = br->pos >> 3;
    int32_t b = 0;
    if (i < br->end - br->start) b = (br->start[i] >> (7 - (br->pos & 7))) & 1;
    br->pos += 1;
    return b;
}

void svac2dec_skip_bits(svac2dec_bitreader* br, int64_t n) {
    if (n > 0) br->pos += n;
}

// An aligned position stays put: 8 stays 8, 9 becomes 16.
void svac2dec_align_byte(svac2dec_bitreader* br) { br->pos = (br->pos + 7) & ~int64_t{7}; }

int32_t svac2dec_read_se_golomb(svac2dec_bitreader* br) {
    const uint64_t w = peek(br);
    if (w == 0) {
        // Never moves backwards: a position already beyond size_bits is kept.
        br->pos = br->size_bits > br->pos ? br->size_bits : br->pos;
        return 0;
    }
    const int z = __builtin_clzll(w);
    if (z > 24) {
        br->pos = br->size_bits > br->pos ? br->size_bits : br->pos;
        return 0;
    }
    // At most 49 bits, within the 57 that peek guarantees.
    const int len = 2 * z + 1;
    const uint64_t g = w >> (64 - len);
    br->pos += len;
    // The low bit is the sign: 00101 gives g = 5, half = 2, result -2.
    const int64_t half = static_cast<int64_t>(g >> 1);
    return static_cast<int32_t>((g & 1) ? -half : half);
}
