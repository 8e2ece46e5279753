// Shared state of the JPEG picture decoder: the context, the bit reader over scan
// data and the functions each part of the decoder offers the others. Private to the
// decoder's sources.
#ifndef KLPLAY_MJPEG_JPEGDEC_CONTEXT_H
#define KLPLAY_MJPEG_JPEGDEC_CONTEXT_H

#include "jpegdec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jpegdec {

// Every message of the decoder goes through here, to the standard output.
__attribute__((format(printf, 1, 2))) void jpeg_message(const char* fmt, ...);

// Natural (row-major) position of each zig-zag index; 16 spare entries keep an index
// that passes 63 inside the table.
inline constexpr uint8_t kNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};


inline constexpr int kMaxAlloc = 0x7FFFFFF0;
inline constexpr int kMaxMcuBlocks = 10;  // blocks of one interleaved MCU at most

struct HuffEntry {
    int16_t sym;
    int16_t len;
};

// Bits looked at by the one-lookup table of an AC table.
constexpr int kFastBits = 10;

struct HuffTable {
    HuffEntry* e = nullptr;  // primary level (512 entries), then secondary levels
    int used = 0;
    // AC tables: for every kFastBits-bit window, the code at its top together with the
    // value bits behind it when both fit: value << 16 | (run + 1) << 8 | bits taken.
    // End of block has run + 1 = 0; 0 means "decode the long way".
    int32_t* fast = nullptr;
};

struct BitReader {
    const uint8_t* data = nullptr;
    size_t len = 0;       // bytes that may be read; bits beyond read as zero
    size_t index = 0;     // bit position
    size_t size_bits = 0;
    size_t padded = 0;    // bytes that may be loaded: `len` plus zero slack behind it
};

inline uint64_t peek64(const BitReader& r)
{
    const size_t byte = r.index >> 3;
    uint64_t w;
    if (byte + 8 <= r.padded) {
        std::memcpy(&w, r.data + byte, 8);
        w = __builtin_bswap64(w);
    } else {
        w = 0;
        for (size_t i = 0; i < 8; ++i)
            if (byte + i < r.len) w |= uint64_t(r.data[byte + i]) << (56 - 8 * i);
    }
    return w << (r.index & 7);
}

inline uint32_t peek32(const BitReader& r) { return uint32_t(peek64(r) >> 32); }


// n from 1 to 16.
inline uint32_t get_bits(BitReader& r, int n)
{
    uint32_t v = peek32(r) >> (32 - n);
    r.index += n;
    return v;
}

inline int get_signed(BitReader& r, int n)
{
    if (n <= 0) return 0;
    int v = int(get_bits(r, n));
    return (v >> (n - 1)) ? v : v - (1 << n) + 1;
}

inline void align_bits(BitReader& r) { r.index = (r.index + 7) & ~size_t(7); }
inline size_t bytes_read(const BitReader& r) { return (r.index + 7) >> 3; }

inline void reader_set(BitReader& r, const uint8_t* p, long n)
{
    r.data = p;
    r.len = n > 0 ? size_t(n) : 0;
    r.index = 0;
    r.size_bits = r.len * 8;
    r.padded = r.len;
}

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int64_t align_up(int64_t a, int64_t b) { return (a + b - 1) / b * b; }

} // namespace jpegdec

