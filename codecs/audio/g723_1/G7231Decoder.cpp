/*
 * Decodes one G.723.1 frame at a time into PCM. DecodeFrame is the driver: Unpack turns the bits
 * into indices, then the excitation is rebuilt from codebooks, extrapolated from history after an
 * erasure, or synthesized as comfort noise. Spectral values are interpolated into four LPC sets
 * that drive the synthesis filter and then FormantPostFilter. The excitation, synthesis and
 * post-filter stages work inside audio_, so their order matters. Past excitation, past LSPs,
 * filter memories, gains and random seeds carry over between calls, so one decoder must see the
 * frames of one stream in order.
 */
#include "G7231Decoder.h"

#include "G7231Tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace g7231 {
namespace {

constexpr int16_t kDcLsp[kOrder] = {0x0C3B, 0x1271, 0x1E0A, 0x2A36, 0x3630,
                                    0x406F, 0x4D28, 0x56F4, 0x638C, 0x6C46};
constexpr int16_t kFixedGain[24] = {1,   2,   3,   4,   6,    9,    13,   18,   26,   38,   55,   80,
                                    115, 166, 240, 348, 502, 726, 1050, 1517, 2193, 3170, 4582, 6623};
// Pulses per subframe at rate 0. GenerateNoise uses the same counts, which is where its 6 + 5 = 11
// pulses per subframe pair come from.
constexpr int kPulses[kSubframes] = {6, 5, 6, 5};
// Number of ways to place the pulses on 30 grid slots: C(30,6) = 593775 and C(30,5) = 142506. A
// position code at or above this has no pulse pattern.
constexpr int32_t kMaxPos[kSubframes] = {593775, 142506, 593775, 142506};
// Q15 weights indexed by curRate_: 0.1875 and 0.25.
constexpr int16_t kPpfGainWeight[2] = {0x1800, 0x2000};
// 0.65^i and 0.75^i in Q15: the zero and pole weights of the formant post-filter.
constexpr int16_t kPostZero[kOrder] = {21299, 13844, 8999, 5849, 3802, 2471, 1606, 1044, 679, 441};
constexpr int16_t kPostPole[kOrder] = {24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2460, 1845};
// Stored in the transmitted form, which is one above the real offset, so these mean 0, -1, 0 and
// +2 samples.
constexpr int kCngAcbLag[kSubframes] = {1, 0, 1, 3};
constexpr int kCngSeed = 12345;

int16_t Clip16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
int32_t Clip32(int64_t v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}
// Two's complement wrap to 32 bits, as the fixed-point sums of the filters behave.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int32_t SatAdd(int32_t a, int32_t b) { return Clip32(int64_t(a) + b); }
// Computes a + 2b with saturation at both the doubling and the sum, so it can differ from clipping
// the exact result once.
int32_t SatDAdd(int32_t a, int32_t b) { return SatAdd(a, SatAdd(b, b)); }
// Floor of the base-2 logarithm; both 0 and 1 give 0.
int Log2(uint32_t v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}
// 30 - floor(log2(v)): the left shift that brings v just under 2^31.
int NormBits(int32_t v) { return 30 - Log2(static_cast<uint32_t>(v)); }
// The double estimate can be slightly off for large 64-bit inputs, so the loops step it to the
// exact integer floor.
uint32_t ISqrt(uint64_t v)
{
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return static_cast<uint32_t>(r);
}
// sqrt(v / 2) with the low bit cleared.
int16_t SquareRoot(uint32_t v) { return static_cast<int16_t>((ISqrt(uint64_t(v) << 1) >> 1) & ~1u); }
// 2 * a * b / 2^16 of a 32-bit and a 16-bit value, as the LSP polynomials use it.
int64_t Mull2(int32_t a, int16_t b) { return (int64_t(a >> 16) * b * 2) + ((int64_t(a & 0xffff) * b) >> 15); }

// Binomial table for unranking pulse positions in FixedCodebook. v[j][i] counts the patterns that
// have pulse j at slot i and the remaining 5 - j pulses somewhere after it; v[0][0] = C(29,5) =
// 118755.
struct Combinatorial {
    int32_t v[6][30];
    Combinatorial()
    {
        // v[j][i] = C(29 - i, 5 - j)
        for (int j = 0; j < 6; ++j) {
            for (int i = 0; i < 30; ++i) {
                const int n = 29 - i, k = 5 - j;
                int64_t c = 1;
                if (k > n) {
                    c = 0;
                } else {
                    // The division is exact at each step, because c then equals C(n - k + t, t).
                    for (int t = 1; t <= k; ++t) c = c * (n - k + t) / t;
                }
                v[j][i] = static_cast<int32_t>(c);
            }
        }
    }
};
const Combinatorial kComb;

// Reads fields least significant bit first, continuing across bytes. With a first byte of 0x06,
// Get(2) gives 2 and a following Get(3) gives 1. It does not know the buffer length, so the caller
// must supply enough bytes.
class BitReader {
public:
    explicit BitReader(const uint8_t* p) : p_(p) {}
    int Get(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i, ++pos_) v |= ((p_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
        return v;
    }

private:
    const uint8_t* p_;
    int pos_ = 0;
};

}  // namespace

G7231Decoder::G7231Decoder()
{
    // Starting from the mean vector makes the prediction term in InverseQuantLsp zero for the
    // first frame.
    std::memcpy(prevLsp, kDcLsp, sizeof prevLsp);
}

// Reads up to 192 bits (24 bytes) at rate 0, 160 bits (20 bytes) at rate 1, 32 bits for a SID
// frame and 2 bits for an untransmitted one. It returns false on an out-of-range lag or gain; by
// then some members are already overwritten, and DecodeFrame replaces curType_ and conceals the
// frame.
bool G7231Decoder::Unpack(const uint8_t* frame)
{
    BitReader br(frame);
    const int info = br.Get(2);
    if (info == 3) {
        curType_ = kUntransmitted;
        return true;
    }
    // The band indices arrive in reverse order, highest band first.
    lspIndex_[2] = static_cast<uint8_t>(br.Get(8));
    lspIndex_[1] = static_cast<uint8_t>(br.Get(8));
    lspIndex_[0] = static_cast<uint8_t>(br.Get(8));
    if (info == 2) {
        curType_ = kSid;
        sub_[0].ampIndex = br.Get(6);
        return true;
    }
    curRate_ = info ? 1 : 0;
    curType_ = kActive;
    int lag = br.Get(7);
    // Seven bits can hold 124 to 127, which are not valid lags, so such a frame counts as bad.
    if (lag > 123) return false;
    pitchLag_[0] = lag + kPitchMin;
    sub_[1].adCbLag = br.Get(2);
    lag = br.Get(7);
    if (lag > 123) return false;
    pitchLag_[1] = lag + kPitchMin;
    sub_[3].adCbLag = br.Get(2);
    // Subframes 0 and 2 carry no lag correction. The users of adCbLag subtract 1, so 1 means no
    // offset.
    sub_[0].adCbLag = 1;
    sub_[2].adCbLag = 1;
    for (int i = 0; i < kSubframes; ++i) {
        // The 12 bits pack two indices as adCbGain * 24 + ampIndex: 1000 gives 41 and 16. With the
        // bound of 170, codes from 4080 up are rejected.
        int gain = br.Get(12);
        int bound = 170;
        sub_[i].diracTrain = 0;
        // At rate 0 with a short lag, the top bit becomes the pulse-train flag and the 11 bits
        // left address an 85-entry gain table. AdaptiveCodebook must pick its table by the same
        // condition.
        if (curRate_ == 0 && pitchLag_[i >> 1] < kSubLen - 2) {
            sub_[i].diracTrain = gain >> 11;
            gain &= 0x7ff;
            bound = 85;
        }
        sub_[i].adCbGain = gain / 24;
        if (sub_[i].adCbGain >= bound) return false;
        sub_[i].ampIndex = gain - sub_[i].adCbGain * 24;
    }
    for (auto& sf : sub_) sf.gridIndex = br.Get(1);
    if (curRate_ == 0) {
        br.Get(1);  // reserved
        // The top parts of the four pulse positions share one mixed-radix number, p0 * 810 + p1 *
        // 90 + p2 * 9 + p3. For example 5000 splits into 6, 1, 5 and 5. The low 16 or 14 bits
        // follow separately.
        int t = br.Get(13);
        const int p0 = t / 810;
        t -= p0 * 810;
        const int p1 = t / 90;
        t -= p1 * 90;
        const int p2 = t / 9;
        const int p3 = t - p2 * 9;
        sub_[0].pulsePos = (p0 << 16) + br.Get(16);
        sub_[1].pulsePos = (p1 << 14) + br.Get(14);
        sub_[2].pulsePos = (p2 << 16) + br.Get(16);
        sub_[3].pulsePos = (p3 << 14) + br.Get(14);
        sub_[0].pulseSign = br.Get(6);
        sub_[1].pulseSign = br.Get(5);
        sub_[2].pulseSign = br.Get(6);
        sub_[3].pulseSign = br.Get(5);
    } else {
        // Four 3-bit pulse positions and four sign bits per subframe.
        for (auto& sf : sub_) sf.pulsePos = br.Get(12);
        for (auto& sf : sub_) sf.pulseSign = br.Get(4);
    }
    return true;
}

// Adds the codebook vector, the mean, and a fraction of the previous frame's deviation from the
// mean. prevLsp must therefore still hold the previous frame here; DecodeFrame updates it later.
void G7231Decoder::InverseQuantLsp(int16_t* lsp, const uint8_t* index, bool bad)
{
    int16_t minDist = 0x100;
    int16_t pred = 0x3000;
    uint8_t idx[3] = {index[0], index[1], index[2]};
    // For a lost frame the received indices are ignored, prediction rises from 0.375 to about 0.72
    // so the spectrum stays near the previous one, and the minimum spacing doubles.
    if (bad) {
        minDist = 0x200;
        pred = 0x5C00;
        idx[0] = idx[1] = idx[2] = 0;
    }
    for (int i = 0; i < 3; ++i) lsp[i] = kLspBand0[idx[0]][i];
    for (int i = 0; i < 3; ++i) lsp[3 + i] = kLspBand1[idx[1]][i];
    for (int i = 0; i < 4; ++i) lsp[6 + i] = kLspBand2[idx[2]][i];
    for (int i = 0; i < kOrder; ++i) {
        const int16_t p = mult_r(sub(prevLsp[i], kDcLsp[i]), pred);
        lsp[i] = add(add(lsp[i], p), kDcLsp[i]);
    }
    bool stable = false;
    for (int pass = 0; pass < kOrder; ++pass) {
        if (lsp[0] < 0x180) lsp[0] = 0x180;
        if (lsp[kOrder - 1] > 0x7e00) lsp[kOrder - 1] = 0x7e00;
        for (int j = 1; j < kOrder; ++j) {
            // A pair that is too close is pushed apart evenly. With minDist 256, values 1000 and
            // 1100 fall short by 156, so each moves by 78 to 922 and 1178.
            int16_t t = sub(add(minDist, lsp[j - 1]), lsp[j]);
            if (t > 0) {
                t = shr(t, 1);
                lsp[j - 1] = sub(lsp[j - 1], t);
                lsp[j] = add(lsp[j], t);
            }
        }
        stable = true;
        // Moving one pair can squeeze its neighbour, so the spacing is checked again after the
        // pass. The slack of 4 accepts small remainders, such as the unit lost when an odd
        // shortfall is halved.
        for (int j = 1; j < kOrder; ++j) {
            if (sub(sub(add(lsp[j - 1], minDist), 4), lsp[j]) > 0) {
                stable = false;
                break;
            }
        }
        if (stable) break;
    }
    // If ten passes did not restore the spacing, the previous frame's vector is reused whole.
    if (!stable) std::memcpy(lsp, prevLsp, kOrder * sizeof *lsp);
}

// Converts one LSP vector to Q13 LPC coefficients in place. The negated cosines from even and odd
// positions each define a polynomial, f1 and f2, whose sum and difference give the coefficients.
void G7231Decoder::LspToLpc(int16_t* lpc)
{
    int32_t f1[kOrder / 2 + 1], f2[kOrder / 2 + 1];
    for (int j = 0; j < kOrder; ++j) {
        // The bits above the low seven pick the table entry and the low seven interpolate towards
        // the next one: 0x0C3B gives index 24 and offset 59.
        const int index = (lpc[j] >> 7) & 0x1ff;
        const int offset = lpc[j] & 0x7f;
        const int32_t t1 = kCosTable[index] * 65536;
        const int32_t t2 = (kCosTable[index + 1] - kCosTable[index]) * (((offset << 8) + 0x80) << 1);
        lpc[j] = static_cast<int16_t>(-(SatDAdd(1 << 15, t1 + t2) >> 16));
    }
    // Each polynomial starts as the product of two factors 1 + 2az + z^2 in Q28. The coefficients
    // are symmetric, so only the first half is kept.
    f1[0] = 1 << 28;
    f1[1] = (lpc[0] + lpc[2]) * (1 << 14);
    f1[2] = lpc[0] * lpc[2] + (2 << 28);
    f2[0] = 1 << 28;
    f2[1] = (lpc[1] + lpc[3]) * (1 << 14);
    f2[2] = lpc[1] * lpc[3] + (2 << 28);
    // Each pass multiplies in one more factor and halves the scale to keep headroom, ending in Q25
    // after three passes.
    for (int i = 2; i < kOrder / 2; ++i) {
        f1[i + 1] = Clip32(f1[i - 1] + Mull2(f1[i], lpc[2 * i]));
        f2[i + 1] = Clip32(f2[i - 1] + Mull2(f2[i], lpc[2 * i + 1]));
        // Runs downwards because f[j] needs the old f[j - 1] and f[j - 2]. For the same reason
        // f[1] and f[0] are updated after this loop.
        for (int j = i; j >= 2; --j) {
            f1[j] = Wrap32(Mull2(f1[j - 1], lpc[2 * i]) + (f1[j] >> 1) + (f1[j - 2] >> 1));
            f2[j] = Wrap32(Mull2(f2[j - 1], lpc[2 * i + 1]) + (f2[j] >> 1) + (f2[j - 2] >> 1));
        }
        f1[0] >>= 1;
        f2[0] >>= 1;
        f1[1] = Wrap32(((int64_t(lpc[2 * i]) * 65536) >> i) + f1[1]) >> 1;
        f2[1] = Wrap32(((int64_t(lpc[2 * i + 1]) * 65536) >> i) + f2[1]) >> 1;
    }
    for (int i = 0; i < kOrder / 2; ++i) {
        // Multiplies f1 by 1 + z and f2 by 1 - z. One product is symmetric and the other
        // antisymmetric, so a + b gives coefficient i and a - b its mirror.
        const int64_t a = int64_t(f1[i + 1]) + f1[i];
        const int64_t b = int64_t(f2[i + 1]) - f2[i];
        lpc[i] = static_cast<int16_t>(Clip32((a + b) * 8 + (1 << 15)) >> 16);
        lpc[kOrder - i - 1] = static_cast<int16_t>(Clip32((a - b) * 8 + (1 << 15)) >> 16);
    }
}

// Weights the current LSPs by 1/4, 1/2, 3/4 and 1 over the four subframes: previous 1000 and
// current 2000 give 1250 in the first. It reads prevLsp, so it must run before DecodeFrame
// overwrites that.
void G7231Decoder::InterpolateLsp(int16_t* lpc, const int16_t* cur)
{
    static constexpr int16_t kW[3][2] = {{4096, 12288}, {8192, 8192}, {12288, 4096}};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < kOrder; ++i)
            lpc[s * kOrder + i] = Clip16((int32_t(cur[i]) * kW[s][0] + int32_t(prevLsp[i]) * kW[s][1] + (1 << 13)) >> 14);
    }
    std::memcpy(lpc + 3 * kOrder, cur, kOrder * sizeof *lpc);
    for (int s = 0; s < kSubframes; ++s) LspToLpc(lpc + s * kOrder);
}

