// Band tables, rates and the tables worked out once at first use.
#include "AacTables.h"

#include <cmath>
#include <initializer_list>

namespace aac {

// Holds the constants selected by sampling rate and computes the larger tables on demand. The
// twelve-entry arrays share one index order, that of kSampleRates, so a change of order must be
// made in all of them. The first call of Derived runs Make, which fills one DerivedTables from the
// formulas and Huffman books here, and later calls return that same object. Inside Make the order
// matters in one place: the pass twiddles are copied out of fftTwiddle, which must be filled
// before them.
const int kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                              24000, 22050, 16000, 12000, 11025, 8000};
const uint8_t kPredictionLimit[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};
const uint8_t kTnsMaxBandsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
const uint8_t kTnsMaxBandsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
// TnsFilter takes this row and the next in place of the two above when the profile is 2.
const uint8_t kTnsMaxBandsLongSsr[12] = {28, 28, 27, 26, 26, 26, 29, 29, 23, 23, 23, 19};
const uint8_t kTnsMaxBandsShortSsr[12] = {7, 7, 7, 6, 6, 6, 7, 7, 8, 8, 8, 7};
// The largest entry is about 1.68, below the limit of 2.0 that a signed Q30 value can hold.
const int32_t kPow2Q30[4] = {0x40000000, 0x4C1BF829, 0x5A82799A, 0x6BA27E65};

