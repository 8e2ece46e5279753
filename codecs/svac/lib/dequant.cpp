// Dequantisation of run/level pairs along the frame or field scan, portable version.
//
// The pairs arrive highest frequency first; they are applied from the last entry (the
// lowest frequency) backwards, each advancing the scan position, which wraps inside the
// block so that no advance can leave it. Each level is scaled by the factor of its
// position's scale class and the quantiser's row, then shifted left by qp / 7, in
// 32-bit two's complement (computed unsigned, so large values wrap instead of
// overflowing a signed type).
#include "dsp.h"
#include "dequant.h"
#include "residual8x8.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Raster positions (y N + x) in scan order.
constexpr uint8_t kFrame4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kField4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr uint8_t kFrame8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// Entry 32 is position 5 (row 0, column 5): the only position the rest of the scan
// does not visit.
constexpr uint8_t kField8x8[64] = {
    0,  8,  16, 1,  24, 32, 9,  17, 40, 48, 25, 2,  10, 56, 33, 18,
    3,  41, 49, 26, 11, 19, 4,  57, 34, 12, 42, 27, 20, 50, 35, 28,
    5,  13, 58, 43, 36, 21, 6,  29, 51, 44, 14, 22, 37, 59, 52, 30,
    45, 60, 38, 53, 46, 61, 54, 7,  62, 15, 23, 31, 39, 47, 55, 63,
};

constexpr uint8_t kFactor4x4[7][16] = {
    {16, 16, 16, 16, 16, 17, 16, 17, 16, 16, 16, 16, 16, 17, 16, 17},
    {18, 18, 18, 18, 18, 19, 18, 19, 18, 18, 18, 18, 18, 19, 18, 19},
    {20, 21, 20, 21, 21, 22, 21, 22, 20, 21, 20, 21, 21, 22, 21, 22},
    {22, 23, 22, 23, 23, 24, 23, 24, 22, 23, 22, 23, 23, 24, 23, 24},
    {26, 27, 26, 27, 27, 28, 27, 28, 26, 27, 26, 27, 27, 28, 27, 28},
    {28, 29, 28, 29, 29, 30, 29, 30, 28, 29, 28, 29, 29, 30, 29, 30},
    {30, 31, 30, 31, 31, 33, 31, 33, 30, 31, 30, 31, 31, 33, 31, 33},
};

constexpr uint8_t kFactor8x8[7][16] = {
    {32, 30, 33, 30, 30, 28, 31, 28, 33, 31, 35, 31, 30, 28, 31, 28},
    {36, 33, 37, 33, 33, 31, 35, 31, 37, 35, 39, 35, 33, 31, 35, 31},
    {40, 37, 42, 37, 37, 35, 39, 35, 42, 39, 44, 39, 37, 35, 39, 35},
    {44, 41, 46, 41, 41, 39, 43, 39, 46, 43, 48, 43, 41, 39, 43, 39},
    {52, 49, 54, 49, 49, 46, 51, 46, 54, 51, 57, 51, 49, 46, 51, 46},
    {56, 52, 58, 52, 52, 49, 55, 49, 58, 55, 61, 55, 52, 49, 55, 49},
    {60, 56, 63, 56, 56, 53, 59, 53, 63, 59, 66, 59, 56, 53, 59, 53},
};

// Scan order entry: buffer index (x N + y) and scale class.
struct ScanEntry {
    uint8_t buffer_index;
    uint8_t scale_class;
};

template <int N>
constexpr std::array<ScanEntry, N * N> make_scan(const uint8_t (&raster)[N * N])
{
    std::array<ScanEntry, N * N> out{};
    for (int i = 0; i < N * N; ++i) {
        const int y = raster[i] / N;
        const int x = raster[i] % N;
        out[i].buffer_index = static_cast<uint8_t>(x * N + y);
        out[i].scale_class = static_cast<uint8_t>(N == 4 ? y * 4 + x : (y % 4) * 4 + (x % 4));
    }
    return out;
}

constexpr std::array<ScanEntry, 16> kScan4x4[2] = {make_scan<4>(kFrame4x4), make_scan<4>(kField4x4)};
constexpr std::array<ScanEntry, 64> kScan8x8[2] = {make_scan<8>(kFrame8x8), make_scan<8>(kField8x8)};

// The buffer index u 8 + v with v's lanes in the order 0 2 1 3 4 6 5 7 (1 and 2, 5 and
// 6 swapped: the lane order of the 16-bit transform).
constexpr SVAC_DequantSteps make_steps8x8()
{
    SVAC_DequantSteps out{};
    for (int s = 0; s < 2; ++s)
        for (int q = 0; q < 7; ++q)
            for (int p = 0; p < 64; ++p) {
                const ScanEntry e = kScan8x8[s][size_t(p)];
                const uint32_t v = e.buffer_index & 7u;
                const uint32_t lane = (v & 4u) | ((v & 1u) << 1) | ((v >> 1) & 1u);
                out.step[s][q][p] =
                    ((e.buffer_index & ~7u) | lane) | (uint32_t(kFactor8x8[q][e.scale_class]) << 8);
            }
    return out;
}