int32_t G7231Decoder::Dot(const int16_t* a, const int16_t* b, int n)
{
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += int32_t(a[i]) * b[i];
    // The sum wraps to 32 bits first and only the doubling saturates; swapping the two would
    // change results for loud input.
    return Clip32(2 * int64_t(Wrap32(sum)));
}

// Normalizes src to leave three bits of headroom and returns the net left shift. A peak of 1000 is
// shifted left 5 and right 3 to 4000, and 2 is returned. Energies measured on dst are scaled by
// twice that shift.
int G7231Decoder::ScaleVector(int16_t* dst, const int16_t* src, int n)
{
    uint32_t max = 0;
    // OR-ing the magnitudes is enough, because only the position of the highest set bit is used.
    for (int i = 0; i < n; ++i) max |= static_cast<uint32_t>(std::abs(int32_t(src[i])));
    int bits = 14 - Log2(max & 0xffff);
    if (bits < 0) bits = 0;
    for (int i = 0; i < n; ++i) dst[i] = static_cast<int16_t>((int32_t(src[i]) * (1 << bits)) >> 3);
    return bits - 3;
}

void G7231Decoder::FixedCodebook(int16_t* vector, const Subframe& sf, int pitchLag, int index)
{
    std::memset(vector, 0, kSubLen * sizeof *vector);
    if (curRate_ == 0) {
        // An impossible position code leaves the subframe without pulses.
        if (sf.pulsePos >= kMaxPos[index]) return;
        // Five-pulse subframes start at row 1, so the last pulse always uses row 5.
        int j = 6 - kPulses[index];
        int32_t t = sf.pulsePos;
        for (int i = 0; i < kSubLen / 2; ++i) {
            // Subtracts the patterns that have the next pulse at slot i. If the code is still
            // non-negative the pulse lies further on; otherwise the count is added back and the
            // pulse goes here. Code 0 gives slots 0 to 5, and 118755 gives slots 1 to 6.
            t -= kComb.v[j][i];
            if (t >= 0) continue;
            t += kComb.v[j++][i];
            const int16_t g = kFixedGain[sf.ampIndex];
            // The first pulse takes the highest sign bit, and a set bit means negative. The other
            // rate takes the lowest bit first, and there a set bit means positive.
            vector[sf.gridIndex + 2 * i] = (sf.pulseSign & (1 << (6 - j))) ? int16_t(-g) : g;
            if (j == 6) break;
        }
        if (sf.diracTrain == 1) {
            // The repeats are added from a snapshot, so pulses already repeated are not repeated
            // again.
            int16_t copy[kSubLen];
            std::memcpy(copy, vector, sizeof copy);
            for (int i = pitchLag; i < kSubLen; i += pitchLag)
                for (int k = 0; k < kSubLen - i; ++k) vector[i + k] = add(vector[i + k], copy[k]);
        }
    } else {
        const int16_t g = kFixedGain[sf.ampIndex];
        int pos = sf.pulsePos;
        int sign = sf.pulseSign;
        for (int i = 0; i < 8; i += 2) {
            vector[((pos & 7) << 3) + sf.gridIndex + i] = (sign & 1) ? g : int16_t(-g);
            pos >>= 3;
            sign >>= 1;
        }
        // The gain index also selects a lag correction and a Q15 feedback factor. The loop below
        // reads samples it has already updated, so the pulses echo at each multiple of the lag.
        const int lag = kPitchContrib5k3[sf.adCbGain << 1] + pitchLag + sf.adCbLag - 1;
        const int beta = kPitchContrib5k3[(sf.adCbGain << 1) + 1];
        if (lag < kSubLen - 2)
            for (int i = lag; i < kSubLen; ++i)
                vector[i] = static_cast<int16_t>(vector[i] + ((beta * vector[i - lag]) >> 15));
    }
}

