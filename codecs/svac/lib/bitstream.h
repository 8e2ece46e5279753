// Bit reader of one unescaped NAL payload and the stream-layer parsers built on it:
// parameter sets, NAL units, slice header, extension data.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "print.h"

struct SVAC_Context;
struct SVAC_ExtInfo;

// Readable bytes every payload buffer must have beyond its last payload byte: reads take
// a 32-bit window from any byte position up to the payload's end, and long signed codes
// a second one further on.
enum { SVAC_BS_PADDING = 16 };

// Most valid bits a payload may have. Each read tests the position against the valid
// bits before it moves it, by 64 bits or fewer (flags without the test, some hundred at
// most before the macroblock layer's next test): positions then stay below 2^31 and
// never turn negative, which a payload of nearly 2^31 bits would allow.
constexpr int32_t SVAC_BS_MAX_BITS = 0x7FFFFFFF - (1 << 24);

// Reader of a payload, most significant bit first.
struct SVAC_Bitstream {
    const uint8_t* data; // payload start; set to end when the reader runs out
    const uint8_t* end;  // data + whole bytes of the payload
    int32_t position;    // index of the next bit
    int32_t size;        // valid bits (without the stop bit and the zeros after it)
    const uint8_t* buf;  // payload start, kept when data moves to end
};

// Exp-Golomb tables for codes of at most 9 bits (indexed by the top 9 bits of a window
// of at least 0x08000000) and floor(log2) of a byte.
extern const std::array<uint8_t, 512> svac_golomb_len;
extern const std::array<uint8_t, 512> svac_golomb_ue;
extern const std::array<int8_t, 512> svac_golomb_se;
extern const std::array<uint8_t, 256> svac_log2_tab;

// Sets the reader on `bits` valid bits at data; the buffer must hold SVAC_BS_PADDING
// readable bytes past (bits + 7) / 8.
inline void svac_bs_init(SVAC_Bitstream* bs, const uint8_t* data, int32_t bits)
{
    bs->data = data;
    bs->buf = data;
    bs->size = bits;
    bs->end = data + (bits + 7) / 8;
    bs->position = 0;
}

inline bool svac_bs_exhausted(const SVAC_Bitstream* bs)
{
    return bs->data == bs->end;
}

// Bits not yet read (negative once the reader ran past its valid bits).
inline int32_t svac_bs_left(const SVAC_Bitstream* bs)
{
    return bs->size - bs->position;
}

// 32-bit window at bit position pos (never negative): the 32 bits from pos on, whatever
// its alignment (a 64-bit load, so codes of up to 32 bits read whole).
inline uint32_t svac_bs_window_at(const SVAC_Bitstream* bs, int32_t pos)
{
    uint64_t v;
    std::memcpy(&v, bs->data + (uint32_t(pos) >> 3), 8);
    v = __builtin_bswap64(v);
    return uint32_t((v << (pos & 7)) >> 32);
}

// 64-bit window at bit position pos (never negative): at least 57 bits from pos on, most
// significant first.
inline uint64_t svac_bs_window64_at(const SVAC_Bitstream* bs, int32_t pos)
{
    uint64_t v;
    std::memcpy(&v, bs->data + (uint32_t(pos) >> 3), 8);
    return __builtin_bswap64(v) << (pos & 7);
}

// Windows from this value up start with an Exp-Golomb code of at most 9 bits, which the
// tables above decode from the top 9 bits.
constexpr uint64_t SVAC_BS_SHORT_CODE = uint64_t(0x08) << 56;

// True (and the reader marked exhausted) when the position lies past the valid bits.
inline bool svac_bs_overrun(SVAC_Bitstream* bs)
{
    if (bs->position > bs->size) {
        bs->data = bs->end;
        return true;
    }
    return false;
}

// Reads n bits, 0 to 32 (0 gives 0; more than 25 are read in two parts).
inline uint32_t svac_read_bits(SVAC_Bitstream* bs, int n)
{
    if (n <= 0)
        return 0;
    if (n > 25) {
        uint32_t hi = svac_read_bits(bs, n - 16);
        return (hi << 16) | svac_read_bits(bs, 16);
    }
    if (svac_bs_overrun(bs))
        return 0;
    uint32_t v = svac_bs_window_at(bs, bs->position) >> (32 - n);
    bs->position += n;
    return v;
}

// Reads one bit without the exhaustion test; past the padding it gives 0.
inline uint32_t svac_read_flag(SVAC_Bitstream* bs)
{
    int32_t pos = bs->position;
    bs->position = pos + 1;
    if (pos < 0 || pos >= bs->size + 8 * (SVAC_BS_PADDING - 8))
        return 0;
    return (bs->buf[pos >> 3] >> (7 - (pos & 7))) & 1;
}

inline void svac_skip_bits(SVAC_Bitstream* bs, int32_t n)
{
    if (svac_bs_overrun(bs))
        return;
    if (n > 0)
        bs->position = int32_t(uint32_t(bs->position) + uint32_t(n)) < bs->position
                           ? bs->size + 1 // wrapped: treat as running out
                           : bs->position + n;
}

inline int svac_log2_u32(uint32_t v)
{
    int n = 0;
    if (v & 0xFFFF0000u) { v >>= 16; n += 16; }
    if (v & 0xFF00u) { v >>= 8; n += 8; }
    return n + svac_log2_tab[v];
}

