// JPEG picture decoder: marker loop, Huffman and arithmetic entropy decoding of
// sequential and progressive pictures, the fixed-point inverse DCT and the stores
// into the caller's planes. All state lives in the ChannelContext.
#include "jpegdec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Every message of the decoder goes through here, to the standard output.
__attribute__((format(printf, 1, 2))) void jpeg_message(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

// Natural (row-major) position of each zig-zag index; 16 spare entries keep an index
// that passes 63 inside the table.
const uint8_t kNatural[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr int kMaxAlloc = 0x7FFFFFF0;
constexpr int kMaxMcuBlocks = 10;  // blocks of one interleaved MCU at most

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

void reader_set(BitReader& r, const uint8_t* p, long n)
{
    r.data = p;
    r.len = n > 0 ? size_t(n) : 0;
    r.index = 0;
    r.size_bits = r.len * 8;
    r.padded = r.len;
}

// Probability states of the arithmetic decoder: Qe, next state after the more and the
// less probable symbol, exchange flag. State 113 is the fixed bin's.
struct QeEntry {
    uint16_t qe;
    uint8_t nmps, nlps, sw;
};
const QeEntry kQe[114] = {
    {0x5A1D, 1, 1, 1},    {0x2586, 2, 14, 0},   {0x1114, 3, 16, 0},   {0x080B, 4, 18, 0},
    {0x03D8, 5, 20, 0},   {0x01DA, 6, 23, 0},   {0x00E5, 7, 25, 0},   {0x006F, 8, 28, 0},
    {0x0036, 9, 30, 0},   {0x001A, 10, 33, 0},  {0x000D, 11, 35, 0},  {0x0006, 12, 9, 0},
    {0x0003, 13, 10, 0},  {0x0001, 13, 12, 0},  {0x5A7F, 15, 15, 1},  {0x3F25, 16, 36, 0},
    {0x2CF2, 17, 38, 0},  {0x207C, 18, 39, 0},  {0x17B9, 19, 40, 0},  {0x1182, 20, 42, 0},
    {0x0CEF, 21, 43, 0},  {0x09A1, 22, 45, 0},  {0x072F, 23, 46, 0},  {0x055C, 24, 48, 0},
    {0x0406, 25, 49, 0},  {0x0303, 26, 51, 0},  {0x0240, 27, 52, 0},  {0x01B1, 28, 54, 0},
    {0x0144, 29, 56, 0},  {0x00F5, 30, 57, 0},  {0x00B7, 31, 59, 0},  {0x008A, 32, 60, 0},
    {0x0068, 33, 62, 0},  {0x004E, 34, 63, 0},  {0x003B, 35, 32, 0},  {0x002C, 9, 33, 0},
    {0x5AE1, 37, 37, 1},  {0x484C, 38, 64, 0},  {0x3A0D, 39, 65, 0},  {0x2EF1, 40, 67, 0},
    {0x261F, 41, 68, 0},  {0x1F33, 42, 69, 0},  {0x19A8, 43, 70, 0},  {0x1518, 44, 72, 0},
    {0x1177, 45, 73, 0},  {0x0E74, 46, 74, 0},  {0x0BFB, 47, 75, 0},  {0x09F8, 48, 77, 0},
    {0x0861, 49, 78, 0},  {0x0706, 50, 79, 0},  {0x05CD, 51, 48, 0},  {0x04DE, 52, 50, 0},
    {0x040F, 53, 50, 0},  {0x0363, 54, 51, 0},  {0x02D4, 55, 52, 0},  {0x025C, 56, 53, 0},
    {0x01F8, 57, 54, 0},  {0x01A4, 58, 55, 0},  {0x0160, 59, 56, 0},  {0x0125, 60, 57, 0},
    {0x00F6, 61, 58, 0},  {0x00CB, 62, 59, 0},  {0x00AB, 63, 61, 0},  {0x008F, 32, 61, 0},
    {0x5B12, 65, 65, 1},  {0x4D04, 66, 80, 0},  {0x412C, 67, 81, 0},  {0x37D8, 68, 82, 0},
    {0x2FE8, 69, 83, 0},  {0x293C, 70, 84, 0},  {0x2379, 71, 86, 0},  {0x1EDF, 72, 87, 0},
    {0x1AA9, 73, 87, 0},  {0x174E, 74, 72, 0},  {0x1424, 75, 72, 0},  {0x119C, 76, 74, 0},
    {0x0F6B, 77, 74, 0},  {0x0D51, 78, 75, 0},  {0x0BB6, 79, 77, 0},  {0x0A40, 48, 77, 0},
    {0x5832, 81, 80, 1},  {0x4D1C, 82, 88, 0},  {0x438E, 83, 89, 0},  {0x3BDD, 84, 90, 0},
    {0x34EE, 85, 91, 0},  {0x2EAE, 86, 92, 0},  {0x299A, 87, 93, 0},  {0x2516, 71, 86, 0},
    {0x5570, 89, 88, 1},  {0x4CA9, 90, 95, 0},  {0x44D9, 91, 96, 0},  {0x3E22, 92, 97, 0},
    {0x3824, 93, 99, 0},  {0x32B4, 94, 99, 0},  {0x2E17, 86, 93, 0},  {0x56A8, 96, 95, 1},
    {0x4F46, 97, 101, 0}, {0x47E5, 98, 102, 0}, {0x41CF, 99, 103, 0}, {0x3C3D, 100, 104, 0},
    {0x375E, 93, 99, 0},  {0x5231, 102, 105, 0}, {0x4C0F, 103, 106, 0}, {0x4639, 104, 107, 0},
    {0x415E, 99, 103, 0}, {0x5627, 106, 105, 1}, {0x50E7, 107, 108, 0}, {0x4B85, 103, 109, 0},
    {0x5597, 109, 110, 0}, {0x504F, 107, 111, 0}, {0x5A10, 111, 110, 1}, {0x5522, 109, 112, 0},
    {0x59EB, 111, 112, 1}, {0x5A1D, 113, 113, 0}};

} // namespace

struct ChannelContext {
    int16_t block[kMaxMcuBlocks][64];
    uint8_t* work = nullptr;
    size_t workSize = 0;
    HuffTable huff[2][4];
    BitReader br;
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
    int8_t mcuComp[kMaxMcuBlocks], mcuDy[kMaxMcuBlocks], mcuDx[kMaxMcuBlocks];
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

namespace {

using Ctx = ChannelContext;

// ---------------------------------------------------------------------------------
// Inverse DCT: rows with 32-bit multiply-adds and a rounding term per row, then
// columns on saturating 16-bit values with tangent constants.

inline int16_t sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
inline int16_t adds(int16_t x, int16_t y) { return sat16(int32_t(x) + y); }
inline int16_t subs(int16_t x, int16_t y) { return sat16(int32_t(x) - y); }
inline int16_t mulhi(int16_t x, int16_t y) { return int16_t((int32_t(x) * y) >> 16); }

const int32_t kRowC[4][7] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315}};
const int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
const int32_t kRowR[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

inline int16_t rowOut(uint32_t s) { return sat16(int32_t(s) >> 11); }

void idct_c(int16_t* blk)
{
    for (int r = 0; r < 8; ++r) {
        int16_t* x = blk + 8 * r;
        const int32_t* k = kRowC[kRowGroup[r]];
        const int32_t c4 = k[0], c2 = k[1], c6 = k[2], c1 = k[3], c3 = k[4], c5 = k[5], c7 = k[6];
        const int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
        const uint32_t R = uint32_t(kRowR[r]);
        auto m = [](int32_t p, int32_t q) { return uint32_t(p * q); };
        uint32_t a0 = m(c4, x0) + m(c4, x4) + m(c2, x2) + m(c6, x6) + R;
        uint32_t a1 = m(c4, x0) - m(c4, x4) + m(c6, x2) - m(c2, x6) + R;
        uint32_t a2 = m(c4, x0) - m(c4, x4) - m(c6, x2) + m(c2, x6) + R;
        uint32_t a3 = m(c4, x0) + m(c4, x4) - m(c2, x2) - m(c6, x6) + R;
        uint32_t b0 = m(c1, x1) + m(c3, x3) + m(c5, x5) + m(c7, x7);
        uint32_t b1 = m(c3, x1) - m(c7, x3) - m(c1, x5) - m(c5, x7);
        uint32_t b2 = m(c5, x1) - m(c1, x3) + m(c7, x5) + m(c3, x7);
        uint32_t b3 = m(c7, x1) - m(c5, x3) + m(c3, x5) - m(c1, x7);
        x[0] = rowOut(a0 + b0); x[1] = rowOut(a1 + b1); x[2] = rowOut(a2 + b2); x[3] = rowOut(a3 + b3);
        x[4] = rowOut(a3 - b3); x[5] = rowOut(a2 - b2); x[6] = rowOut(a1 - b1); x[7] = rowOut(a0 - b0);
    }
    const int16_t T1 = 13036, T2 = 27146, T3 = -21746, C4 = 23170;
    for (int col = 0; col < 8; ++col) {
        int16_t* p = blk + col;
        const int16_t x0 = p[0], x1 = p[8], x2 = p[16], x3 = p[24], x4 = p[32], x5 = p[40], x6 = p[48], x7 = p[56];
        int16_t tp17 = adds(mulhi(x7, T1), x1), tm17 = subs(mulhi(x1, T1), x7);
        int16_t tp35 = adds(adds(mulhi(x5, T3), x3), x5), tm35 = subs(adds(mulhi(x3, T3), x3), x5);
        int16_t b0 = adds(tp17, tp35), b3 = subs(tm17, tm35);
        int16_t t1 = subs(tp17, tp35), t2 = adds(tm17, tm35);
        int16_t b1 = mulhi(adds(t1, t2), C4); b1 = adds(b1, b1);
        int16_t b2 = mulhi(subs(t1, t2), C4); b2 = adds(b2, b2);
        int16_t tp26 = adds(mulhi(x6, T2), x2), tm26 = subs(mulhi(x2, T2), x6);
        int16_t tp04 = adds(x0, x4), tm04 = subs(x0, x4);
        int16_t a0 = adds(tp04, tp26), a3 = subs(tp04, tp26), a1 = adds(tm04, tm26), a2 = subs(tm04, tm26);
        p[0] = int16_t(adds(a0, b0) >> 6); p[8] = int16_t(adds(a1, b1) >> 6);
        p[16] = int16_t(adds(a2, b2) >> 6); p[24] = int16_t(adds(a3, b3) >> 6);
        p[32] = int16_t(subs(a3, b3) >> 6); p[40] = int16_t(subs(a2, b2) >> 6);
        p[48] = int16_t(subs(a1, b1) >> 6); p[56] = int16_t(subs(a0, b0) >> 6);
    }
}

#if defined(__SSE2__)
inline void transpose8(__m128i r[8])
{
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4); r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5); r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6); r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7); r[7] = _mm_unpackhi_epi64(b3, b7);
}