// Predicts a subframe by passing past excitation through a five-tap Q14 filter. prev must begin
// kPitchMax samples before the subframe. The history is copied to residual before anything is
// written, so vector may overlap prev, as GenerateNoise relies on.
void G7231Decoder::AdaptiveCodebook(int16_t* vector, const int16_t* prev, int pitchLag, const Subframe& sf,
                                    int curRate)
{
    int16_t residual[kSubLen + 4];
    const int lag = pitchLag + sf.adCbLag - 1;
    int offset = kPitchMax - 2 - lag;
    residual[0] = prev[offset];
    residual[1] = prev[offset + 1];
    offset += 2;
    // A lag shorter than the subframe would need samples that do not exist yet, so the last pitch
    // cycle repeats. With lag 40, residual[42] starts again at the sample used for residual[2].
    for (int i = 2; i < kSubLen + 4; ++i) residual[i] = prev[offset + (i - 2) % lag];
    const int16_t* cb = (curRate == 0 && pitchLag < kSubLen - 2) ? kAcbkGain85 : kAcbkGain170;
    cb += sf.adCbGain * 20;
    for (int i = 0; i < kSubLen; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < 5; ++k) sum += int32_t(residual[i + k]) * cb[k];
        vector[i] = static_cast<int16_t>(SatDAdd(1 << 15, SatAdd(sum, sum)) >> 16);
    }
}