// Unsigned Exp-Golomb code; -3 for a code with 16 or more leading zeros.
inline int32_t svac_read_ue(SVAC_Bitstream* bs)
{
    if (svac_bs_overrun(bs))
        return 0;
    const uint64_t v = svac_bs_window64_at(bs, bs->position);
    if (v >= SVAC_BS_SHORT_CODE) {
        bs->position += svac_golomb_len[v >> 55];
        return svac_golomb_ue[v >> 55];
    }
    const uint32_t w = uint32_t(v >> 32);
    int L = 2 * svac_log2_u32(w) - 31;
    bs->position += 32 - L;
    if (L < 0) {
        SVAC_CHECK_TEXT(false, "log >= 0");
        return -3;
    }
    return int32_t((w >> L) - 1);
}

// Signed Exp-Golomb code.
inline int32_t svac_read_se(SVAC_Bitstream* bs)
{
    if (svac_bs_overrun(bs))
        return 0;
    const uint64_t v = svac_bs_window64_at(bs, bs->position);
    if (v >= SVAC_BS_SHORT_CODE) {
        bs->position += svac_golomb_len[v >> 55];
        return svac_golomb_se[v >> 55];
    }
    const uint32_t w = uint32_t(v >> 32);
    if (w == 0) { // 32 or more leading zeros: no valid code
        bs->position += 63;
        return 0;
    }
    int z = 31 - svac_log2_u32(w);
    uint32_t k = svac_bs_window_at(bs, bs->position + z) >> (31 - z);
    bs->position += 2 * z + 1;
    int32_t half = int32_t(k >> 1);
    return (k & 1) ? -half : half;
}

// Two signed Exp-Golomb codes in a row, as two svac_read_se calls (same values, same
// reader state, same end-of-data behaviour). Both codes of at most 9 bits, the common
// case of motion differences, come from one 64-bit window with one position update.
inline void svac_read_se_pair(SVAC_Bitstream* bs, int32_t* first, int32_t* second)
{
    const int32_t pos = bs->position;
    if (pos <= bs->size) {
        const uint64_t v = svac_bs_window64_at(bs, pos);
        if (v >= SVAC_BS_SHORT_CODE) {
            const uint32_t i1 = uint32_t(v >> 55);
            const int l1 = svac_golomb_len[i1];
            const uint64_t v2 = v << l1; // at least 48 bits left
            if (v2 >= SVAC_BS_SHORT_CODE && pos + l1 <= bs->size) {
                const uint32_t i2 = uint32_t(v2 >> 55);
                *first = svac_golomb_se[i1];
                *second = svac_golomb_se[i2];
                bs->position = pos + l1 + svac_golomb_len[i2];
                return;
            }
        }
    }
    *first = svac_read_se(bs);
    *second = svac_read_se(bs);
}

// Skip run of a VLC slice. A zero run with valid bits left is followed by the
// macroblock's type: when both codes are short they come from one window and the type
// goes to *type (left alone otherwise), as an svac_read_ue of the run and, when the
// reader's position is still below its size, one of the type would give.
inline int32_t svac_read_skip_run(SVAC_Bitstream* bs, int* type)
{
    const int32_t pos = bs->position;
    if (pos <= bs->size) {
        const uint64_t v = svac_bs_window64_at(bs, pos);
        if (v >= SVAC_BS_SHORT_CODE) {
            const uint32_t i1 = uint32_t(v >> 55);
            const int l1 = svac_golomb_len[i1];
            const int32_t run = svac_golomb_ue[i1];
            const int32_t after = pos + l1;
            bs->position = after;
            const uint64_t v2 = v << l1;
            if (run == 0 && after < bs->size && v2 >= SVAC_BS_SHORT_CODE) {
                const uint32_t i2 = uint32_t(v2 >> 55);
                *type = svac_golomb_ue[i2];
                bs->position = after + svac_golomb_len[i2];
            }
            return run;
        }
    }
    return svac_read_ue(bs);
}

// Stream-layer parsers; each reads the context's bit reader.
int svac_parse_sps(SVAC_Context* ctx);                  // 0, -5, -11
int svac_parse_pps(SVAC_Context* ctx);                  // 0, -6, -1, -11
int svac_parse_slice_header(SVAC_Context* ctx, int nal_type); // 0, -1, -2, -11
int svac_parse_extension(SVAC_Context* ctx);            // 0, -11
// Index of the region of interest containing macroblock addr in a layer `mb_width`
// macroblocks wide (first match), or -1.
int svac_region_lookup(const int32_t* starts, const int32_t* ends, int count, int mb_width,
                       int addr);
// NAL unit helpers. Offset of the first start code 00 00 01 at or after p, or the first
// offset from which no start code fits before the end.
int32_t svac_find_start_code(const uint8_t* data, int32_t length, int32_t p);
// End of the payload that starts at `from`: the first 00 00 0x (x <= 2). When 00 00 03
// comes first, *escaped is set and the end is `length` (svac_unescape finds it).
int32_t svac_find_payload_end(const uint8_t* data, int32_t length, int32_t from, bool* escaped);
// Copies the payload from `from` to out, dropping emulation-prevention bytes, up to the
// next 00 00 0x (x <= 2) or the end; out must hold length - from bytes. Returns the bytes
// written; *next is the input offset where copying stopped.
int32_t svac_unescape(const uint8_t* data, int32_t length, int32_t from, uint8_t* out,
                      int32_t* next);
// Valid bits of a payload: trailing zero bytes, the stop bit and the zeros below it dropped.
int64_t svac_payload_bits(const uint8_t* buf, int32_t bytes);
// Chooses the output picture of a layer whose picture just finished (display order);
// false when nothing is output for it.
struct SVAC_Layer;
bool svac_choose_output(SVAC_Context* ctx, SVAC_Layer* layer);

// Decodes one input of SVAC_Decode (NAL units up to the end of the first finished
// picture). *completed tells whether a picture was finished. Returns the scan offset or a
// negative code.
int svac_decode_input(SVAC_Context* ctx, int* completed, const uint8_t* data, int32_t length);