struct RowTables {
    __m128i c[2][16];
    __m128i R[2];
    RowTables()
    {
        // Signed index into c4 c2 c6 c1 c3 c5 c7 (1-based, negative for minus).
        static const int8_t terms[16][2] = {{1, 1},  {2, 3},   {1, -1}, {3, -2}, {1, -1}, {-3, 2},  {1, 1},  {-2, -3},
                                            {4, 5},  {6, 7},   {5, -7}, {-4, -6}, {6, -4}, {7, 5},  {7, -6}, {5, -4}};
        for (int h = 0; h < 2; ++h) {
            for (int t = 0; t < 16; ++t) {
                alignas(16) int16_t v[8];
                for (int i = 0; i < 4; ++i) {
                    const int32_t* k = kRowC[kRowGroup[4 * h + i]];
                    for (int j = 0; j < 2; ++j) {
                        int s = terms[t][j];
                        v[2 * i + j] = int16_t(s > 0 ? k[s - 1] : -k[-s - 1]);
                    }
                }
                c[h][t] = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
            }
            R[h] = _mm_setr_epi32(kRowR[4 * h], kRowR[4 * h + 1], kRowR[4 * h + 2], kRowR[4 * h + 3]);
        }
    }
};

// The column pass over X[r] (row r of the row pass's output), stored as the block.
inline void idct_columns_sse2(const __m128i X[8], int16_t* blk);

// A block whose only coefficient is its DC term: the row pass gives row 0 the value
// of its DC term and every other row its rounding term alone, the same in every
// column, so the column pass runs on those constants.
void idct_dc_only_sse2(int16_t* blk)
{
    __m128i X[8];
    for (int r = 0; r < 8; ++r) {
        const int32_t* k = kRowC[kRowGroup[r]];
        const uint32_t a = uint32_t(k[0] * (r == 0 ? int32_t(blk[0]) : 0)) + uint32_t(kRowR[r]);
        X[r] = _mm_set1_epi16(rowOut(a));
    }
    idct_columns_sse2(X, blk);
}

void idct_sse2(int16_t* blk)
{
    static const RowTables T;
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * i));
    {
        // Most blocks of flat pictures carry a DC term alone.
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(x[1], x[2]), _mm_or_si128(x[3], x[4])),
                                   _mm_or_si128(_mm_or_si128(x[5], x[6]), x[7]));
        any = _mm_or_si128(any, _mm_srli_si128(x[0], 2));  // row 0 without its DC term
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
            idct_dc_only_sse2(blk);
            return;
        }
    }
    transpose8(x);  // x[j]: coefficient j of rows 0-7
    __m128i out[8];
    __m128i half[2][8];
    for (int h = 0; h < 2; ++h) {
        auto lo = [&](__m128i a, __m128i b) { return h ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
        const __m128i p04 = lo(x[0], x[4]), p26 = lo(x[2], x[6]), p13 = lo(x[1], x[3]), p57 = lo(x[5], x[7]);
        const __m128i* c = T.c[h];
        __m128i a0 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[0]), _mm_madd_epi16(p26, c[1])), T.R[h]);
        __m128i a1 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[2]), _mm_madd_epi16(p26, c[3])), T.R[h]);
        __m128i a2 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[4]), _mm_madd_epi16(p26, c[5])), T.R[h]);
        __m128i a3 = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p04, c[6]), _mm_madd_epi16(p26, c[7])), T.R[h]);
        __m128i b0 = _mm_add_epi32(_mm_madd_epi16(p13, c[8]), _mm_madd_epi16(p57, c[9]));
        __m128i b1 = _mm_add_epi32(_mm_madd_epi16(p13, c[10]), _mm_madd_epi16(p57, c[11]));
        __m128i b2 = _mm_add_epi32(_mm_madd_epi16(p13, c[12]), _mm_madd_epi16(p57, c[13]));
        __m128i b3 = _mm_add_epi32(_mm_madd_epi16(p13, c[14]), _mm_madd_epi16(p57, c[15]));
        half[h][0] = _mm_srai_epi32(_mm_add_epi32(a0, b0), 11);
        half[h][1] = _mm_srai_epi32(_mm_add_epi32(a1, b1), 11);
        half[h][2] = _mm_srai_epi32(_mm_add_epi32(a2, b2), 11);
        half[h][3] = _mm_srai_epi32(_mm_add_epi32(a3, b3), 11);
        half[h][4] = _mm_srai_epi32(_mm_sub_epi32(a3, b3), 11);
        half[h][5] = _mm_srai_epi32(_mm_sub_epi32(a2, b2), 11);
        half[h][6] = _mm_srai_epi32(_mm_sub_epi32(a1, b1), 11);
        half[h][7] = _mm_srai_epi32(_mm_sub_epi32(a0, b0), 11);
    }
    for (int j = 0; j < 8; ++j) out[j] = _mm_packs_epi32(half[0][j], half[1][j]);  // output j of rows 0-7
    transpose8(out);  // out[r]: row r
    idct_columns_sse2(out, blk);
}

inline void idct_columns_sse2(const __m128i X[8], int16_t* blk)
{
    const __m128i T1 = _mm_set1_epi16(13036), T2 = _mm_set1_epi16(27146), T3 = _mm_set1_epi16(-21746),
                  C4 = _mm_set1_epi16(23170);
    __m128i tp17 = _mm_adds_epi16(_mm_mulhi_epi16(X[7], T1), X[1]);
    __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(X[1], T1), X[7]);
    __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(X[5], T3), X[3]), X[5]);
    __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(X[3], T3), X[3]), X[5]);
    __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
    __m128i t1 = _mm_subs_epi16(tp17, tp35), t2 = _mm_adds_epi16(tm17, tm35);
    __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(t1, t2), C4);
    b1 = _mm_adds_epi16(b1, b1);
    __m128i b2 = _mm_mulhi_epi16(_mm_subs_epi16(t1, t2), C4);
    b2 = _mm_adds_epi16(b2, b2);
    __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(X[6], T2), X[2]);
    __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(X[2], T2), X[6]);
    __m128i tp04 = _mm_adds_epi16(X[0], X[4]), tm04 = _mm_subs_epi16(X[0], X[4]);
    __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
    __m128i* o = reinterpret_cast<__m128i*>(blk);
    _mm_storeu_si128(o + 0, _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6));
    _mm_storeu_si128(o + 1, _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6));
    _mm_storeu_si128(o + 2, _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6));
    _mm_storeu_si128(o + 3, _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6));
    _mm_storeu_si128(o + 4, _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6));
    _mm_storeu_si128(o + 5, _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6));
    _mm_storeu_si128(o + 6, _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6));
    _mm_storeu_si128(o + 7, _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6));
}
inline void idct(int16_t* blk) { idct_sse2(blk); }
#else
inline void idct(int16_t* blk) { idct_c(blk); }
#endif

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

#if defined(__SSE2__)
// Unsigned saturation of the pack is the clamp to 0-255.
inline void store_row8(const int16_t* src, uint8_t* dst)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
}
#else
inline void store_row8(const int16_t* src, uint8_t* dst)
{
    for (int c = 0; c < 8; ++c) dst[c] = clamp8(src[c]);
}
#endif

void store_full(const int16_t* b, uint8_t* dst, int stride)
{
    for (int r = 0; r < 8; ++r, dst += stride) store_row8(b + 8 * r, dst);
}
void store_rows_halved(const int16_t* b, uint8_t* dst, int stride)
{
    for (int r = 0; r < 4; ++r, dst += stride) store_row8(b + 16 * r, dst);
}
void store_quarter(const int16_t* b, uint8_t* dst, int stride)
{
    for (int r = 0; r < 4; ++r, dst += stride)
        for (int c = 0; c < 4; ++c) dst[c] = clamp8(b[16 * r + 2 * c]);
}

// ---------------------------------------------------------------------------------
// Huffman tables.

void free_table(HuffTable& t)
{
    std::free(t.e);
    t.e = nullptr;
    std::free(t.fast);
    t.fast = nullptr;
    t.used = 0;
}

inline int extend(uint32_t v, int s);