// Searches lags within 3 of pitchLag for the highest correlation, forwards or backwards by dir. It
// returns 0 when nothing exceeds the starting *ccrMax; the callers start at 0, so 0 means no
// positive correlation. Equal values keep the smaller lag.
int G7231Decoder::AutocorrMax(const int16_t* buf, int offset, int32_t* ccrMax, int pitchLag, int length, int dir)
{
    if (pitchLag > kPitchMax - 3) pitchLag = kPitchMax - 3;
    int limit = pitchLag + 3;
    // Keeps a forward search from reading past the end of the scaled excitation.
    if (dir > 0 && kFrameLen + kPitchMax - offset - length < limit) limit = kFrameLen + kPitchMax - offset - length;
    int lag = 0;
    for (int i = pitchLag - 3; i <= limit; ++i) {
        const int32_t ccr = Dot(buf, buf + dir * i, length);
        if (ccr > *ccrMax) {
            *ccrMax = ccr;
            lag = i;
        }
    }
    return lag;
}

// Derives the two post-filter gains from energies and a correlation that PitchCoefficients has
// scaled to 16-bit range; larger inputs would overflow the 32-bit products. With tgt, ccr and res
// all 16000 at rate index 1, opt is 8192 (0.25), scGain 26214 (0.8) and optGain 6553 (0.2).
void G7231Decoder::PitchGains(int lag, PitchPostFilter& ppf, int curRate, int32_t tgt, int32_t ccr, int32_t res)
{
    ppf.index = lag;
    int32_t opt = 0;
    int32_t sc = 0x7fff;
    // The neighbour is mixed in only if the squared correlation exceeds a quarter of the product
    // of the energies.
    if (int32_t(ccr * ccr) * 2 > (tgt * res) >> 1) {
        if (ccr >= res)
            opt = kPpfGainWeight[curRate];
        else
            opt = (((ccr << 15) / res) * kPpfGainWeight[curRate]) >> 15;
        // Half the energy of target plus opt times neighbour. scGain is the square root of target
        // energy over this, so the mix keeps the original level.
        const int32_t t1 = (tgt << 15) + ((ccr * opt) << 1);
        const int32_t t2 = ((opt * opt) >> 15) * res;
        const int32_t pfRes = SatAdd(t1, t2 + (1 << 15)) >> 16;
        int32_t q;
        // Caps the ratio below one, and also keeps a zero pfRes away from the division.
        if (int64_t(tgt) >= int64_t(pfRes) * 2)
            q = 0x7fff;
        else
            q = (tgt << 14) / pfRes;
        sc = SquareRoot(static_cast<uint32_t>(q) << 16);
    } else {
        opt = 0;
    }
    ppf.scGain = static_cast<int16_t>(sc);
    ppf.optGain = Clip16((opt * sc) >> 15);
}

