// Constant tables of the AAC decoding core: Huffman codebooks, band edges, windows and
// the power tables of dequantisation and TNS, shared by every decoder.
#pragma once

#include <cstdint>

namespace aac {

// Canonical Huffman codebook: count[len] codewords of each length (index 0 unused) and
// the symbols in codeword order.
struct HuffBook {
    const uint16_t* count;
    const uint16_t* symbols;
    int maxLen;
};

extern const HuffBook kSfBook;
extern const HuffBook kSpecBooks[12];  // 1..11

// First-level lookup of a codebook by its next 8 bits: (symbol << 4) | length when a
// codeword of at most 8 bits starts there, 0 when the codeword is longer.
struct HuffFast {
    uint16_t e[256];
};

extern const int kSampleRates[12];
extern const uint8_t kPredictionLimit[12];

// Band edges by sampling_frequency_index: long windows (1024) and short windows (128).
struct BandTable {
    const uint16_t* offsets;  // count + 1 entries
    int count;
};
const BandTable& LongBands(int rateIndex);
const BandTable& ShortBands(int rateIndex);

// TNS limits by rate index.
extern const uint8_t kTnsMaxBandsLong[12];
extern const uint8_t kTnsMaxBandsShort[12];
extern const uint8_t kTnsMaxBandsLongSsr[12];
extern const uint8_t kTnsMaxBandsShortSsr[12];

// 2^(i/4) in Q30.
extern const int32_t kPow2Q30[4];

// Tables made once at first use (thread-safe static initialisation).
struct DerivedTables {
    int32_t pow43Small[4][16];     // j^(4/3) * 2^(f/4): Q28 for j < 4, Q25 for j = 4..15
    int32_t pow43Mid[48];          // j^(4/3) for j = 16..63, Q23
    int32_t sineLong[1024];        // rising halves, Q31
    int32_t kbdLong[1024];
    int32_t sineShort[128];
    int32_t kbdShort[128];
    int32_t tnsCoef[2][16];        // reflection coefficients for 3- and 4-bit codes, negated, Q31
    int32_t fftTwiddle[384][2];    // cos, -sin of 2 pi k / 512, Q31
    // Radix-4 pass twiddles in the order a pass reads them: for a pass combining four DFTs
    // of L points, at twPass + twPassStart(L), for k < L the turns by k, 2k and 3k of 4L.
    int32_t twPass[3 * (4 + 8 + 16 + 32 + 128)][2];
    uint16_t bitRev512[512];       // bit reversal of 9 and 6 bits
    uint16_t bitRev64[64];
    HuffFast huffFast[12];         // 0 the scale-factor book, 1..11 the spectral books
    int32_t preLong[512][2];       // DCT-IV pre- and post-twiddles, Q31
    int32_t postLong[512][2];
    int32_t preShort[64][2];
    int32_t postShort[64][2];
};
const DerivedTables& Derived();

// Where a radix-4 pass's twiddles start in DerivedTables::twPass.
inline int TwPassStart(int len)
{
    return len == 4 ? 0 : len == 8 ? 12 : len == 16 ? 36 : len == 32 ? 84 : 180;
}

}  // namespace aac