// The one-lookup table of an AC table (see HuffTable::fast): every code of at most
// kFastBits bits that is an end of block or carries value bits that fit as well. A
// missing table only means every symbol is decoded the long way.
void build_fast_ac(HuffTable& t, const int* codeOf, const int* lenOf, int nsym)
{
    t.fast = static_cast<int32_t*>(std::calloc(size_t(1) << kFastBits, sizeof(int32_t)));
    if (!t.fast) return;
    for (int s = 16; s < nsym; ++s) {
        const int n = lenOf[s];
        if (n == 0 || n > kFastBits) continue;
        const int rs = s - 16, size = rs & 15;
        int32_t fixed;
        if (rs == 0) {
            fixed = n;  // end of block
        } else if (size == 0 || n + size > kFastBits) {
            continue;  // ZRL and the like, or value bits past the window
        } else {
            fixed = ((rs >> 4) + 1) << 8 | (n + size);
        }
        const int free = kFastBits - n;
        const int base = codeOf[s] << free;
        for (int j = 0; j < (1 << free); ++j) {
            int32_t entry = fixed;
            if (rs != 0) entry |= int32_t(uint32_t(extend(uint32_t(j >> (free - size)), size)) << 16);
            t.fast[base + j] = entry;
        }
    }
}

int build_huffman_table(Ctx* ctx, int cls, int dst, const uint8_t counts[16], const uint8_t* vals)
{
    HuffTable& t = ctx->huff[cls][dst];
    free_table(t);
    int codeOf[256 + 16], lenOf[256 + 16];
    for (int i = 0; i < 256 + 16; ++i) lenOf[i] = 0, codeOf[i] = 0;
    int nsym = 0;
    {
        uint32_t code = 0;
        int k = 0;
        bool bad = false;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < counts[len - 1]; ++i) {
                if (code >= (1u << len)) bad = true;
                int sym = vals[k++] + (cls ? 16 : 0);
                codeOf[sym] = int(code & ((1u << len) - 1));
                lenOf[sym] = len;
                nsym = std::max(nsym, sym + 1);
                ++code;
            }
            code <<= 1;
        }
        if (bad) {
            jpeg_message("incorrect codes\n");
            jpeg_message("build huffman table[][] fail.\n");
            return -110;
        }
    }
    // Primary level, then one secondary level per long-code prefix.
    int secWidth[512] = {0};
    for (int s = 0; s < nsym; ++s)
        if (lenOf[s] > 9) {
            int pre = codeOf[s] >> (lenOf[s] - 9);
            secWidth[pre] = std::max(secWidth[pre], lenOf[s] - 9);
        }
    int total = 512;
    for (int i = 0; i < 512; ++i) total += secWidth[i] ? (1 << secWidth[i]) : 0;
    t.e = static_cast<HuffEntry*>(std::malloc(sizeof(HuffEntry) * total));
    if (!t.e) {
        jpeg_message("build huffman table[][] fail.\n");
        return -110;
    }
    for (int i = 0; i < total; ++i) t.e[i] = {-1, 0};
    int next = 512;
    bool bad = false;
    for (int i = 0; i < 512; ++i)
        if (secWidth[i]) {
            t.e[i] = {int16_t(next), int16_t(-secWidth[i])};
            next += 1 << secWidth[i];
        }
    for (int s = 0; s < nsym && !bad; ++s) {
        int n = lenOf[s];
        if (!n) continue;
        if (n <= 9) {
            int base = codeOf[s] << (9 - n);
            for (int j = 0; j < (1 << (9 - n)); ++j) {
                if (t.e[base + j].len != 0) bad = true;
                t.e[base + j] = {int16_t(s), int16_t(n)};
            }
        } else {
            int pre = codeOf[s] >> (n - 9);
            int w = secWidth[pre], mlen = n - 9;
            int rem = codeOf[s] & ((1 << mlen) - 1);
            int base = t.e[pre].sym + (rem << (w - mlen));
            for (int j = 0; j < (1 << (w - mlen)); ++j) {
                if (t.e[base + j].len != 0) bad = true;
                t.e[base + j] = {int16_t(s), int16_t(mlen)};
            }
        }
    }
    if (bad) {
        free_table(t);
        jpeg_message("incorrect codes\n");
        jpeg_message("build huffman table[][] fail.\n");
        return -110;
    }
    t.used = total;
    if (cls == 1) build_fast_ac(t, codeOf, lenOf, nsym);
    return 0;
}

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

// ---------------------------------------------------------------------------------
// Marker-segment readers over the context's bit reader (raw bytes).

int read_dqt(Ctx* ctx)
{
    BitReader& r = ctx->br;
    const int L = int(get_bits(r, 16));
    int n = L - 2;
    while (n >= 65) {
        int pq = int(get_bits(r, 4)), tq = int(get_bits(r, 4));
        if (tq >= 4) {
            jpeg_message("dqt: unsupported the number of dqt more than 4\n");
            return -102;
        }
        if (pq == 0) {
            for (int i = 0; i < 64; ++i) ctx->qt[tq][kNatural[i]] = int16_t(get_bits(r, 8));
            n -= 65;
        } else if (pq == 1) {
            if (n < 129) break;
            for (int i = 0; i < 64; ++i) ctx->qt[tq][kNatural[i]] = int16_t(get_bits(r, 16));
            n -= 129;
        } else {
            // Unknown precision: the segment ends at its length.
            r.index = size_t(L) * 8;
            break;
        }
    }
    return 0;
}

int read_dht(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int n = int(get_bits(r, 16)) - 2;
    while (n > 0) {
        if (n <= 16) {
            jpeg_message("huffman table information error\n");
            return -109;
        }
        int tc = int(get_bits(r, 4)), th = int(get_bits(r, 4));
        if (tc > 1 || th > 3) {
            jpeg_message("huffman table information error\n");
            return -109;
        }
        uint8_t counts[16];
        int m = 0;
        for (int i = 0; i < 16; ++i) m += counts[i] = uint8_t(get_bits(r, 8));
        n -= 17;
        if (n < m || m > 256) {
            jpeg_message("huffman table information error\n");
            return -109;
        }
        uint8_t vals[256];
        for (int i = 0; i < m; ++i) vals[i] = uint8_t(get_bits(r, 8));
        n -= m;
        int rc = build_huffman_table(ctx, tc, th, counts, vals);
        if (rc < 0) return rc;
    }
    return 0;
}

void reset_conditioning(Ctx* ctx)
{
    for (int i = 0; i < 16; ++i) ctx->condL[i] = 0, ctx->condU[i] = 1, ctx->condK[i] = 5;
}

int read_dac(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int n = int(get_bits(r, 16)) - 2;
    int rc = 0;
    while (n > 0) {
        int t = int(get_bits(r, 8)), v = int(get_bits(r, 8));
        if (t >= 32) return -1;
        if (t < 16) {
            ctx->condL[t] = uint8_t(v & 15);
            ctx->condU[t] = uint8_t(v >> 4);
            if (ctx->condU[t] < ctx->condL[t]) return -1;
        } else {
            ctx->condK[t - 16] = uint8_t(v);
        }
        n -= 2;
    }
    return rc;
}

inline int ceil_div(int a, int b) { return (a + b - 1) / b; }
inline int64_t align_up(int64_t a, int64_t b) { return (a + b - 1) / b * b; }

// Bytes of each plane that a picture of the current layout writes.
void needed_area(const Ctx* ctx, int64_t& luma, int64_t& chroma)
{
    int64_t W = ctx->width, H = ctx->height;
    int64_t rows = align_up(H, 8 * ctx->vmax);
    luma = int64_t(ctx->stride[0]) * rows;
    luma = std::max(luma, align_up(W, 8 * ctx->hmax) * rows);
    int64_t crow = 0;
    switch (ctx->type) {
    case JPEG_TYPE_YUV420: crow = rows / 2; break;
    case JPEG_TYPE_YUV422: crow = 4 * ceil_div(int(H), 8); break;
    case JPEG_TYPE_YUV444: crow = ctx->force420 == 1 ? 4 * ceil_div(int(H), 8) : align_up(H, 8); break;
    case JPEG_TYPE_GRAY: crow = 0; break;
    default: crow = align_up(H, 8); break;
    }
    chroma = int64_t(ctx->stride[1]) * crow;
}

// MCU of interleaved scans by the coded factors `h`, `v`: its count on the picture and
// the blocks of a sequential MCU (all components in frame order; one block for a
// single-component picture, whose scan is not interleaved).
void set_interleave(Ctx* ctx, const int* h, const int* v)
{
    int hmax = 1, vmax = 1, n = 0;
    for (int c = 0; c < 4; ++c) {
        ctx->sampH[c] = c < ctx->nf ? h[c] : 0;
        ctx->sampV[c] = c < ctx->nf ? v[c] : 0;
        hmax = std::max(hmax, ctx->sampH[c]);
        vmax = std::max(vmax, ctx->sampV[c]);
    }
    if (ctx->nf == 1) {
        hmax = vmax = 1;
        ctx->mcuComp[0] = 0;
        ctx->mcuDy[0] = ctx->mcuDx[0] = 0;
        n = 1;
    } else {
        for (int c = 0; c < ctx->nf; ++c)
            for (int dy = 0; dy < ctx->sampV[c]; ++dy)
                for (int dx = 0; dx < ctx->sampH[c]; ++dx, ++n)
                    if (n < kMaxMcuBlocks) {
                        ctx->mcuComp[n] = int8_t(c);
                        ctx->mcuDy[n] = int8_t(dy);
                        ctx->mcuDx[n] = int8_t(dx);
                    }
    }
    ctx->mcuBlocks = n;
    ctx->imcuCols = ceil_div(ctx->width, 8 * hmax);
    ctx->imcuRows = ceil_div(ctx->height, 8 * vmax);
}