// Chooses whether a subframe is reinforced by the pitch cycle ahead of it or the one behind. It
// reads the scaled excitation that InterpIndex leaves in audio_, so InterpIndex must run first.
void G7231Decoder::PitchCoefficients(int offset, int pitchLag, PitchPostFilter& ppf, int curRate)
{
    // target energy, forward cross-correlation and residual energy, backward ones
    int32_t e[5] = {0, 0, 0, 0, 0};
    const int16_t* buf = audio_ + kOrder + offset;
    const int fwd = AutocorrMax(buf, offset, &e[1], pitchLag, kSubLen, 1);
    const int back = AutocorrMax(buf, offset, &e[3], pitchLag, kSubLen, -1);
    ppf.index = 0;
    ppf.optGain = 0;
    ppf.scGain = 0x7fff;
    if (!back && !fwd) return;
    e[0] = Dot(buf, buf, kSubLen);
    if (fwd) e[2] = Dot(buf + fwd, buf + fwd, kSubLen);
    if (back) e[4] = Dot(buf - back, buf - back, kSubLen);
    int32_t max = 0;
    for (int32_t v : e)
        if (v > max) max = v;
    // One common shift keeps the ratios between the five values. At least one correlation is
    // positive here, so max is not zero.
    const int scale = NormBits(max);
    for (auto& v : e) v = static_cast<int32_t>(static_cast<uint32_t>(v) << scale) >> 16;
    if (fwd && !back) {
        PitchGains(fwd, ppf, curRate, e[0], e[1], e[2]);
    } else if (!fwd) {
        PitchGains(-back, ppf, curRate, e[0], e[3], e[4]);
    } else {
        // Compares squared correlation over energy by cross-multiplying. Forward 20000 and 25000
        // against backward 15000 and 12000 means 16000 against 18750, so backward wins; a tie goes
        // forward.
        const int32_t t1 = e[4] * ((e[1] * e[1] + (1 << 14)) >> 15);
        const int32_t t2 = e[2] * ((e[3] * e[3] + (1 << 14)) >> 15);
        if (t1 >= t2)
            PitchGains(fwd, ppf, curRate, e[0], e[1], e[2]);
        else
            PitchGains(-back, ppf, curRate, e[0], e[3], e[4]);
    }
}

// Decides whether later lost frames should be extended by pitch repetition, returning the lag, or
// by noise, returning 0. As side effects curGain receives the scaling shift and sidGain the energy
// of the last two subframes, which EstimateSidGain combines when speech stops.
int G7231Decoder::InterpIndex(int pitchLag)
{
    const int offset = kPitchMax + 2 * kSubLen;
    int16_t* buf = audio_ + kOrder;
    curGain = static_cast<int16_t>(ScaleVector(buf, exc_, kFrameLen + kPitchMax));
    buf += offset;
    int32_t ccr = 0;
    const int index = AutocorrMax(buf, offset, &ccr, pitchLag, 2 * kSubLen, -1);
    ccr = SatAdd(ccr, 1 << 15) >> 16;
    const int32_t tgt = Dot(buf, buf, 2 * kSubLen);
    sidGain = static_cast<int16_t>(SatAdd(tgt, 1 << 15) >> 16);
    if (ccr <= 0) return 0;
    int32_t best = Dot(buf - index, buf - index, 2 * kSubLen);
    best = SatAdd(best, 1 << 15) >> 16;
    const int32_t t = (best * sidGain) >> 3;
    // Voiced if the squared correlation exceeds one eighth of the product of the two energies.
    return t < ccr * ccr ? index : 0;
}

// Fills in a lost frame. In the voiced case one cycle of history at 3/4 level is repeated across
// the frame; DecodeFrame stores the result as history, so a second loss fades further.
void G7231Decoder::ResidualInterp(int16_t* exc, int16_t* out)
{
    const int lag = interpIndex;
    if (lag) {
        const int16_t* v = exc + kPitchMax;
        for (int i = 0; i < lag; ++i) out[i] = static_cast<int16_t>((v[i - lag] * 3) >> 2);
        for (int i = lag; i < kFrameLen; ++i) out[i] = out[i - lag];
    } else {
        for (int i = 0; i < kFrameLen; ++i) {
            randomSeed = static_cast<int16_t>(static_cast<uint16_t>(randomSeed * 521 + 259));
            out[i] = static_cast<int16_t>((interpGain * randomSeed) >> 15);
        }
        std::memset(exc, 0, (kFrameLen + kPitchMax) * sizeof *exc);
    }
}