constexpr SVAC_DequantKept make_kept8x8()
{
    SVAC_DequantKept out{};
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 64; ++p) {
            const ScanEntry e = kScan8x8[s][size_t(p)];
            const uint32_t v = e.buffer_index & 7u;
            const uint32_t idx = (e.buffer_index & ~7u) | (v & 4u) | ((v & 1u) << 1) | ((v >> 1) & 1u);
            out.index[s][p] = uint8_t(idx);
            out.sparse[s].row[p] = uint8_t((idx & 7u) * 16u);
            out.sparse[s].col[p] = uint8_t((idx >> 3) * 16u);
            if (v >= 4)
                out.sparse[s].high_v |= uint64_t(1) << p;
        }
    // The 8-point butterfly of the transform's first pass on a unit value at u.
    for (int u = 0; u < 8; ++u) {
        int x[8] = {};
        x[u] = 1;
        const int e0 = 8 * x[0] + 8 * x[4], e1 = 8 * x[0] - 8 * x[4];
        const int e2 = 10 * x[2] + 4 * x[6], e3 = 4 * x[2] - 10 * x[6];
        const int E[4] = {e0 + e2, e1 + e3, e1 - e3, e0 - e2};
        const int O[4] = {12 * x[1] + 10 * x[3] + 6 * x[5] + 3 * x[7], 10 * x[1] - 3 * x[3] - 12 * x[5] - 6 * x[7],
                          6 * x[1] - 12 * x[3] + 3 * x[5] + 10 * x[7], 3 * x[1] - 6 * x[3] + 10 * x[5] - 12 * x[7]};
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 4; ++i) {
                out.sparse[s].weights[u][i] = int16_t(E[i] + O[i]);
                out.sparse[s].weights[u][7 - i] = int16_t(E[i] - O[i]);
            }
    }
    for (int qp = 0; qp < SVAC_DEQUANT_KEPT_QPS; ++qp)
        out.qp[qp] = svac_dequant_kept_quantiser(qp / 7, qp % 7);
    for (int row = 0; row < SVAC_DEQUANT_KEPT_ROWS; ++row)
        for (int s = 0; s < 2; ++s)
            for (int p = 0; p < 64; ++p)
                out.scale[row][s][p] = int32_t(kFactor8x8[row % 7][kScan8x8[s][size_t(p)].scale_class]) << (row / 7);
    return out;
}

template <int N>
void dequant(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count, int32_t scan,
             const std::array<ScanEntry, N * N>* scans, const uint8_t (*factors)[16])
{
    std::memset(coeffs, 0, sizeof(int32_t) * N * N);
    if (qp < 0)
        qp = 0;
    const uint32_t shift = static_cast<uint32_t>(qp / 7);
    const uint8_t* factor = factors[qp % 7];
    const ScanEntry* order = scans[scan ? 1 : 0].data();
    constexpr uint32_t kMask = N * N - 1;
    uint32_t p = kMask; // -1 within the block
    for (int32_t k = count - 1; k >= 0; --k) {
        p = (p + static_cast<uint32_t>(pairs[2 * k])) & kMask;
        const ScanEntry e = order[p];
        const uint32_t scaled = static_cast<uint32_t>(pairs[2 * k + 1] * factor[e.scale_class]);
        coeffs[e.buffer_index] = static_cast<int32_t>(shift < 32 ? scaled << shift : 0u);
    }
}

// For quantisers below kDequant4x4Qps, the 4x4 factors by quantiser, scan and scan
// position, shifted left by qp / 7 (in 32 bits: (level x f) << s and level x (f << s)
// wrap alike), and the buffer indices by scan and scan position.
constexpr int kDequant4x4Qps = 80;
struct Dequant4x4Table {
    uint8_t index[2][16];
    uint32_t scale[kDequant4x4Qps][2][16];
};

constexpr Dequant4x4Table make_dequant4x4()
{
    Dequant4x4Table out{};
    for (int s = 0; s < 2; ++s)
        for (int p = 0; p < 16; ++p)
            out.index[s][p] = kScan4x4[s][size_t(p)].buffer_index;
    for (int qp = 0; qp < kDequant4x4Qps; ++qp)
        for (int s = 0; s < 2; ++s)
            for (int p = 0; p < 16; ++p)
                out.scale[qp][s][p] = uint32_t(kFactor4x4[qp % 7][kScan4x4[s][size_t(p)].scale_class]) << (qp / 7);
    return out;
}

alignas(64) constexpr Dequant4x4Table kDequant4x4 = make_dequant4x4();