int read_sof(Ctx* ctx)
{
    BitReader& r = ctx->br;
    get_bits(r, 16);
    ctx->precision = int(get_bits(r, 8));
    if (ctx->precision != 8) {
        jpeg_message("only 8 bits/component accepted\n");
        return -103;
    }
    unsigned Y = get_bits(r, 16), X = get_bits(r, 16);
    if (X == 0 || Y == 0) {
        jpeg_message("picture size invalid (%ux%u)\n", X, Y);
        return -104;
    }
    unsigned nf = get_bits(r, 8);
    if (nf == 0 || nf > 4) {
        jpeg_message("picture components number invalid (%u)\n", nf);
        return -105;
    }
    int hmax = 1, vmax = 1;
    int h[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < nf; ++i) {
        ctx->compId[i] = int(get_bits(r, 8));
        h[i] = int(get_bits(r, 4));
        v[i] = int(get_bits(r, 4));
        hmax = std::max(hmax, h[i]);
        vmax = std::max(vmax, v[i]);
        unsigned tq = get_bits(r, 8);
        if (tq > 3) {
            jpeg_message("components Index invalid (%u)\n", tq);
            return -108;
        }
        ctx->compTq[i] = int(tq);
    }
    ctx->nf = int(nf);
    if (int(X) != ctx->width || int(Y) != ctx->height) {
        ctx->width = int(X);
        ctx->height = int(Y);
        int S = int(align_up(X, 16));
        ctx->stride[0] = S;
        ctx->stride[1] = ctx->stride[2] = S / 2;
    }
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= uint32_t((h[i] & 15) << 4 | (v[i] & 15)) << (24 - 8 * i);
    if ((word & 0xD0D0D0D0u) == 0) word -= (word & 0xF0F0F0F0u) >> 1;
    if ((word & 0x0D0D0D0Du) == 0) word -= (word & 0x0F0F0F0Fu) >> 1;
    int type;
    switch (word) {
    case 0x22111100: type = JPEG_TYPE_YUV420; break;
    case 0x21111100: type = JPEG_TYPE_YUV422; break;
    case 0x11111100: type = ctx->adobe && ctx->adobeTransform == 0 ? JPEG_TYPE_RGB : JPEG_TYPE_YUV444; break;
    case 0x11000000: type = JPEG_TYPE_GRAY; break;
    case 0x11111111: type = ctx->adobe && ctx->adobeTransform == 2 ? JPEG_TYPE_YCCK : JPEG_TYPE_CMYK; break;
    default:
        jpeg_message("Unhandled pixel format 0x%x\nUnsupported colorspace type\n", word);
        return -107;
    }
    ctx->type = type;
    // Sampling factors of the layout (a uniformly doubled picture counts as single).
    for (int i = 0; i < 4; ++i) {
        ctx->compH[i] = int((word >> (28 - 8 * i)) & 15);
        ctx->compV[i] = int((word >> (24 - 8 * i)) & 15);
    }
    ctx->hmax = ctx->compH[0];
    ctx->vmax = ctx->compV[0];
    ctx->sofSeen = true;
    const int S = ctx->stride[0];
    const bool F = ctx->force420 == 1;
    switch (type) {
    case JPEG_TYPE_YUV420:
    case JPEG_TYPE_YUV422: ctx->stride[1] = ctx->stride[2] = S / 2; break;
    // 4:4:4 chroma delivered at half size keeps the half stride in progressive
    // pictures too, so that it fits planes sized for 4:2:0.
    case JPEG_TYPE_YUV444: ctx->stride[1] = ctx->stride[2] = F ? S / 2 : S; break;
    case JPEG_TYPE_GRAY: ctx->stride[1] = ctx->stride[2] = F ? S / 2 : 0; break;
    case JPEG_TYPE_CMYK:
    case JPEG_TYPE_YCCK: ctx->stride[1] = ctx->stride[2] = ctx->stride[3] = S; break;
    default: ctx->stride[1] = ctx->stride[2] = S; break;
    }
    ctx->mcuCols = ceil_div(ctx->width, 8 * ctx->hmax);
    ctx->mcuRows = ceil_div(ctx->height, 8 * ctx->vmax);
    set_interleave(ctx, h, v);
    int64_t needY, needC;
    needed_area(ctx, needY, needC);
    if (needY > ctx->lumaCapacity || needC > ctx->chromaCapacity) {
        jpeg_message("picture size invalid (%ux%u)\n", X, Y);
        return -104;
    }
    return 0;
}

void read_app14(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int L = int(get_bits(r, 16));
    bool ok = L - 2 > 11;
    const char* sig = "Adobe";
    for (int i = 0; ok && i < 5; ++i)
        if (int(get_bits(r, 8)) != sig[i]) ok = false;
    if (ok) {
        r.index += 48;
        ctx->adobeTransform = int(get_bits(r, 8));
        ctx->adobe = true;
    } else {
        jpeg_message("Start of APP14 does not match Adobe, or too short.\n");
    }
}

void read_com(Ctx* ctx)
{
    BitReader& r = ctx->br;
    int L = int(get_bits(r, 16));
    if (L <= 1 || size_t(L) > r.len) return;  // segment longer than the data
    // Only the text "AVID" (with or without a final line feed) matters.
    const uint8_t* p = r.data + 2;
    int n = L - 2;
    if (n > 0 && p[n - 1] == '\n') --n;
    bool avid = n == 4 && std::memcmp(p, "AVID", 4) == 0;
    r.index += size_t(L - 2) * 8;
    if (avid) ctx->avid = true;
}

// ---------------------------------------------------------------------------------
// Arithmetic decoding.

inline int arith_fetch(Ctx* ctx)
{
    if (ctx->pendingMarker) return 0;
    BitReader& r = ctx->br;
    int b = int(get_bits(r, 8));
    if (b != 0xFF) return b;
    int n;
    do {
        n = int(get_bits(r, 8));
    } while (n == 0xFF && (r.index >> 3) < r.len);
    if (n == 0) return 0xFF;
    ctx->pendingMarker = n;
    return 0;
}

inline int arith_decode_bin(Ctx* ctx, uint8_t* bin)
{
    while (ctx->a < 0x8000) {
        if (--ctx->ct < 0) {
            int byte = arith_fetch(ctx);
            ctx->c = (ctx->c << 8) | uint32_t(byte);
            if ((ctx->ct += 8) < 0) {
                if (++ctx->ct == 0) ctx->a = 0x8000;
            }
        }
        ctx->a <<= 1;
    }
    int sv = *bin;
    const QeEntry& q = kQe[sv & 0x7F];
    uint32_t qe = q.qe;
    ctx->a -= qe;
    uint32_t t = ctx->a << ctx->ct;
    if (ctx->c >= t) {
        ctx->c -= t;
        if (ctx->a < qe) {
            ctx->a = qe;
            *bin = uint8_t((sv & 0x80) | q.nmps);
            return sv >> 7;
        }
        ctx->a = qe;
        *bin = uint8_t((sv & 0x80) ^ (q.nlps | (q.sw << 7)));
        return (sv >> 7) ^ 1;
    }
    if (ctx->a < 0x8000) {
        if (ctx->a < qe) {
            *bin = uint8_t((sv & 0x80) ^ (q.nlps | (q.sw << 7)));
            return (sv >> 7) ^ 1;
        }
        *bin = uint8_t((sv & 0x80) | q.nmps);
    }
    return sv >> 7;
}

void arith_clear_scan_state(Ctx* ctx)
{
    for (int i = 0; i < ctx->ns; ++i) {
        if (!ctx->progressive || (ctx->ss == 0 && ctx->ah == 0)) {
            std::memset(ctx->dcStats[ctx->scanDc[i]], 0, 64);
            ctx->dcPred[i] = 0;
            ctx->dcContext[i] = 0;
        }
        if ((!ctx->progressive && ctx->se != 0) || (ctx->progressive && ctx->ss != 0))
            std::memset(ctx->acStats[ctx->scanAc[i]], 0, 256);
    }
    ctx->c = 0;
    ctx->a = 0;
    ctx->ct = -16;
    ctx->restartsToGo = ctx->restartInterval;
}

void arith_start_pass(Ctx* ctx) { arith_clear_scan_state(ctx); }

// Restart: the data resume behind the restart marker, wherever the decoder stopped
// reading before it.
void arith_restart(Ctx* ctx)
{
    BitReader& r = ctx->br;
    if (ctx->pendingMarker >= 0xD0 && ctx->pendingMarker <= 0xD7) {
        ctx->pendingMarker = 0;
    } else if (!ctx->pendingMarker) {
        size_t i = r.index >> 3;
        while (i + 1 < r.len) {
            if (r.data[i] == 0xFF && r.data[i + 1] != 0 && r.data[i + 1] != 0xFF) {
                if (r.data[i + 1] >= 0xD0 && r.data[i + 1] <= 0xD7) {
                    i += 2;
                } else {
                    ctx->pendingMarker = r.data[i + 1];
                    i += 2;
                }
                break;
            }
            ++i;
        }
        if (i + 1 >= r.len && !ctx->pendingMarker) i = std::max(i, r.len);
        r.index = i * 8;
    }
    arith_clear_scan_state(ctx);
}

inline void arith_restart_rule(Ctx* ctx)
{
    if (ctx->restartInterval) {
        if (ctx->restartsToGo == 0) arith_restart(ctx);
        --ctx->restartsToGo;
    }
}

// DC difference; false on magnitude overflow (CT set to -1).
bool arith_dc_diff(Ctx* ctx, int pos, int tbl, int& diff)
{
    uint8_t* D = ctx->dcStats[tbl];
    int x = ctx->dcContext[pos];
    if (arith_decode_bin(ctx, D + x) == 0) {
        ctx->dcContext[pos] = 0;
        diff = 0;
        return true;
    }
    int sign = arith_decode_bin(ctx, D + x + 1);
    int S = x + 2 + sign;
    int m = arith_decode_bin(ctx, D + S);
    if (m) {
        S = 20;
        while (arith_decode_bin(ctx, D + S)) {
            if ((m <<= 1) == 0x8000) {
                ctx->ct = -1;
                return false;
            }
            ++S;
        }
    }
    const int L = ctx->condL[tbl], U = ctx->condU[tbl];
    if (m < ((1 << L) >> 1)) ctx->dcContext[pos] = 0;
    else if (m > ((1 << U) >> 1)) ctx->dcContext[pos] = 12 + 4 * sign;
    else ctx->dcContext[pos] = 4 + 4 * sign;
    int v = m;
    S += 14;
    while (m >>= 1)
        if (arith_decode_bin(ctx, D + S)) v |= m;
    v += 1;
    diff = sign ? -v : v;
    return true;
}