// Brings the subframe to the given energy with a gain smoothed per sample. pfGain persists between
// calls, which avoids jumps at subframe borders.
void G7231Decoder::GainScale(int16_t* buf, int32_t energy)
{
    int32_t num = energy;
    int32_t denom = 0;
    for (int i = 0; i < kSubLen; ++i) {
        // The shift by 2 lowers the measured energy by 2^4; FormantPostFilter includes the same 4
        // in its own shift.
        const int32_t t = buf[i] >> 2;
        denom = SatDAdd(denom, t * t);
    }
    int32_t gain;
    if (num && denom) {
        const int bits1 = NormBits(num);
        int bits2 = NormBits(denom);
        num = static_cast<int32_t>(static_cast<uint32_t>(num) << bits1) >> 1;
        denom = static_cast<int32_t>(static_cast<uint32_t>(denom) << bits2);
        bits2 = 5 + bits1 - bits2;
        if (bits2 < 0) bits2 = 0;
        if (bits2 > 31) bits2 = 31;
        // After normalization denom >> 16 is at least 16384, so the divisor is not zero.
        gain = (num >> 1) / (denom >> 16);
        gain = SquareRoot(static_cast<uint32_t>((gain << 16) >> bits2));
    } else {
        gain = 1 << 12;
    }
    int32_t pf = pfGain;
    for (int i = 0; i < kSubLen; ++i) {
        // Moves 1/16 of the way towards the target per sample. At the neutral gain of 4096 the
        // multiplier below is (4096 + 256) / 2048 = 2.125.
        pf = (15 * pf + gain + (1 << 3)) >> 4;
        buf[i] = Clip16((int32_t(buf[i]) * (pf + (pf >> 4)) + (1 << 10)) >> 11);
    }
    pfGain = static_cast<int16_t>(pf);
}

// Runs a pole-zero filter across the frame, then corrects tilt and level per subframe. buf holds
// the synthesized frame after its first kOrder entries, which are overwritten with the filter
// history.
void G7231Decoder::FormantPostFilter(const int16_t* lpc, int16_t* buf, int16_t* out)
{
    int32_t signal[kOrder + kFrameLen];
    std::memcpy(buf, firMem, sizeof firMem);
    for (int k = 0; k < kOrder; ++k) signal[k] = int32_t(iirMem[k]) * 65536;
    for (int s = 0; s < kSubframes; ++s) {
        int16_t fir[kOrder], iir[kOrder];
        for (int k = 0; k < kOrder; ++k) {
            fir[k] = static_cast<int16_t>((-int32_t(lpc[k]) * kPostZero[k] + (1 << 14)) >> 15);
            iir[k] = static_cast<int16_t>((-int32_t(lpc[k]) * kPostPole[k] + (1 << 14)) >> 15);
        }
        const int16_t* src = buf + kOrder + s * kSubLen;
        int32_t* dst = signal + kOrder + s * kSubLen;
        for (int m = 0; m < kSubLen; ++m) {
            int64_t f = 0;
            for (int n = 1; n <= kOrder; ++n) f -= int64_t(fir[n - 1]) * src[m - n] - int64_t(iir[n - 1]) * (dst[m - n] >> 16);
            // signal is kept with 16 fractional bits; multiplying the Q13 products by 8 brings
            // them to that scale.
            dst[m] = Clip32(int64_t(src[m]) * 65536 + f * 8 + (1 << 15));
        }
        lpc += kOrder;
    }
    std::memcpy(firMem, buf + kFrameLen, sizeof firMem);
    for (int k = 0; k < kOrder; ++k) iirMem[k] = static_cast<int16_t>(signal[kFrameLen + k] >> 16);

    const int16_t* in = buf + kOrder;
    const int32_t* sig = signal + kOrder;
    for (int s = 0; s < kSubframes; ++s) {
        // out first serves as scratch for a scaled copy of the unfiltered subframe, whose energy
        // and lag-one correlation are measured before out receives the result.
        const int scale = ScaleVector(out, in, kSubLen);
        const int32_t ac0 = Dot(out, out + 1, kSubLen - 1);
        const int32_t ac1 = Dot(out, out, kSubLen);
        int32_t t = ac1 >> 16;
        if (t) t = (ac0 >> 2) / t;
        reflection = static_cast<int16_t>((3 * reflection + t + 2) >> 2);
        // reflection is a smoothed Q14 ratio of lag-one correlation to energy. The first-order
        // correction uses about minus a quarter of it, which offsets the spectral slope.
        t = (-reflection >> 1) & ~3;
        for (int j = 0; j < kSubLen; ++j) out[j] = static_cast<int16_t>(SatDAdd(sig[j], (sig[j - 1] >> 16) * t) >> 16);
        // Undoes ScaleVector, whose shift counts twice in an energy, plus the 4 bits that match
        // GainScale.
        const int sh = 2 * scale + 4;
        int32_t energy;
        if (sh < 0)
            energy = Clip32(int64_t(ac1) << -sh);
        else
            energy = ac1 >> sh;
        GainScale(out, energy);
        in += kSubLen;
        sig += kSubLen;
        out += kSubLen;
    }
}

int G7231Decoder::EstimateSidGain()
{
    // sidGain is an energy divided by 2^16 and measured on samples scaled by 2^curGain, so this
    // shift restores its true size. The branches saturate where a plain shift would overflow.
    int shift = 16 - curGain * 2;
    int64_t t;
    if (shift > 0) {
        if (sidGain == 0)
            t = 0;
        else if (shift >= 31 || ((int64_t(sidGain) << shift) > INT32_MAX) || ((int64_t(sidGain) << shift) < INT32_MIN))
            t = sidGain < 0 ? INT32_MIN : INT32_MAX;
        else
            t = int64_t(sidGain) << shift;
    } else if (shift < -31) {
        t = sidGain < 0 ? -1 : 0;
    } else {
        t = sidGain >> -shift;
    }
    const int32_t x = Clip32((t * 273) >> 16);
    if (x >= 231233) return 0x3F;
    int seg;
    if (x >= 18432) {
        shift = 4;
        seg = 3;
    } else {
        shift = 3;
        seg = x >= 2048;
    }
    const int seg2 = seg < 3 ? seg : 3;
    int val = 1 << shift;
    int valAdd = val >> 1;
    // Binary search for the level whose square is near x. For x = 20000, val goes 16, 8, 4, 6, 5.
    for (int i = 0; i < shift; ++i) {
        int32_t v = seg * 32 + (val << seg2);
        v *= v;
        if (x >= v)
            val += valAdd;
        else
            val -= valAdd;
        valAdd >>= 1;
    }
    int32_t v = seg * 32 + (val << seg2);
    const int32_t y = v * v - x;
    if (y <= 0) {
        v = seg * 32 + ((val + 1) << seg2);
        v = v * v - x;
        val = (seg2 - 1) * 16 + val;
        if (v >= y) val++;
    } else {
        v = seg * 32 + ((val - 1) << seg2);
        v = v * v - x;
        val = (seg2 - 1) * 16 + val;
        if (v >= y) val--;
    }
    return val;
}