namespace {

// Band b covers lines offsets[b] to offsets[b + 1] - 1, so the closing 1024 is an end mark and not
// a band of its own.
const uint16_t kLong96[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64,
    72, 80, 88, 96, 108, 120, 132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448, 512,
    576, 640, 704, 768, 832, 896, 960, 1024};
const uint16_t kLong64[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64,
    72, 80, 88, 100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384, 424, 464,
    504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const uint16_t kLong48[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80,
    88, 96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
    480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
// Same edges as kLong48 up to 928, but the last 96 lines form three bands of 32 instead of one.
const uint16_t kLong32[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80,
    88, 96, 108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
    480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992,
    1024};
const uint16_t kLong24[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 52, 60, 68, 76,
    84, 92, 100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284, 308, 336,
    364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const uint16_t kLong16[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 100, 112, 124,
    136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
    492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const uint16_t kLong8[] = {0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156, 172,
    188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420, 448, 476, 508, 544, 580,
    620, 664, 712, 764, 820, 880, 944, 1024};
const uint16_t kShort96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const uint16_t kShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const uint16_t kShort24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const uint16_t kShort16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const uint16_t kShort8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Needs a real array, since sizeof on a pointer would give a wrong count. The 13 edges of kShort96
// give 12 bands.
#define BAND(t) BandTable{t, int(sizeof(t) / sizeof(t[0])) - 1}
const BandTable kLongTables[12] = {BAND(kLong96), BAND(kLong96), BAND(kLong64), BAND(kLong48),
    BAND(kLong48), BAND(kLong32), BAND(kLong24), BAND(kLong24), BAND(kLong16), BAND(kLong16),
    BAND(kLong16), BAND(kLong8)};
const BandTable kShortTables[12] = {BAND(kShort96), BAND(kShort96), BAND(kShort96),
    BAND(kShort48), BAND(kShort48), BAND(kShort48), BAND(kShort24), BAND(kShort24),
    BAND(kShort16), BAND(kShort16), BAND(kShort16), BAND(kShort8)};
#undef BAND

int32_t Q31(double v)
{
    const double s = std::round(v * 2147483648.0);
    if (s >= 2147483647.0) return 0x7FFFFFFF;
    if (s <= -2147483648.0) return INT32_MIN;
    return int32_t(s);
}

// Power series whose k-th term is the previous one times (x / 2k)^2. The largest argument used
// here is 6 pi, about 18.9, so terms shrink from k = 10 on and are negligible by 59.
double BesselI0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Rising half of a Kaiser-Bessel-derived window of n points.
void Kbd(int32_t* out, int n, double alpha)
{
    const int half = n / 2;
    double total = 0;
    // Room for half + 1 sums, which limits n to 2048.
    double cum[1025];
    for (int k = 0; k <= half; ++k) {
        const double r = 2.0 * k / half - 1.0;
        total += BesselI0(M_PI * alpha * std::sqrt(1.0 - r * r));
        cum[k] = total;
    }
    // Needs the finished total, hence a second loop. The weights are symmetric, so cum[k] +
    // cum[half - 1 - k] equals total and the squares of mirrored window points add up to 1.
    for (int k = 0; k < half; ++k) out[k] = Q31(std::sqrt(cum[k] / total));
}

void Twiddles(int32_t (*t)[2], int n, double phase0, double step)
{
    for (int k = 0; k < n; ++k) {
        const double a = phase0 + step * k;
        t[k][0] = Q31(std::cos(a));
        t[k][1] = Q31(-std::sin(a));
    }
}

// Decodes each possible 8-bit prefix the canonical way, one length at a time. Symbols must stay
// below 4096 to fit above the 4 length bits.
void MakeFast(const HuffBook& b, HuffFast& f)
{
    for (uint32_t look = 0; look < 256; ++look) {
        f.e[look] = 0;
        uint32_t first = 0;
        int index = 0;
        for (int len = 1; len <= 8; ++len) {
            const uint32_t code = look >> (8 - len);
            const uint32_t n = b.count[len];
            // Unsigned: a code below first wraps to a huge value and fails the test too.
            if (code - first < n) {
                f.e[look] = uint16_t((b.symbols[index + int(code - first)] << 4) | len);
                break;
            }
            index += int(n);
            // First code of the next length. With one 1-bit code, first goes from 0 to 2, so 2-bit
            // codes start at binary 10.
            first = (first + n) << 1;
        }
    }
}

DerivedTables* Make()
{
    // The fields start uninitialised, so a field added to the struct must also be filled here.
    auto* t = new DerivedTables;
    for (int f = 0; f < 4; ++f) {
        for (int j = 0; j < 16; ++j) {
            const double v = std::pow(double(j), 4.0 / 3.0) * std::pow(2.0, f / 4.0);
            // The scales keep values within 32 bits: j = 3 with f = 3 gives about 7.3, under the
            // Q28 limit of 8, and j = 15 gives about 62.2, under the Q25 limit of 64.
            t->pow43Small[f][j] = int32_t(std::llround(std::ldexp(v, j < 4 ? 28 : 25)));
        }
    }
    // 63^(4/3) is about 250.7, just under the Q23 limit of 256.
    for (int j = 16; j < 64; ++j) t->pow43Mid[j - 16] = int32_t(std::llround(std::ldexp(std::pow(double(j), 4.0 / 3.0), 23)));
    for (int n = 0; n < 1024; ++n) t->sineLong[n] = Q31(std::sin(M_PI / 2048 * (n + 0.5)));
    for (int n = 0; n < 128; ++n) t->sineShort[n] = Q31(std::sin(M_PI / 256 * (n + 0.5)));
    Kbd(t->kbdLong, 2048, 4);
    Kbd(t->kbdShort, 256, 6);
    for (int res = 0; res < 2; ++res) {
        const int bits = res + 3;
        // Positive and negative codes have different steps: with 3 bits, 3 maps to sin(3 / 3.5 *
        // pi / 2), about 0.975, and -4 to about -0.985, before the negation.
        const double iqfac = ((1 << (bits - 1)) - 0.5) / (M_PI / 2);
        const double iqfacM = ((1 << (bits - 1)) + 0.5) / (M_PI / 2);
        for (int code = 0; code < 16; ++code) {
            // Low `bits` bits, sign-extended.
            int c = code & ((1 << bits) - 1);
            // With 3 bits, code 5 has its top bit set and becomes 5 - 8 = -3.
            if (c & (1 << (bits - 1))) c -= 1 << bits;
            t->tnsCoef[res][code] = Q31(-std::sin(c / (c >= 0 ? iqfac : iqfacM)));
        }
    }
    Twiddles(t->fftTwiddle, 384, 0, 2 * M_PI / 512);
    for (int i = 0; i < 512; ++i) {
        int r = 0;
        for (int b = 0; b < 9; ++b) r |= (i >> b & 1) << (8 - b);
        t->bitRev512[i] = uint16_t(r);
        // For i below 64 the low 3 bits of the 9-bit reversal are zero, so dropping them leaves
        // the 6-bit one: 1 gives 256, then 32.
        if (i < 64) t->bitRev64[i] = uint16_t(r >> 3);
    }
    Twiddles(t->preLong, 512, M_PI * 0.25 / 1024, M_PI / 1024);
    Twiddles(t->postLong, 512, 0, M_PI / 1024);
    Twiddles(t->preShort, 64, M_PI * 0.25 / 128, M_PI / 128);
    Twiddles(t->postShort, 64, 0, M_PI / 128);
    // These lengths must match the offsets in TwPassStart, each pass taking 3 * len entries.
    for (int len : {4, 8, 16, 32, 128}) {
        int32_t (*p)[2] = t->twPass + TwPassStart(len);
        // Converts a turn of 4 * len points to the 512-point table: for len = 4, k = 1 reads entry
        // 32, a sixteenth of a turn. The highest index read is 3 * 127 = 381, within the 384
        // entries.
        const int step = 128 / len;
        for (int k = 0; k < len; ++k)
            for (int r = 1; r <= 3; ++r) {
                p[3 * k + r - 1][0] = t->fftTwiddle[r * k * step][0];
                p[3 * k + r - 1][1] = t->fftTwiddle[r * k * step][1];
            }
    }
    MakeFast(kSfBook, t->huffFast[0]);
    for (int i = 1; i < 12; ++i) MakeFast(kSpecBooks[i], t->huffFast[i]);
    return t;
}

}  // namespace

// No range check here or in ShortBands: rateIndex must be 0 to 11.
const BandTable& LongBands(int rateIndex) { return kLongTables[rateIndex]; }
const BandTable& ShortBands(int rateIndex) { return kShortTables[rateIndex]; }

const DerivedTables& Derived()
{
    // The object is never freed, so references to it stay valid until the program ends.
    static const DerivedTables* t = Make();
    return *t;
}

}  // namespace aac