// AC coefficients from k = first to Se; each value is handed to `put`(k, value).
template <class Put>
bool arith_ac(Ctx* ctx, int tbl, int first, Put put)
{
    uint8_t* A = ctx->acStats[tbl];
    const int Se = ctx->se;
    const int K = ctx->condK[tbl];
    for (int k = first; k <= Se; ++k) {
        int S = 3 * (k - 1);
        if (arith_decode_bin(ctx, A + S)) break;
        while (arith_decode_bin(ctx, A + S + 1) == 0) {
            S += 3;
            if (++k > Se) {
                ctx->ct = -1;
                return false;
            }
        }
        int sign = arith_decode_bin(ctx, &ctx->fixedBin);
        S += 2;
        int m = arith_decode_bin(ctx, A + S);
        if (m && arith_decode_bin(ctx, A + S)) {
            m <<= 1;
            S = k <= K ? 189 : 217;
            while (arith_decode_bin(ctx, A + S)) {
                if ((m <<= 1) == 0x8000) {
                    ctx->ct = -1;
                    return false;
                }
                ++S;
            }
        }
        int v = m;
        S += 14;
        while (m >>= 1)
            if (arith_decode_bin(ctx, A + S)) v |= m;
        v += 1;
        put(k, sign ? -v : v);
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Sequential scans.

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

int decode_mcu_huffman(Ctx* ctx)
{
    // The bit position lives in a register, so that the coefficient stores (which may
    // alias the context) do not force it back to memory.
    const BitReader& r = ctx->br;
    BitWindow b{0, 0, r.index};
    const int nb = ctx->mcuBlocks;
    for (int bk = 0; bk < nb; ++bk) {
        const int c = ctx->mcuComp[bk];
        const int16_t* q = ctx->qt[ctx->compTq[c]];
        int16_t* blk = ctx->block[bk];
        // DC: category and value from one window.
        b.fill(r);
        int prefix;
        HuffEntry e = lookup(ctx->huff[0][ctx->scanDc[c]], b.w, prefix);
        const int s = e.sym;
        if (s < 0 || s > 16) {
            ctx->br.index = b.pos;
            return -1;
        }
        int used = prefix + e.len;
        int d = 0;
        if (s) {
            d = extend(uint32_t((b.w << used) >> (64 - s)), s);
            used += s;
        }
        b.skip(used);
        ctx->dcPred[c] += d * q[0];
        blk[0] = int16_t(ctx->dcPred[c]);
        const HuffTable& ac = ctx->huff[1][ctx->scanAc[c]];
        const int32_t* fast = ac.fast;
        unsigned k = 0;
        for (;;) {
            b.fill(r);
            if (fast) {
                // Code and value in one lookup.
                const int32_t f = fast[b.w >> (64 - kFastBits)];
                if (f != 0) {
                    b.skip(f & 0xFF);
                    const unsigned step = unsigned(f >> 8) & 0xFF;
                    if (step == 0) break;  // end of block
                    k += step;
                    if (k > 63) k = 63;
                    const int p = kNatural[k];
                    blk[p] = int16_t((f >> 16) * q[p]);
                    if (k == 63) break;
                    continue;
                }
            }
            e = lookup(ac, b.w, prefix);
            int sym = e.sym;
            used = prefix + e.len;
            if (sym == 16) {
                b.skip(used);
                break;
            }
            k += unsigned(sym) >> 4;
            if (k > 63) k = 63;
            if (sym == 256) {
                b.skip(used);
                continue;
            }
            const int sz = sym & 15;
            int v = 0;
            if (sz) {
                v = extend(uint32_t((b.w << used) >> (64 - sz)), sz);
                used += sz;
            }
            b.skip(used);
            const int p = kNatural[k];
            blk[p] = int16_t(v * q[p]);
            if (k == 63) break;
        }
    }
    ctx->br.index = b.pos;
    return 0;
}

void decode_mcu_arith(Ctx* ctx)
{
    arith_restart_rule(ctx);
    if (ctx->ct == -1) return;
    const int nb = ctx->mcuBlocks;
    for (int b = 0; b < nb; ++b) {
        const int c = ctx->mcuComp[b];
        const int16_t* q = ctx->qt[ctx->compTq[c]];
        int16_t* blk = ctx->block[b];
        int diff;
        if (!arith_dc_diff(ctx, c, ctx->scanDc[c], diff)) return;
        if (diff) ctx->dcPred[c] += diff * q[0];
        blk[0] = int16_t(ctx->dcPred[c]);
        if (ctx->se != 0) {
            bool ok = arith_ac(ctx, ctx->scanAc[c], 1, [&](int k, int v) {
                const int p = kNatural[k];
                blk[p] = int16_t(v * q[p]);
            });
            if (!ok) return;
        }
    }
}

void report_block(Ctx* ctx, int comp, int by, int bx, const int16_t* blk, int dcOffset)
{
    int16_t qv[64];
    const int16_t* q = ctx->qt[ctx->compTq[comp]];
    for (int i = 0; i < 64; ++i) {
        int v = i == 0 ? blk[0] - dcOffset : blk[i];
        qv[i] = int16_t(q[i] ? v / q[i] : 0);
    }
    ctx->hook(ctx->hookUser, comp, by, bx, qv);
}

// Stores a transformed block at block (by, bx) of component c's block grid. Blocks
// beyond the grid of the picture's layout only pad an MCU of coded factors (doubled
// ones): they are dropped, so a picture writes the same area whatever its factors.
void store_block(Ctx* ctx, int c, int by, int bx, const int16_t* blk)
{
    if (by >= ctx->mcuRows * ctx->compV[c] || bx >= ctx->mcuCols * ctx->compH[c]) return;
    const bool F = ctx->force420 == 1;
    const int S = ctx->stride[c];
    uint8_t* const p = ctx->plane[c];
    switch (ctx->type) {
    case JPEG_TYPE_YUV422:
        if (c == 0) store_full(blk, p + 8 * by * S + 8 * bx, S);
        else store_rows_halved(blk, p + 4 * by * S + 8 * bx, S);
        break;
    case JPEG_TYPE_YUV444:
        if (c > 0 && F) store_quarter(blk, p + 4 * by * S + 4 * bx, S);
        else store_full(blk, p + 8 * by * S + 8 * bx, S);
        break;
    case JPEG_TYPE_GRAY:
        if (c == 0) store_full(blk, p + 8 * by * S + 8 * bx, S);
        break;
    default:
        // The fourth component of four-component pictures has no plane of the
        // caller: it is decoded and dropped.
        if (c < 3) store_full(blk, p + 8 * by * S + 8 * bx, S);
        break;
    }
}

void store_sequential_mcu(Ctx* ctx, int my, int mx)
{
    for (int b = 0; b < ctx->mcuBlocks; ++b) {
        int16_t* blk = ctx->block[b];
        const int c = ctx->mcuComp[b];
        const int by = my * ctx->sampV[c] + ctx->mcuDy[b], bx = mx * ctx->sampH[c] + ctx->mcuDx[b];
        if (ctx->hook) report_block(ctx, c, by, bx, blk, ctx->arith ? 0 : 1024);
        idct(blk);
        if (ctx->arith)
            for (int i = 0; i < 64; ++i) blk[i] = adds(blk[i], 128);
        store_block(ctx, c, by, bx, blk);
    }
}

int decode_scan_sequential(Ctx* ctx)
{
    BitReader& r = ctx->br;
    ctx->restartCount = ctx->restartInterval;
    const int nb = ctx->mcuBlocks;
    if (nb > kMaxMcuBlocks) {
        jpeg_message("decode error at mb_y=%d mb_x=%d\n", 0, 0);
        return -114;
    }
    for (int my = 0; my < ctx->imcuRows; ++my) {
        for (int mx = 0; mx < ctx->imcuCols; ++mx) {
            std::memset(ctx->block, 0, sizeof(int16_t) * 64 * nb);
            if (!ctx->arith) {
                if (decode_mcu_huffman(ctx) < 0) {
                    jpeg_message("decode error at mb_y=%d mb_x=%d\n", my, mx);
                    return -114;
                }
            } else {
                decode_mcu_arith(ctx);
            }
            store_sequential_mcu(ctx, my, mx);
            if (!ctx->arith && ctx->restartInterval) {
                if (--ctx->restartCount == 0) {
                    align_bits(r);
                    ctx->restartCount = ctx->restartInterval;
                    r.index += 8;
                    for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = 1024;
                }
            }
            if (r.index >= r.size_bits) return 0;
        }
    }
    return 0;
}

// Reads the scan header (shared part); `sequential` checks the Huffman tables and
// the component order.
int read_sos_header(Ctx* ctx, bool sequential)
{
    BitReader& r = ctx->br;
    int Ls = int(get_bits(r, 16));
    int ns = int(get_bits(r, 8));
    ctx->ns = ns;
    if (Ls != 2 * ns + 6 || ns < 1 || ns > 4) {
        jpeg_message("decode_sos: invalid len (%d)\n", Ls);
        ctx->ns = 0;
        return -111;
    }
    for (int i = 0; i < ns; ++i) {
        int cs = int(get_bits(r, 8));
        int idx = -1;
        for (int k = 0; k < ctx->nf; ++k)
            if (ctx->compId[k] == cs) {
                idx = k;
                break;
            }
        if (idx < 0) {
            jpeg_message("decode_sos: index(%d) out of components\n", ctx->nf);
            ctx->ns = 0;
            return -113;
        }
        ctx->scanComp[i] = idx;
        int td = int(get_bits(r, 4)), ta = int(get_bits(r, 4));
        bool bad = td > 3 || ta > 3;
        // A sequential scan is decoded as a full interleave of the frame's components.
        if (sequential && (idx != i || ns != ctx->nf)) bad = true;
        if (sequential && !ctx->arith && !bad && (!ctx->huff[0][td].e || !ctx->huff[1][ta].e)) bad = true;
        if (bad) {
            jpeg_message("decode_sos: ac/dc index out of range\n");
            ctx->ns = 0;
            return -112;
        }
        ctx->scanDc[i] = td;
        ctx->scanAc[i] = ta;
    }
    ctx->ss = int(get_bits(r, 8));
    ctx->se = int(get_bits(r, 8));
    ctx->ah = int(get_bits(r, 4));
    ctx->al = int(get_bits(r, 4));
    if (ctx->se > 63 || ctx->ss > ctx->se) {
        jpeg_message("decode_sos: invalid spectral selection (Ss=%d Se=%d)\n", ctx->ss, ctx->se);
        return -111;
    }
    return 0;
}

// ---------------------------------------------------------------------------------
// Progressive pictures.

// Copies scan data up to the first marker that is not a restart marker, leaving out
// the stuffed zero behind each 0xFF. Returns the number of bytes written.
size_t unescape_progressive(const uint8_t* src, size_t len, uint8_t* dst)
{
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = src[i];
        if (b == 0xFF && i + 1 < len) {
            uint8_t n = src[i + 1];
            if (n == 0) {
                dst[o++] = 0xFF;
                ++i;
                continue;
            }
            if (n >= 0xD0 && n <= 0xD7) {
                dst[o++] = 0xFF;
                dst[o++] = n;
                ++i;
                continue;
            }
            if (n == 0xFF) continue;  // fill byte
            break;
        }
        dst[o++] = b;
    }
    return o;
}

// Raw offset that corresponds to `outBytes` bytes of the unescaped copy.
size_t raw_offset(const uint8_t* src, size_t len, size_t outBytes)
{
    size_t o = 0, i = 0;
    while (i < len && o < outBytes) {
        uint8_t b = src[i];
        if (b == 0xFF && i + 1 < len) {
            uint8_t n = src[i + 1];
            if (n == 0) { o += 1; i += 2; continue; }
            if (n >= 0xD0 && n <= 0xD7) { o += 2; i += 2; continue; }
            if (n == 0xFF) { ++i; continue; }
            break;
        }
        ++o;
        ++i;
    }
    return i;
}

bool ensure_work(Ctx* ctx, size_t n)
{
    if (ctx->work && ctx->workSize >= n) return true;
    if (n + 8 >= size_t(kMaxAlloc)) return false;
    std::free(ctx->work);
    ctx->work = static_cast<uint8_t*>(std::malloc(n + 8));
    ctx->workSize = ctx->work ? n : 0;
    return ctx->work != nullptr;
}

inline int16_t* coef_block(Ctx* ctx, int comp, int by, int bx)
{
    if (by < 0 || bx < 0 || by >= ctx->coefBh[comp] || bx >= ctx->coefBw[comp]) return nullptr;
    return ctx->coef[comp] + (size_t(by) * ctx->coefBw[comp] + bx) * 64;
}

void prog_restart_huffman(Ctx* ctx)
{
    BitReader& r = ctx->br;
    align_bits(r);
    ctx->restartCount = ctx->restartInterval;
    r.index += 16;  // the restart marker
    for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = 0;
    ctx->eobrun = 0;
}

inline void prog_restart_check(Ctx* ctx)
{
    if (ctx->arith) {
        arith_restart_rule(ctx);
    } else if (ctx->restartInterval) {
        if (ctx->restartCount == 0) prog_restart_huffman(ctx);
        --ctx->restartCount;
    }
}

// One block of a DC scan: 0, or -1 on a failure.
int prog_dc_block(Ctx* ctx, int comp, int pos, int by, int bx)
{
    int16_t* blk = coef_block(ctx, comp, by, bx);
    int16_t dummy[64];
    if (!blk) blk = dummy;  // outside the picture's blocks: decoded, not kept
    if (ctx->ah) {
        if (ctx->arith) {
            if (ctx->ct == -1) return 0;
            if (arith_decode_bin(ctx, &ctx->fixedBin)) blk[0] = int16_t(blk[0] | (1 << ctx->al));
        } else if (get_bits(ctx->br, 1)) {
            blk[0] = int16_t(blk[0] | (1 << ctx->al));
        }
        return 0;
    }
    const int tbl = ctx->scanDc[pos];
    int d;
    if (ctx->arith) {
        if (ctx->ct == -1) return -1;
        if (!arith_dc_diff(ctx, pos, tbl, d)) d = 0;
    } else {
        if (!ctx->huff[0][tbl].e) return -1;
        d = decode_dc_diff(ctx->br, ctx->huff[0][tbl]);
        if (d == 0xFFFF) return -1;
    }
    ctx->dcPred[pos] += d;
    blk[0] = int16_t(ctx->dcPred[pos] * (1 << ctx->al));
    return 0;
}

// The blocks of component `comp` in MCU (my, mx) of an interleaved DC scan.
int prog_dc_blocks(Ctx* ctx, int comp, int pos, int my, int mx)
{
    const int h = ctx->sampH[comp], v = ctx->sampV[comp];
    int rc = 0;
    for (int dy = 0; dy < v && rc == 0; ++dy)
        for (int dx = 0; dx < h && rc == 0; ++dx) rc = prog_dc_block(ctx, comp, pos, my * v + dy, mx * h + dx);
    return rc;
}

int prog_dc_scan(Ctx* ctx, int rows, int cols, int k0)
{
    ctx->restartCount = ctx->restartInterval;
    if (ctx->ns >= 3 && ctx->type == JPEG_TYPE_GRAY) {
        jpeg_message("Invalid JPEG_TYPE\n");
        jpeg_message("DC decode error mb_y=%d mb_x=%d\n", 0, 0);
        return -114;
    }
    for (int my = 0; my < rows; ++my) {
        for (int mx = 0; mx < cols; ++mx) {
            prog_restart_check(ctx);
            int rc = 0;
            if (ctx->ns == 1) {
                rc = prog_dc_block(ctx, k0, 0, my, mx);
            } else if (ctx->ns == 2) {
                if (ctx->nf < 3) rc = -1;
                else rc = prog_dc_blocks(ctx, 1, 0, my, mx) | prog_dc_blocks(ctx, 2, 1, my, mx);
            } else {
                // The components in frame order, each with its blocks of the MCU.
                for (int c = 0; c < ctx->ns && rc == 0; ++c) rc = prog_dc_blocks(ctx, c, c, my, mx);
            }
            if (rc) {
                jpeg_message("DC decode error mb_y=%d mb_x=%d\n", my, mx);
                return -114;
            }
            if (ctx->br.index >= ctx->br.size_bits) return 0;
        }
    }
    return 0;
}

// AC first scan, Huffman: 0, -1 on a bad code, -2 when a run leaves the band.
int prog_ac_first_huffman(Ctx* ctx, int16_t* blk)
{
    if (ctx->eobrun) {
        --ctx->eobrun;
        return 0;
    }
    const BitReader& r = ctx->br;
    BitWindow b{0, 0, r.index};
    WindowSync sync{ctx->br, b};
    const HuffTable& t = ctx->huff[1][ctx->scanAc[0]];
    for (int k = ctx->ss; k <= ctx->se; ++k) {
        int sym = b.vlc(r, t);
        if (sym < 0) return -1;
        int run = (sym >> 4) - 1, s = sym & 15;
        if (s) {
            k += run;
            if (k > ctx->se) return -2;
            int v = b.sgn(r, s);
            blk[kNatural[k]] = int16_t(v * (1 << ctx->al));
        } else if (run != 15) {
            ctx->eobrun = 1u << run;
            if (run) ctx->eobrun += b.bits(r, run);
            --ctx->eobrun;
            break;
        } else {
            k += 15;
            if (k > ctx->se) return -2;
        }
    }
    return 0;
}

int prog_ac_refine_huffman(Ctx* ctx, int16_t* blk)
{
    const BitReader& r = ctx->br;
    BitWindow b{0, 0, r.index};
    WindowSync sync{ctx->br, b};
    const int Se = ctx->se;
    const int p1 = 1 << ctx->al, m1 = -1 * (1 << ctx->al);
    int k = ctx->ss;
    auto correct = [&](int16_t& c) {
        if (b.bits(r, 1) && (c & p1) == 0) c = int16_t(c >= 0 ? c + p1 : c + m1);
    };
    if (ctx->eobrun == 0) {
        const HuffTable& t = ctx->huff[1][ctx->scanAc[0]];
        for (; k <= Se; ++k) {
            int sym = b.vlc(r, t);
            int run = (sym >> 4) - 1, s = sym & 15;
            int val = 0;
            if (sym < 0) return -1;
            if (s) {
                if (s != 1) return -1;
                val = b.bits(r, 1) ? p1 : m1;
            } else if (run != 15) {
                ctx->eobrun = 1u << run;
                if (run) ctx->eobrun += b.bits(r, run);
                break;
            }
            for (;;) {
                if (k > Se) {
                    if (val) return -2;
                    break;
                }
                int16_t& c = blk[kNatural[k]];
                if (c != 0) {
                    correct(c);
                } else {
                    if (--run < 0) break;
                }
                ++k;
            }
            if (val) blk[kNatural[k]] = int16_t(val);
            if (k > Se) break;
        }
    }
    if (ctx->eobrun) {
        for (; k <= Se; ++k) {
            int16_t& c = blk[kNatural[k]];
            if (c != 0) correct(c);
        }
        --ctx->eobrun;
    }
    return 0;
}

int prog_ac_arith(Ctx* ctx, int16_t* blk)
{
    if (ctx->ct == -1) return 0;
    const int tbl = ctx->scanAc[0];
    if (ctx->ah == 0) {
        arith_ac(ctx, tbl, ctx->ss, [&](int k, int v) { blk[kNatural[k]] = int16_t(v * (1 << ctx->al)); });
        return 0;
    }
    uint8_t* A = ctx->acStats[tbl];
    const int Se = ctx->se;
    const int p1 = 1 << ctx->al, m1 = -1 * (1 << ctx->al);
    int kex = Se;
    for (; kex > 0; --kex)
        if (blk[kNatural[kex]]) break;
    for (int k = ctx->ss; k <= Se; ++k) {
        int S = 3 * (k - 1);
        if (k > kex && arith_decode_bin(ctx, A + S)) break;
        for (;;) {
            int16_t& c = blk[kNatural[k]];
            if (c) {
                if (arith_decode_bin(ctx, A + S + 2)) c = int16_t(c < 0 ? c + m1 : c + p1);
                break;
            }
            if (arith_decode_bin(ctx, A + S + 1)) {
                c = int16_t(arith_decode_bin(ctx, &ctx->fixedBin) ? m1 : p1);
                break;
            }
            S += 3;
            if (++k > Se) {
                ctx->ct = -1;
                return 0;
            }
        }
    }
    return 0;
}

int prog_ac_scan(Ctx* ctx, int rows, int cols)
{
    const int comp = ctx->scanComp[0];
    if (comp == 0) {
        rows = ceil_div(ctx->height, 8);
        cols = ceil_div(ctx->width, 8);
    }
    if (!ctx->arith && !ctx->huff[1][ctx->scanAc[0]].e) {
        jpeg_message("decode_sos: ac/dc index out of range\n");
        return -112;
    }
    ctx->restartCount = ctx->restartInterval;
    int16_t dummy[64];
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < cols; ++bx) {
            int16_t* blk = coef_block(ctx, comp, by, bx);
            if (!blk) {
                std::memset(dummy, 0, sizeof dummy);
                blk = dummy;
            }
            prog_restart_check(ctx);
            int rc;
            if (ctx->arith) rc = prog_ac_arith(ctx, blk);
            else rc = ctx->ah ? prog_ac_refine_huffman(ctx, blk) : prog_ac_first_huffman(ctx, blk);
            if (rc == -2) {
                jpeg_message("decode error at mb_y=%d mb_x=%d\n", by, bx);
                jpeg_message("decode_sos: coefficient run past the band\n");
                return -111;
            }
            if (rc) {
                jpeg_message("decode error at mb_y=%d mb_x=%d\n", by, bx);
                return -114;
            }
            if (ctx->br.index >= ctx->br.size_bits) return 0;
        }
    }
    return 0;
}