// Returns a value from 0 to base - 1 and advances cngSeed, so the order of calls determines the
// noise. From seed 12345, CngRandom(21) gives 6.
int G7231Decoder::CngRandom(int base)
{
    cngSeed = static_cast<uint16_t>(cngSeed * 521 + 259);
    return ((cngSeed & 0x7FFF) * base) >> 15;
}

// Builds a noise excitation in audio_ from random adaptive-codebook settings plus 11 random pulses
// per subframe pair, with the pulse amplitude solved so that the energy approaches the level in
// curGain.
void G7231Decoder::GenerateNoise()
{
    int off[kSubframes];
    int signs[22], pos[22];
    int tmp[kSubLen * 2];
    // Lags this long let both subframes of a pair read only existing history: the second call
    // needs a lag of at least 2 * kSubLen + 2 = 122, and the smallest possible is 123 - 1.
    pitchLag_[0] = CngRandom(21) + 123;
    pitchLag_[1] = CngRandom(19) + 123;
    for (int i = 0; i < kSubframes; ++i) {
        sub_[i].adCbGain = CngRandom(50) + 1;
        sub_[i].adCbLag = kCngAcbLag[i];
    }
    for (int i = 0; i < 2; ++i) {
        // Thirteen random bits: two grid offsets, then eleven signs.
        int t = CngRandom(1 << 13);
        off[i * 2] = t & 1;
        off[i * 2 + 1] = ((t >> 1) & 1) + kSubLen;
        t >>= 2;
        for (int j = 0; j < 11; ++j) {
            signs[i * 11 + j] = ((t & 1) * 2 - 1) * (1 << 14);
            t >>= 1;
        }
    }
    int idx = 0;
    for (int i = 0; i < kSubframes; ++i) {
        for (int j = 0; j < kSubLen / 2; ++j) tmp[j] = j;
        int t = kSubLen / 2;
        for (int j = 0; j < kPulses[i]; ++j, ++idx) {
            const int k = CngRandom(t);
            pos[idx] = tmp[k] * 2 + off[i];
            // Moves the last free slot into the one just used, so no position is drawn twice
            // within a subframe.
            tmp[k] = tmp[--t];
        }
    }

    int16_t* v = audio_ + kOrder;
    std::memcpy(v, prevExc, sizeof prevExc);
    for (int i = 0; i < kSubframes; i += 2) {
        AdaptiveCodebook(v, v, pitchLag_[i >> 1], sub_[i], curRate_);
        AdaptiveCodebook(v + kSubLen, v + kSubLen, pitchLag_[i >> 1], sub_[i + 1], curRate_);
        uint32_t m = 0;
        for (int j = 0; j < 2 * kSubLen; ++j) m |= static_cast<uint32_t>(std::abs(int32_t(v[j])));
        if (m > 0x7FFF) m = 0x7FFF;
        int shift = 0;
        if (m) {
            shift = -10 + Log2(m);
            if (shift < -2) shift = -2;
        }
        int64_t sum = 0;
        for (int j = 0; j < 2 * kSubLen; ++j) {
            const int t = shift < 0 ? v[j] * (1 << -shift) : v[j] >> shift;
            sum += int64_t(t) * t;
            tmp[j] = t;
        }
        int64_t b0 = 0;
        for (int j = 0; j < 11; ++j) b0 += int64_t(tmp[pos[(i / 2) * 11 + j]]) * signs[(i / 2) * 11 + j];
        const int32_t b = static_cast<int32_t>((Wrap32(b0) * 2 * 2979LL + (1 << 29)) >> 30);  // / 11
        // Target energy, shifted by twice the sample shift so it is comparable with sum.
        int32_t c = curGain * ((curGain * kSubLen) >> 5);
        if (shift * 2 + 3 >= 0)
            c >>= shift * 2 + 3;
        else
            c = static_cast<int32_t>(static_cast<uint32_t>(c) << -(shift * 2 + 3));
        c = static_cast<int32_t>(((int64_t(Clip32(sum * 2)) - c) * 2979LL) >> 15);
        // The amplitude solves a quadratic whose roots are -b + d and -b - d; the one with the
        // smaller magnitude is used. Without a real root, -b comes closest.
        const int32_t delta = Wrap32(int64_t(b) * b * 2 - c);
        int32_t x;
        if (delta <= 0) {
            x = -b;
        } else {
            const int32_t d = SquareRoot(static_cast<uint32_t>(delta));
            x = d - b;
            const int32_t t = d + b;
            if (std::abs(t) < std::abs(x)) x = -t;
        }
        // The signs are half of full scale in Q15, so one extra doubling is needed when undoing
        // the sample shift.
        ++shift;
        if (shift < 0)
            x >>= -shift;
        else
            x *= 1 << shift;
        if (x > 10000) x = 10000;
        if (x < -10000) x = -10000;
        for (int j = 0; j < 11; ++j) {
            const int k = (i / 2) * 11 + j;
            v[pos[k]] = Clip16(v[pos[k]] + ((x * signs[k]) >> 15));
        }
        // Places the finished pair after the history as well, so that v, once advanced, again
        // starts with kPitchMax past samples.
        std::memcpy(v + kPitchMax, v, sizeof(int16_t) * kSubLen * 2);
        v += kSubLen * 2;
    }
    std::memcpy(prevExc, audio_ + kOrder + kFrameLen, sizeof prevExc);
}

