// Fixed-length bit reader of the SVAC 2.0 headers, most significant bit first.
// Reads never leave the payload: bits past its end read as zeros.
#pragma once

#include <cstdint>

struct svac2dec_bitreader {
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    int64_t size_bits = 0;  // payload bits up to (not including) the stop bit
    int64_t pos = 0;        // 0 = most significant bit of the first byte
};

void svac2dec_br_init(svac2dec_bitreader* br, const uint8_t* data, int64_t bytes, int64_t size_bits);
// The next n bits (1..25); -3 and no move for other n.
int32_t svac2dec_read_bits(svac2dec_bitreader* br, int n);
int32_t svac2dec_read_bit1(svac2dec_bitreader* br);
// Skips n bits (n >= 0).
void svac2dec_skip_bits(svac2dec_bitreader* br, int64_t n);
// Signed Exp-Golomb: 1 -> 0, 010 -> 1, 011 -> -1, ... Codes longer than 24 leading zeros
// only occur in damaged data: they give 0 and move the position to the payload's end.
int32_t svac2dec_read_se_golomb(svac2dec_bitreader* br);
// Moves the position up to the next byte boundary.
void svac2dec_align_byte(svac2dec_bitreader* br);