void prog_output(Ctx* ctx)
{
    const int W = ctx->width, H = ctx->height;
    const bool F = ctx->force420 == 1;
    int16_t blk[64];
    for (int c = 0; c < ctx->nf; ++c) {
        int rows = ceil_div(H, 8), cols = ceil_div(W, 8);
        if (c > 0 && ctx->type == JPEG_TYPE_YUV420) rows = ceil_div(H, 16), cols = ceil_div(W, 16);
        if (c > 0 && ctx->type == JPEG_TYPE_YUV422) cols = ceil_div(W, 16);
        if (c > 0 && ctx->type == JPEG_TYPE_GRAY) break;
        if (c == 3) break;  // no plane for the fourth component
        const int16_t* q = ctx->qt[ctx->compTq[c]];
        const int S = ctx->stride[c];
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                const int16_t* src = coef_block(ctx, c, i, j);
                if (!src) continue;
                if (ctx->hook) ctx->hook(ctx->hookUser, c, i, j, src);
                for (int p = 0; p < 64; ++p) blk[p] = int16_t(src[p] * q[p]);
                blk[0] = int16_t(blk[0] + 1024);
                idct(blk);
                if (c > 0 && ctx->type == JPEG_TYPE_YUV444 && F)
                    store_quarter(blk, ctx->plane[c] + 4 * i * S + 4 * j, S);
                else if (c > 0 && ctx->type == JPEG_TYPE_YUV422)
                    store_rows_halved(blk, ctx->plane[c] + 4 * i * S + 8 * j, S);
                else
                    store_full(blk, ctx->plane[c] + 8 * i * S + 8 * j, S);
            }
        }
    }
}