struct ChannelContext {
    int16_t block[jpegdec::kMaxMcuBlocks][64];
    uint8_t* work = nullptr;
    size_t workSize = 0;
    jpegdec::HuffTable huff[2][4];
    jpegdec::BitReader br;
    int pendingMarker = 0;  // marker met by the arithmetic decoder inside scan data
    int16_t qt[4][64];
    int precision = 0, width = 0, height = 0, mcuCols = 0, mcuRows = 0, nf = 0, ns = 0;
    int compId[4], compH[4], compV[4], compTq[4], hmax = 1, vmax = 1;
    // Sampling factors as coded. A picture whose factors are all doubled in one
    // direction has the layout of the halved ones (compH, compV), but its interleaved
    // scans still group blocks by the coded factors.
    int sampH[4], sampV[4];
    int imcuCols = 0, imcuRows = 0;  // MCUs of an interleaved scan
    int mcuBlocks = 0;               // blocks of a sequential MCU, and per block:
    int8_t mcuComp[jpegdec::kMaxMcuBlocks], mcuDy[jpegdec::kMaxMcuBlocks], mcuDx[jpegdec::kMaxMcuBlocks];
    int scanComp[4], scanDc[4], scanAc[4];
    int32_t dcPred[4];
    bool sofSeen = false;
    int force420 = 0;
    uint8_t* plane[4];
    int stride[4];
    int restartInterval = 0, restartCount = 0;
    bool avid = false, adobe = false;
    int adobeTransform = 0;
    int type = 0;
    int ss = 0, se = 0, ah = 0, al = 0;
    bool progressive = false, arith = false;
    int16_t* coef[4];
    int coefBw[4], coefBh[4];
    uint32_t eobrun = 0;
    // Arithmetic decoder.
    uint32_t c = 0, a = 0;
    int ct = 0;
    int restartsToGo = 0;
    int dcContext[4];
    uint8_t dcStats[16][64];
    uint8_t acStats[16][256];
    uint8_t fixedBin = 113;
    uint8_t condL[16], condU[16], condK[16];
    // Capacity of the caller's planes.
    int64_t openCapacity = 0;
    int64_t lumaCapacity = 0, chromaCapacity = 0;
    MJPEG_BlockHook hook = nullptr;
    void* hookUser = nullptr;
};

namespace jpegdec {

using Ctx = ChannelContext;

// Markers (jpegdec_marker.cpp): the segments of a picture and the scans' headers.
int marker_loop(Ctx* ctx, const uint8_t* data, long length);
void reset_conditioning(Ctx* ctx);
int read_scan_markers(Ctx* ctx, const uint8_t*& pos, const uint8_t* end, bool first, int& rows, int& cols,
                      int& k0);

// Huffman tables and sequential Huffman MCUs (jpegdec_huff.cpp).
void free_table(HuffTable& t);
int build_huffman_table(Ctx* ctx, int cls, int dst, const uint8_t counts[16], const uint8_t* vals);
int decode_mcu_huffman(Ctx* ctx);

// Progressive Huffman AC scans (jpegdec_phuff.cpp).
void prog_restart_huffman(Ctx* ctx);
int prog_ac_first_huffman(Ctx* ctx, int16_t* blk);
int prog_ac_refine_huffman(Ctx* ctx, int16_t* blk);

// Arithmetic decoding, sequential and progressive (jpegdec_arith.cpp).
int arith_decode_bin(Ctx* ctx, uint8_t* bin);
void arith_start_pass(Ctx* ctx);
void arith_restart_rule(Ctx* ctx);
bool arith_dc_diff(Ctx* ctx, int pos, int tbl, int& diff);
void decode_mcu_arith(Ctx* ctx);
int prog_ac_arith(Ctx* ctx, int16_t* blk);

// Sequential scans (jpegdec_sequential.cpp).
size_t unescape_sequential(const uint8_t* src, size_t len, uint8_t* dst);
int decode_scan_sequential(Ctx* ctx);

// Progressive pictures (jpegdec_progressive.cpp).
bool ensure_work(Ctx* ctx, size_t n);
int decode_progressive(Ctx* ctx, const uint8_t*& pos, const uint8_t* end);
void prog_release(Ctx* ctx);

// Inverse DCT (jpegdec_idct.cpp).
inline int16_t sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t adds(int16_t x, int16_t y) { return sat16(int32_t(x) + y); }
void idct_c(int16_t* blk);
void idct(int16_t* blk);

// Stores of transformed blocks into the caller's planes (jpegdec_sample.cpp).
void store_full(const int16_t* b, uint8_t* dst, int stride);
void store_rows_halved(const int16_t* b, uint8_t* dst, int stride);
void store_quarter(const int16_t* b, uint8_t* dst, int stride);
void store_block(Ctx* ctx, int c, int by, int bx, const int16_t* blk);

} // namespace jpegdec

#endif