// Decodes one frame and writes kFrameLen samples to out, also for a bad frame: it is concealed as
// speech if the last frame was speech, and otherwise continued as noise.
void G7231Decoder::DecodeFrame(const uint8_t* frame, int16_t* out)
{
    const bool bad = !Unpack(frame);
    if (bad) curType_ = pastFrameType == kActive ? kActive : kUntransmitted;
    int16_t lpc[kSubframes * kOrder];
    if (curType_ == kActive) {
        rate = curRate_;
        if (!bad)
            erasedFrames = 0;
        else if (erasedFrames != 3)
            ++erasedFrames;
        int16_t cur[kOrder];
        InverseQuantLsp(cur, lspIndex_, bad);
        InterpolateLsp(lpc, cur);
        std::memcpy(prevLsp, cur, sizeof prevLsp);
        std::memcpy(exc_, prevExc, sizeof prevExc);
        if (!erasedFrames) {
            int16_t* v = exc_ + kPitchMax;
            // Prepares the noise level for a possible loss from the mean gain index of the last
            // two subframes.
            interpGain = kFixedGain[(sub_[2].ampIndex + sub_[3].ampIndex) >> 1];
            for (int i = 0; i < kSubframes; ++i) {
                int16_t acb[kSubLen];
                FixedCodebook(v, sub_[i], pitchLag_[i >> 1], i);
                AdaptiveCodebook(acb, exc_ + kSubLen * i, pitchLag_[i >> 1], sub_[i], curRate_);
                for (int j = 0; j < kSubLen; ++j) v[j] = Clip16(Clip16(v[j] * 2) + acb[j]);
                v += kSubLen;
            }
            v = exc_ + kPitchMax;
            // Also writes the scaled excitation into audio_. The coefficients of the four
            // subframes are computed before the mixing loop, because that loop overwrites the same
            // memory.
            interpIndex = static_cast<int16_t>(InterpIndex(pitchLag_[1]));
            PitchPostFilter ppf[kSubframes];
            for (int j = 0; j < kSubframes; ++j)
                PitchCoefficients(kPitchMax + j * kSubLen, pitchLag_[j >> 1], ppf[j], curRate_);
            for (int j = 0; j < kSubframes; ++j) {
                const int16_t* a = v + j * kSubLen;
                const int16_t* b = a + ppf[j].index;
                int16_t* d = audio_ + kOrder + j * kSubLen;
                for (int i = 0; i < kSubLen; ++i)
                    d[i] = Clip16((int32_t(a[i]) * ppf[j].scGain + int32_t(b[i]) * ppf[j].optGain + (1 << 14)) >> 15);
            }
            // History is taken from exc_, so the pitch post-filter does not feed back into later
            // prediction.
            std::memcpy(prevExc, exc_ + kFrameLen, sizeof prevExc);
        } else {
            interpGain = static_cast<int16_t>((interpGain * 3 + 2) >> 2);
            if (erasedFrames == 3) {
                // Third erased frame in a row: no excitation, only the filter memory decays.
                std::memset(exc_, 0, sizeof exc_);
                std::memset(prevExc, 0, sizeof prevExc);
                std::memset(audio_ + kOrder, 0, kFrameLen * sizeof *audio_);
            } else {
                ResidualInterp(exc_, audio_ + kOrder);
                std::memcpy(prevExc, audio_ + kOrder + kFrameLen - kPitchMax, sizeof prevExc);
            }
        }
        // Restarting the seed makes the noise after speech repeatable.
        cngSeed = kCngSeed;
    } else {
        if (curType_ == kSid) {
            // Piecewise-linear gain with steps of 64, 128 and 256, joined without gaps: 15 gives
            // 960, 16 gives 1024, 31 gives 2944 and 32 gives 3072.
            static constexpr auto kSidGainIndex = [](int g) { return g < 0x10 ? g << 6 : (g < 0x20 ? (g - 8) << 7 : (g - 20) << 8); };
            sidGain = static_cast<int16_t>(kSidGainIndex(sub_[0].ampIndex));
            InverseQuantLsp(sidLsp, lspIndex_, false);
        } else if (pastFrameType == kActive) {
            sidGain = static_cast<int16_t>(EstimateSidGain());
        }
        // The first noise frame takes the new level at once; later ones move by an eighth, so 800
        // with a target of 1600 becomes 900.
        if (pastFrameType == kActive)
            curGain = sidGain;
        else
            curGain = static_cast<int16_t>((curGain * 7 + sidGain) >> 3);
        GenerateNoise();
        InterpolateLsp(lpc, sidLsp);
        std::memcpy(prevLsp, sidLsp, sizeof prevLsp);
    }
    pastFrameType = curType_;

    // Synthesis filter, in place over the excitation.
    std::memcpy(audio_, synthMem, sizeof synthMem);
    for (int s = 0; s < kSubframes; ++s) {
        int16_t* o = audio_ + kOrder + s * kSubLen;
        const int16_t* a = lpc + s * kOrder;
        for (int n = 0; n < kSubLen; ++n) {
            // Q13 filter with rounding. The final shift also halves the excitation. o[n] holds
            // excitation until it is replaced, so n must run upwards.
            int64_t sum = 1 << 12;
            for (int i = 1; i <= kOrder; ++i) sum -= int32_t(a[i - 1]) * o[n - i];
            o[n] = Clip16(((Wrap32(sum) >> 12) + o[n]) >> 1);
        }
    }
    // Saves the output before post-filtering, so the post-filter does not enter the synthesis
    // recursion.
    std::memcpy(synthMem, audio_ + kFrameLen, sizeof synthMem);
    FormantPostFilter(lpc, audio_, out);
}

}  // namespace g7231