void prog_release(Ctx* ctx)
{
    for (int k = 0; k < 4; ++k) {
        std::free(ctx->coef[k]);
        ctx->coef[k] = nullptr;
        ctx->coefBw[k] = ctx->coefBh[k] = 0;
    }
}

// Progressive SOS header and the block counts of its scan.
int read_sos_progressive(Ctx* ctx, int& rows, int& cols, int& k0)
{
    int rc = read_sos_header(ctx, false);
    if (rc < 0) return rc;
    k0 = ctx->scanComp[0];
    for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = 0;
    rows = ctx->ns >= 2 ? ctx->imcuRows : ctx->mcuRows;
    cols = ctx->ns >= 2 ? ctx->imcuCols : ctx->mcuCols;
    if (ctx->ns == 1 && ctx->ss == 0 && k0 == 0 &&
        (ctx->type == JPEG_TYPE_YUV420 || ctx->type == JPEG_TYPE_YUV422 || ctx->type == JPEG_TYPE_GRAY)) {
        rows = ceil_div(ctx->height, 8);
        cols = ceil_div(ctx->width, 8);
    }
    return 0;
}

// Segments between scans: 0 at an SOS (header read), 1 at EOI or the end, < 0 on error.
int read_scan_markers(Ctx* ctx, const uint8_t*& pos, const uint8_t* end, bool first, int& rows, int& cols,
                      int& k0)
{
    int count = 1;
    int marker = first ? 0xDA : 0;
    while (pos < end) {
        if (!marker) {
            if (ctx->pendingMarker) {
                marker = ctx->pendingMarker;
                ctx->pendingMarker = 0;
            } else {
                const uint8_t* p = pos;
                while (p + 1 < end && !(p[0] == 0xFF && p[1] >= 0xC0 && p[1] != 0xFF)) ++p;
                if (p + 1 >= end) {
                    jpeg_message("Invalid header marker \n");
                    return -101;
                }
                marker = p[1];
                pos = p + 2;
            }
        }
        reader_set(ctx->br, pos, end - pos);
        int rc = 0;
        switch (marker) {
        case 0xC4:
            rc = read_dht(ctx);
            if (rc < 0) {
                jpeg_message("huffman table decode error\n");
                return rc;
            }
            break;
        case 0xCC:
            read_dac(ctx);
            ++count;
            break;
        case 0xD9: return 1;
        case 0xDA:
            rc = read_sos_progressive(ctx, rows, cols, k0);
            if (rc < 0) {
                jpeg_message("sos%d decode error\n", count + 1);
                return rc;
            }
            pos += std::min<size_t>(bytes_read(ctx->br), size_t(end - pos));
            return 0;
        default: jpeg_message("Invalid header marker \n"); return -101;
        }
        pos += std::min<size_t>(bytes_read(ctx->br), size_t(end - pos));
        marker = 0;
    }
    return 1;
}

int decode_progressive(Ctx* ctx, const uint8_t*& pos, const uint8_t* end)
{
    for (int k = 0; k < ctx->nf; ++k) {
        int bw = ctx->mcuCols * ctx->compH[k], bh = ctx->mcuRows * ctx->compV[k];
        size_t bytes = size_t(bw) * bh * 64 * sizeof(int16_t);
        ctx->coef[k] = bytes < size_t(kMaxAlloc) ? static_cast<int16_t*>(std::calloc(bytes, 1)) : nullptr;
        if (!ctx->coef[k]) {
            jpeg_message("malloc decode buffer whole_image[%d] fail\n", k);
            prog_release(ctx);
            return -115;
        }
        ctx->coefBw[k] = bw;
        ctx->coefBh[k] = bh;
    }
    bool first = true;
    for (int n = 0;; ++n) {
        int rows = 0, cols = 0, k0 = 0;
        int r = read_scan_markers(ctx, pos, end, first, rows, cols, k0);
        first = false;
        if (r != 0) {
            if (r == 1) prog_output(ctx);
            prog_release(ctx);
            return r;
        }
        ctx->eobrun = 0;
        const uint8_t* scanStart = pos;
        size_t avail = size_t(end - pos);
        if (ctx->arith) {
            arith_start_pass(ctx);
            reader_set(ctx->br, pos, long(avail));
        } else {
            if (!ensure_work(ctx, avail)) {
                jpeg_message("%s:%d: malloc ChannelContext buffer fail\n", "src\\jpegdec\\jpegdec", 3168);
                prog_release(ctx);
                return -115;
            }
            size_t o = unescape_progressive(pos, avail, ctx->work);
            std::memset(ctx->work + o, 0, 8);
            reader_set(ctx->br, ctx->work, long(o));
            ctx->br.padded = o + 8;
        }
        int rc = ctx->ss == 0 ? prog_dc_scan(ctx, rows, cols, k0) : prog_ac_scan(ctx, rows, cols);
        if (rc < 0) {
            jpeg_message("error scan %d \n", n);
            prog_release(ctx);
            return rc == -111 || rc == -112 ? rc : -114;
        }
        size_t used = bytes_read(ctx->br);
        if (ctx->arith) pos = scanStart + std::min(used, avail);
        else pos = scanStart + raw_offset(scanStart, avail, used);
    }
}