void dequant4x4(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count, int32_t scan)
{
    if (__builtin_expect(uint32_t(qp) >= uint32_t(kDequant4x4Qps), 0)) {
        dequant<4>(pairs, coeffs, qp, count, scan, kScan4x4, kFactor4x4);
        return;
    }
    std::memset(coeffs, 0, sizeof(int32_t) * 16);
    const uint8_t* index = kDequant4x4.index[scan ? 1 : 0];
    const uint32_t* scale = kDequant4x4.scale[qp][scan ? 1 : 0];
    // Both rows as plain pointers: left as offsets from one base, the loop would add them
    // up for every coefficient.
    __asm__("" : "+r"(index), "+r"(scale));
    size_t p = 15; // word-sized: no widening on the way to an address
    for (int32_t k = count - 1; k >= 0; --k) {
        // Advance and level by two 2-byte loads: each forwards from the reader's store of
        // its half (the arithmetic reader writes the halves apart), where one 4-byte load
        // over two 2-byte stores waits for both to reach the cache.
        p = (p + uint16_t(pairs[2 * k])) & 15u;
        coeffs[index[p]] = int32_t(uint32_t(int32_t(pairs[2 * k + 1])) * scale[p]);
    }
}

void dequant8x8(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count, int32_t scan)
{
    dequant<8>(pairs, coeffs, qp, count, scan, kScan8x8, kFactor8x8);
}

} // namespace

const svac_dequant_fn svac_dequant8x8_portable = dequant8x8;

alignas(64) const SVAC_DequantSteps svac_dequant8x8_steps = make_steps8x8();

alignas(64) const SVAC_DequantKept svac_dequant8x8_kept = make_kept8x8();

uint32_t svac_dequant8x8_coded(const int16_t* pairs, int32_t* coeffs, int32_t qp, int32_t count, int32_t scan)
{
#if defined(__SSE2__)
    __m128i* c = reinterpret_cast<__m128i*>(coeffs);
    const __m128i z = _mm_setzero_si128();
    c[0] = z, c[1] = z, c[2] = z, c[3] = z, c[4] = z, c[5] = z, c[6] = z, c[7] = z;
    c[8] = z, c[9] = z, c[10] = z, c[11] = z, c[12] = z, c[13] = z, c[14] = z, c[15] = z;
#else
    std::memset(coeffs, 0, sizeof(int32_t) * 64);
#endif
    if (qp < 0)
        qp = 0;
    const uint32_t shift = static_cast<uint32_t>(qp / 7);
    if (shift >= 32)
        count = 0; // every level shifts out
    const uint8_t* factor = kFactor8x8[qp % 7];
    const ScanEntry* order = kScan8x8[scan ? 1 : 0].data();
    uint32_t p = 63;
    uint32_t touched = 0;
    for (int32_t k = count - 1; k >= 0; --k) {
        p = (p + static_cast<uint32_t>(pairs[2 * k])) & 63u;
        const ScanEntry e = order[p];
        const uint32_t scaled = static_cast<uint32_t>(pairs[2 * k + 1] * factor[e.scale_class]);
        coeffs[e.buffer_index] = static_cast<int32_t>(scaled << shift);
        touched |= e.buffer_index;
    }
    return touched;
}

bool svac_dequant8x8_coded_s16(const int16_t* pairs, int16_t* coeffs, int32_t qp, int32_t count, int32_t scan,
                               uint32_t* touched_out)
{
#if defined(__SSE2__)
    __m128i* c = reinterpret_cast<__m128i*>(coeffs);
    const __m128i z = _mm_setzero_si128();
    c[0] = z, c[1] = z, c[2] = z, c[3] = z, c[4] = z, c[5] = z, c[6] = z, c[7] = z;
#else
    std::memset(coeffs, 0, sizeof(int16_t) * 64);
#endif
    if (qp < 0)
        qp = 0;
    const uint32_t shift = static_cast<uint32_t>(qp / 7);
    if (shift >= 32)
        count = 0; // every level shifts out
    const uint8_t* factor = kFactor8x8[qp % 7];
    const ScanEntry* order = kScan8x8[scan ? 1 : 0].data();
    uint32_t p = 63;
    uint32_t touched = 0;
    uint32_t range = 0; // every value + 0x8000 gathered: within 16 bits while all fit
    for (int32_t k = count - 1; k >= 0; --k) {
        p = (p + static_cast<uint32_t>(pairs[2 * k])) & 63u;
        const ScanEntry e = order[p];
        const uint32_t scaled = static_cast<uint32_t>(pairs[2 * k + 1] * factor[e.scale_class]) << shift;
        coeffs[e.buffer_index] = static_cast<int16_t>(static_cast<uint16_t>(scaled));
        range |= scaled + 0x8000u;
        touched |= e.buffer_index;
    }
    *touched_out = touched;
    return range <= 0xFFFFu;
}

const uint8_t* svac_scan_raster(int n, int scan)
{
    if (n == 4)
        return scan ? kField4x4 : kFrame4x4;
    if (n == 8)
        return scan ? kField8x8 : kFrame8x8;
    return nullptr;
}

void svac_dequant_init(SVAC_Dsp* dsp, uint32_t cpu_flags)
{
    dsp->dequant8x8 = dequant8x8;
    dsp->dequant4x4 = dequant4x4;
    svac_dequant_init_ssse3(dsp, cpu_flags);
}