// Unescapes sequential Huffman scan data: every byte behind a 0xFF is left out.
size_t unescape_sequential(const uint8_t* src, size_t len, uint8_t* dst)
{
    size_t o = 0;
    bool prevFF = false;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = src[i];
        if (!prevFF) dst[o++] = b;
        prevFF = b == 0xFF;
    }
    return o;
}

int marker_loop(Ctx* ctx, const uint8_t* data, long length)
{
    if (!data || length <= 0) {
        jpeg_message("No JPEG data found in image\n");
        return -100;
    }
    const uint8_t* end = data + (length > 0 ? length : 0);
    const uint8_t* start = end;
    for (const uint8_t* p = data; p + 1 < end; ++p)
        if (p[0] == 0xFF && p[1] == 0xD8) {
            start = p;
            break;
        }
    if (start < end) reset_conditioning(ctx);
    ctx->restartInterval = ctx->restartCount = 0;
    const uint8_t* pos = start < end ? start + 2 : end;
    bool finish = false;
    while (pos < end && !finish) {
        int marker;
        if (ctx->pendingMarker) {
            marker = ctx->pendingMarker;
            ctx->pendingMarker = 0;
        } else {
            const uint8_t* p = pos;
            while (p + 1 < end && !(p[0] == 0xFF && p[1] >= 0xC0 && p[1] != 0xFF)) ++p;
            if (p + 1 >= end) {
                jpeg_message("invalid header marker.\n");
                return -101;
            }
            marker = p[1];
            pos = p + 2;
        }
        const size_t avail = size_t(end - pos);
        const bool seqHuffmanScan = marker == 0xDA && ctx->sofSeen && !ctx->progressive && !ctx->arith;
        if (seqHuffmanScan) {
            if (!ensure_work(ctx, avail)) {
                jpeg_message("%s:%d: malloc ChannelContext buffer fail\n", "src\\jpegdec\\jpegdec", 3168);
                return -115;
            }
            size_t o = unescape_sequential(pos, avail, ctx->work);
            std::memset(ctx->work + o, 0, 8);
            reader_set(ctx->br, ctx->work, long(o));
            ctx->br.padded = o + 8;
        } else {
            reader_set(ctx->br, pos, long(avail));
        }
        int rc = 0;
        if (marker >= 0xE0 && marker <= 0xEF && marker != 0xEE) {
            int L = int(get_bits(ctx->br, 16));
            ctx->br.index = size_t(std::max(L, 2)) * 8;
        } else if (marker == 0xFE) {
            read_com(ctx);
        }
        switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC9:
        case 0xCA:
            if (marker == 0xC2 || marker == 0xCA) ctx->progressive = true;
            if (marker == 0xC9 || marker == 0xCA) ctx->arith = true;
            rc = read_sof(ctx);
            if (rc < 0) return rc;
            break;
        case 0xC3: jpeg_message("mjpeg: unsupported coding type (SOF3)\nSOF3: lossless, huffman\n"); return -3;
        case 0xC4:
            rc = read_dht(ctx);
            if (rc < 0) {
                jpeg_message("huffman table decode error\n");
                return rc;
            }
            break;
        case 0xC5: jpeg_message("mjpeg: unsupported coding type (SOF5)\nSOF5: differential sequential, huffman\n"); return -5;
        case 0xC6: jpeg_message("mjpeg: unsupported coding type (SOF6)\nSOF6: differential progressive, huffman\n"); return -6;
        case 0xC7: jpeg_message("mjpeg: unsupported coding type (SOF7)\nSOF7: differential lossless, huffman\n"); return -7;
        case 0xC8: jpeg_message("mjpeg: unsupported coding type (Reserved for JPEG extensions)\n"); return -1;
        case 0xCB: jpeg_message("mjpeg: unsupported coding type (SOF11)\nSOF11: lossless, arithmetic\n"); return -11;
        case 0xCC: read_dac(ctx); break;
        case 0xCD: jpeg_message("mjpeg: unsupported coding type (SOF13)\nSOF13: differential sequential, arithmetic\n"); return -13;
        case 0xCE: jpeg_message("mjpeg: unsupported coding type (SOF14)\nSOF14: differential progressive, arithmetic\n"); return -14;
        case 0xCF: jpeg_message("mjpeg: unsupported coding type (SOF15)\nSOF15: differential lossless, arithmetic\n"); return -15;
        case 0xD9:
            if (!ctx->avid && !ctx->restartInterval && ctx->sofSeen) finish = true;
            break;
        case 0xDA:
            if (!ctx->sofSeen) break;
            if (ctx->progressive) {
                rc = decode_progressive(ctx, pos, end);
                if (rc < 0) return rc;
                // The picture is complete once its driver met EOI.
                return int(pos - start);
            }
            rc = read_sos_header(ctx, true);
            if (rc < 0) return rc;
            ctx->pendingMarker = 0;
            for (int i = 0; i < ctx->ns; ++i) ctx->dcPred[i] = ctx->arith ? 0 : 1024;
            if (ctx->arith) arith_start_pass(ctx);
            if (decode_scan_sequential(ctx) < 0) return -114;
            if (ctx->avid || ctx->restartInterval) finish = true;
            break;
        case 0xDB:
            rc = read_dqt(ctx);
            if (rc < 0) return rc;
            break;
        case 0xDD: {
            int L = int(get_bits(ctx->br, 16));
            if (L == 4) {
                ctx->restartInterval = int(get_bits(ctx->br, 16));
                ctx->restartCount = 0;
            }
            break;
        }
        case 0xEE: read_app14(ctx); break;
        case 0xF7:
        case 0xF8: jpeg_message("mjpeg: unsupported coding type (JPEG extension)\n"); return -1;
        default: break;
        }
        pos += std::min<size_t>(bytes_read(ctx->br), avail);
    }
    if (!ctx->sofSeen) {
        jpeg_message("No JPEG data found in image\n");
        return -100;
    }
    return int(pos - start);
}

} // namespace

extern "C" {

void MJPEG_Init(void*) {}

void* MJPEG_Open(const MJPEG_OpenParam* param)
{
    ChannelContext* ctx = new (std::nothrow) ChannelContext();
    if (!ctx) {
        jpeg_message("not enough memory\n");
        return nullptr;
    }
    std::memset(ctx->block, 0, sizeof ctx->block);
    std::memset(ctx->qt, 0, sizeof ctx->qt);
    std::memset(ctx->plane, 0, sizeof ctx->plane);
    std::memset(ctx->stride, 0, sizeof ctx->stride);
    std::memset(ctx->coef, 0, sizeof ctx->coef);
    std::memset(ctx->coefBw, 0, sizeof ctx->coefBw);
    std::memset(ctx->coefBh, 0, sizeof ctx->coefBh);
    std::memset(ctx->dcStats, 0, sizeof ctx->dcStats);
    std::memset(ctx->acStats, 0, sizeof ctx->acStats);
    for (int i = 0; i < 4; ++i)
        ctx->compId[i] = ctx->compH[i] = ctx->compV[i] = ctx->compTq[i] = ctx->scanComp[i] = ctx->scanDc[i] =
            ctx->scanAc[i] = ctx->dcPred[i] = ctx->dcContext[i] = 0;
    reset_conditioning(ctx);
    if (param && param->width > 0 && param->height > 0)
        ctx->openCapacity = align_up(param->width, 16) * align_up(param->height, 16);
    return ctx;
}

int MJPEG_Decode(void* handle, const MJPEG_InputData* in, MJPEG_OutputFrame* out)
{
    ChannelContext* ctx = static_cast<ChannelContext*>(handle);
    const MJPEG_Picture* pic = static_cast<const MJPEG_Picture*>(in->picture);
    for (int i = 0; i < 3; ++i) out->plane[i] = pic->plane[i];
    out->index = pic->index;
    for (int i = 0; i < 3; ++i) ctx->plane[i] = pic->plane[i];
    ctx->plane[3] = nullptr;
    ctx->force420 = in->force420;
    ctx->sofSeen = false;
    ctx->pendingMarker = 0;
    ctx->progressive = false;
    ctx->arith = false;
    ctx->lumaCapacity = std::max<int64_t>(ctx->openCapacity, in->spare[0] > 0 ? in->spare[0] : 0);
    ctx->chromaCapacity = in->spare[1] > 0 ? in->spare[1] : ctx->lumaCapacity / 4;
    int r = marker_loop(ctx, in->data, in->length);
    if (r > 0) {
        out->width = ctx->width;
        out->height = ctx->height;
        out->chroma_width[0] = out->chroma_width[1] = ctx->width >> 1;
        out->chroma_height[0] = out->chroma_height[1] = ctx->height >> 1;
    } else {
        out->width = out->height = 0;
        out->chroma_width[0] = out->chroma_width[1] = out->chroma_height[0] = out->chroma_height[1] = 0;
    }
    for (int i = 0; i < 3; ++i) out->stride[i] = ctx->stride[i];
    return r;
}

void MJPEG_Close(void* handle)
{
    ChannelContext* ctx = static_cast<ChannelContext*>(handle);
    if (!ctx) return;
    std::free(ctx->work);
    for (auto& cls : ctx->huff)
        for (auto& t : cls) free_table(t);
    prog_release(ctx);
    delete ctx;
}

void MJPEG_SetBlockHook(void* handle, MJPEG_BlockHook hook, void* user)
{
    ChannelContext* ctx = static_cast<ChannelContext*>(handle);
    ctx->hook = hook;
    ctx->hookUser = user;
}

void MJPEG_Idct(int16_t block[64]) { idct(block); }

void MJPEG_IdctPortable(int16_t block[64]) { idct_c(block); }

} // extern "C"
