/*
 * Reshapes one decoded subframe in integer arithmetic. Process takes the level before and after
 * Filter and hands both to AdaptiveGainControl, which pulls the output back towards the input's
 * level. Filter turns speech into a residual, lets LongTermFilter blend in a pitch-delayed copy,
 * has TiltCoefficient measure the short-term filter and scale the residual, then runs the
 * synthesis and the tilt compensation. Residual history, synthesis history, last synthesis sample
 * and smoothed gain carry over between calls, so a channel's subframes must arrive in order on its
 * own object.
 */
#include "G729PostFilter.h"

#include "G729Tables.h"

#include <cstdlib>
#include <cstring>

namespace g729 {
namespace {

// Post-filter: powers of 0.55 and 0.7, tilt factors, gain smoothing and the lowest
// long-term filter factor.
constexpr int16_t kNumPow[kOrder] = {18022, 9912, 5451, 2998, 1649, 907, 499, 274, 151, 83};
constexpr int16_t kDenPow[kOrder] = {22938, 16057, 11240, 7868, 5508, 3856, 2699, 1889, 1322, 925};
constexpr int kTiltPlus = 6554, kTiltMinus = 29491;
// In Q15, about 0.9875 of the old gain is kept per sample and the remaining 410 / 32768 goes to
// the new target.
constexpr int kAgcFactor = 32358, kAgcFac1 = 32768 - kAgcFactor;
// 2/3 in Q15, which limits the delayed signal's weight to 1/3.
constexpr int kMinLtFactorA = 21845;

int16_t Clip16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
int32_t Clip32(int64_t v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}
// Keeps the low 32 bits, so an overflow wraps where Clip32 would saturate.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int Log2i(uint32_t v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}
int32_t Dot(const int16_t* a, const int16_t* b, int n)
{
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += int32_t(a[i]) * b[i];
    return Clip32(s);
}
int32_t Mull15(int32_t a, int32_t b) { return Wrap32((int64_t(a) * b) >> 15); }
int32_t ShiftBoth(int64_t v, int shift) { return Wrap32(shift < 0 ? v >> -shift : v * (int64_t(1) << shift)); }
// Interpolates length samples at a fractional delay with a polyphase filter.
void Interpolate(int16_t* out, const int16_t* in, const int16_t* filter, int precision, int fracPos,
                 int filterLength, int length)
{
    // Each pass takes one tap on either side of the point fracPos / precision before in[n], so in
    // must be readable from in[-filterLength] to in[length + filterLength - 2].
    for (int n = 0; n < length; ++n) {
        int idx = 0;
        int64_t v = 0x4000;
        for (int i = 0; i < filterLength;) {
            v += int32_t(in[n + i]) * filter[idx + fracPos];
            idx += precision;
            ++i;
            v += int32_t(in[n - i]) * filter[idx - fracPos];
        }
        out[n] = static_cast<int16_t>(Wrap32(v) >> 15);
    }
}
// 1/A(z) with the filter's own rounding (in place allowed; out[-10..-1] is the history).
void LpSynthesis(int16_t* out, const int16_t* a, const int16_t* in, int n)
{
    for (int k = 0; k < n; ++k) {
        int64_t sum = 0x800;
        for (int i = 1; i <= kOrder; ++i) sum -= int32_t(a[i - 1]) * out[k - i];
        out[k] = Clip16((Wrap32(sum) >> 12) + in[k]);
    }
}

}  // namespace

void G729PostFilter::Process(const int16_t* az, int pitchDelay, int16_t* speech)
{
    int32_t before = 0;
    for (int i = 0; i < kSubLen; ++i) before += std::abs(int32_t(speech[i]));
    Filter(az, pitchDelay, speech);
    int32_t after = 0;
    for (int i = 0; i < kSubLen; ++i) after += std::abs(int32_t(speech[i]));
    AdaptiveGainControl(before, after, speech);
}

void G729PostFilter::Filter(const int16_t* az, int pitchDelay, int16_t* speech)
{
    // LongTermFilter may write kSubLen + 1 samples from index 10 on, which needs all 51 elements.
    int16_t resFilt[kSubLen + 11];
    int16_t lpGn[33] = {};
    int16_t lpGd[11] = {};
    for (int i = 0; i < kOrder; ++i) {
        lpGn[i + 11] = static_cast<int16_t>((int32_t(az[i + 1]) * kNumPow[i] + 0x4000) >> 15);
        lpGd[i + 1] = static_cast<int16_t>((int32_t(az[i + 1]) * kDenPow[i] + 0x4000) >> 15);
    }
    // Residual through A(z/0.55); speech[-10..-1] is the unfiltered history.
    int16_t* res = residual_ + kResHistory;
    for (int n = kSubLen - 1; n >= 0; --n) {
        int64_t sum = 0x800;
        for (int i = 0; i < kOrder; ++i) sum += int32_t(lpGn[11 + i]) * speech[n - i - 1];
        res[n] = static_cast<int16_t>(speech[n] + (Wrap32(sum) >> 12));
    }
    LongTermFilter(pitchDelay, resFilt + 10);
    // The history may slide only after the long-term search has read it; the two ranges overlap,
    // hence memmove.
    std::memmove(residual_, residual_ + kSubLen, kResHistory * sizeof *residual_);
    // This overwrites lpGn with an impulse response and may scale the residual, so it has to
    // follow the residual loop and precede the synthesis.
    const int tilt = TiltCoefficient(lpGn, lpGd, resFilt + 10);
    LpSynthesis(posFilter_ + kOrder, lpGd + 1, resFilt + 10, kSubLen);
    std::memcpy(posFilter_, posFilter_ + kSubLen, kOrder * sizeof *posFilter_);

    // Tilt compensation.
    const int16_t* rp = posFilter_ + kOrder;
    int gt, fact, shFact;
    if (tilt > 0) {
        gt = (tilt * kTiltPlus + 0x4000) >> 15;
        fact = 0x2000;
        shFact = 14;
    } else {
        gt = (tilt * kTiltMinus + 0x4000) >> 15;
        fact = 0x400;
        shFact = 11;
    }
    // Gain 1 / (1 - |gt|), in Q14 for a positive tilt and Q11 otherwise, where it can reach about
    // 10. A tilt of -16384 gives gt = -14745 and ga = 67108864 / 18023 = 3723, or 1.82 in Q11.
    // fact is also half of 1 << shFact and so serves as the rounding term below.
    const int ga = (fact << 16) / Clip16(32768 - std::abs(gt));
    gt >>= 1;
    const int16_t last = rp[kSubLen - 1];
    for (int i = kSubLen - 1; i >= 1; --i) {
        int t = ((gt * rp[i - 1]) * 2 + 0x4000) >> 15;
        t = rp[i] + t;
        speech[i] = static_cast<int16_t>(Wrap32((int64_t(t) * ga + fact) >> shFact));
    }
    // rp[-1] already holds this subframe's last sample after the history copy, so the predecessor
    // of rp[0] has to come from htPrev_.
    int t = ((gt * htPrev_) * 2 + 0x4000) >> 15;
    t = rp[0] + t;
    speech[0] = static_cast<int16_t>(Wrap32((int64_t(t) * ga + fact) >> shFact));
    htPrev_ = last;
}

int16_t G729PostFilter::TiltCoefficient(int16_t* lpGn, const int16_t* lpGd, int16_t* speech)
{
    // A leading 1.0 in Q12 followed by the numerator coefficients makes the in-place synthesis
    // yield the impulse response of the whole short-term filter, starting at index 10.
    lpGn[10] = 4096;
    LpSynthesis(lpGn + 11, lpGd + 1, lpGn + 11, 22);
    int32_t rh0 = Dot(lpGn + 10, lpGn + 10, 20);
    int32_t rh1 = Dot(lpGn + 10, lpGn + 11, 20);
    // Both correlations shift by the same amount, which leaves their ratio intact and brings rh0
    // to 15 bits.
    const int t = Log2i(static_cast<uint32_t>(rh0)) - 14;
    if (t > 0) {
        rh0 >>= t;
        rh1 >>= t;
    }
    if (std::abs(rh1) > rh0 || !rh0) return 0;
    int gainTerm = 0;
    for (int i = 0; i < 20; ++i) gainTerm += std::abs(int32_t(lpGn[i + 10]));
    gainTerm >>= 2;
    if (gainTerm > 0x400) {
        // gainTerm is the sum of response magnitudes in Q10, and the residual is divided by it
        // when above 1.0. A sum of 2.0 gives 2048, inv = 16384, and halves the samples.
        const int inv = 0x2000000 / gainTerm;
        for (int i = 0; i < kSubLen; ++i) speech[i] = static_cast<int16_t>((speech[i] * inv + 0x4000) >> 15);
    }
    return static_cast<int16_t>(-(rh1 * 32768LL) / rh0);
}

int G729PostFilter::LongTermFilter(int pitchDelay, int16_t* residualFilt)
{
    constexpr int kFrac = 7;
    const int16_t* residual = residual_;
    int16_t sig[kSubLen + kResHistory];
    int16_t delayed[kFrac][kSubLen + 1];
    int32_t corrDen[kFrac][2];

    int m = 0;
    for (int i = 0; i < kSubLen + kResHistory; ++i) m |= std::abs(int32_t(residual[i]));
    // The OR has the same top bit as the largest magnitude, so this scales the peak to 12 bits and
    // a 40-sample energy fits in 32 bits. A peak of 20000 gives shift 3 and becomes 2500; a peak
    // of 300 gives shift -3 and becomes 2400.
    const int shift = m ? Log2i(static_cast<uint32_t>(m)) - 11 : 3;
    for (int i = 0; i < kSubLen + kResHistory; ++i)
        sig[i] = shift > 0 ? static_cast<int16_t>(residual[i] >> shift)
                           : static_cast<int16_t>(static_cast<uint32_t>(uint16_t(residual[i])) << -shift);

    int16_t gainNum = 0, gainDen = 0;
    int shGainNum = 0, shGainDen = 0;
    int bestInt = 0, bestFrac = 0, offset = 1;
    int32_t ener = Dot(sig + kResHistory, sig + kResHistory, kSubLen);
    if (ener) {
        int shEner = Log2i(static_cast<uint32_t>(ener)) - 14;
        if (shEner < 0) shEner = 0;
        ener >>= shEner;
        int32_t corrNum = 0;
        // pitchDelay must not exceed kPitMax: the search goes one sample further back and the long
        // interpolator another eight, and 143 + 1 + 8 is exactly kResHistory. Without a positive
        // correlation the long-term filter stays off.
        bestInt = pitchDelay - 1;
        for (int i = pitchDelay - 1; i <= pitchDelay + 1; ++i) {
            const int32_t s = Dot(sig + kResHistory, sig + kResHistory - i, kSubLen);
            if (s > corrNum) {
                corrNum = s;
                bestInt = i;
            }
        }
        if (corrNum) {
            const int32_t corrIntDen = Dot(sig + kResHistory - bestInt, sig + kResHistory - bestInt, kSubLen);
            // The extra sample lets each row serve two delays: read from index 0 it is bestInt +
            // (7 - k) / 8, read from index 1 it is one sample less. Row 0 thus covers bestInt +
            // 7/8 and bestInt - 1/8.
            for (int k = 0; k < kFrac; ++k)
                Interpolate(delayed[k], &sig[kResHistory - bestInt], kPstInterpShort, kFrac + 1, 8 - k - 1, 2,
                            kSubLen + 1);
            int32_t tmp = corrIntDen;
            for (int k = 0; k < kFrac; ++k) {
                const int32_t s = Dot(&delayed[k][1], &delayed[k][1], kSubLen - 1);
                corrDen[k][0] = Wrap32(int64_t(s) + int32_t(delayed[k][0]) * delayed[k][0]);
                corrDen[k][1] = Wrap32(int64_t(s) + int32_t(delayed[k][kSubLen]) * delayed[k][kSubLen]);
                if (corrDen[k][0] > tmp) tmp = corrDen[k][0];
                if (corrDen[k][1] > tmp) tmp = corrDen[k][1];
            }
            shGainDen = Log2i(static_cast<uint32_t>(tmp)) - 14;
            if (shGainDen >= 0) {
                // A correlation cannot exceed the larger of the two energies, so the larger shift
                // keeps every numerator within 16 bits.
                shGainNum = shGainDen > shEner ? shGainDen : shEner;
                offset = 1;
                bestFrac = 0;
                gainDen = static_cast<int16_t>(corrIntDen >> shGainDen);
                gainNum = static_cast<int16_t>(corrNum >> shGainNum);
                int32_t gainNumSquare = gainNum * gainNum;
                for (int k = 0; k < kFrac; ++k) {
                    for (int i = 0; i < 2; ++i) {
                        const int32_t s = Dot(&delayed[k][i], sig + kResHistory, kSubLen);
                        const int16_t numShort = static_cast<int16_t>(s >> shGainNum > 0 ? s >> shGainNum : 0);
                        const int32_t numShortSquare = numShort * numShort;
                        const int16_t denShort = static_cast<int16_t>(corrDen[k][i] >> shGainDen);
                        // Compares num * num / den of the candidates by cross-multiplication,
                        // without a division; negative correlations were set to 0 and cannot win.
                        if (Mull15(numShortSquare, gainDen) > Mull15(gainNumSquare, denShort)) {
                            gainNum = numShort;
                            gainDen = denShort;
                            gainNumSquare = numShortSquare;
                            offset = i;
                            bestFrac = k + 1;
                        }
                    }
                }
                // The filter is used only if 2 * num * num reaches den * ener, a normalised
                // squared correlation of at least 0.5. With den = ener = 16000 and no shifts, num
                // = 8000 turns it off and 12000 keeps it on.
                const int64_t a = int64_t(gainNumSquare) << ((shGainNum << 1) + 1);
                const int64_t b = (int64_t(gainDen) * ener) << (shGainDen + shEner);
                if (a < b) gainNum = 0;
            }
        }
    }
    if (!gainNum) {
        std::memcpy(residualFilt, residual + kResHistory, kSubLen * sizeof *residualFilt);
        return 0;
    }
    const int16_t* selected;
    if (bestFrac) {
        // Recomputes the winning fractional delay with the longer filter; it replaces the short
        // result only if its num * num / den is strictly larger.
        Interpolate(residualFilt, &sig[kResHistory - bestInt + offset], kPstInterpLong, kFrac + 1, 8 - bestFrac,
                    8, kSubLen + 1);
        int32_t s = Dot(residualFilt, sig + kResHistory, kSubLen);
        int16_t longNum;
        int shLongNum;
        if (s < 0) {
            longNum = 0;
            shLongNum = 0;
        } else {
            int t = Log2i(static_cast<uint32_t>(s)) - 14;
            if (t < 0) t = 0;
            longNum = static_cast<int16_t>(s >> t);
            shLongNum = t;
        }
        s = Dot(residualFilt, residualFilt, kSubLen);
        int t = Log2i(static_cast<uint32_t>(s)) - 14;
        if (t < 0) t = 0;
        const int16_t longDen = static_cast<int16_t>(s >> t);
        const int shLongDen = t;
        int32_t l0 = Mull15(gainNum * gainNum, longDen);
        int32_t l1 = Mull15(longNum * longNum, gainDen);
        // Difference of the two products' exponents; the product with the smaller exponent is
        // shifted down so that l0 and l1 compare on one scale.
        t = ((shLongNum - shGainNum) * 2) - (shLongDen - shGainDen);
        if (t > 0)
            l0 >>= (t > 31 ? 31 : t);
        else
            l1 >>= (-t > 31 ? 31 : -t);
        int16_t* sel;
        if (l1 > l0) {
            sel = residualFilt;
            gainNum = longNum;
            gainDen = longDen;
            shGainNum = shLongNum;
            shGainDen = shLongDen;
        } else {
            sel = &delayed[bestFrac - 1][offset];
        }
        // The candidates were built from the scaled sig, so the scaling is undone before mixing
        // with the unscaled residual.
        for (int i = 0; i < kSubLen; ++i)
            sel[i] = static_cast<int16_t>(shift > 0 ? Wrap32(int64_t(sel[i]) * (1 << shift)) : sel[i] >> -shift);
        selected = sel;
    } else {
        selected = residual + kResHistory - (bestInt + 1 - offset);
    }
    const int64_t a = (int64_t(gainNum) << shGainNum) >> 1;
    const int64_t b = int64_t(gainDen) << shGainDen;
    // Equals 1 / (1 + g / 2) in Q15 with g = num / den. For g = 0.5 it is 26214 and factorB 6554;
    // from g = 1 on, the floor of 2/3 holds. The two factors add up to 32768, so the mix has unity
    // weight.
    int64_t fa = (b << 15) / (b + a);
    if (fa < kMinLtFactorA) fa = kMinLtFactorA;
    const int32_t factorA = static_cast<int32_t>(fa);
    const int32_t factorB = 32767 - factorA + 1;
    int16_t outBuf[kSubLen];
    for (int i = 0; i < kSubLen; ++i)
        outBuf[i] = Clip16((int64_t(residual[kResHistory + i]) * factorA + int64_t(selected[i]) * factorB + (1 << 14)) >> 15);
    std::memcpy(residualFilt, outBuf, sizeof outBuf);
    return 1;
}

void G729PostFilter::AdaptiveGainControl(int32_t before, int32_t after, int16_t* speech)
{
    uint32_t gain;
    // A silent result would mean dividing by zero; the samples are already zero, so only the
    // stored gain is reset.
    if (!after && before) {
        gainPrev_ = 0;
        return;
    }
    if (before) {
        // Both levels are normalised to 15 bits, and the exponent difference then restores their
        // ratio, in Q14. Levels of 20000 and 40000 both become 20000, giving 16384, and the shift
        // by -1 makes it 8192, or 0.5.
        const int expBefore = 14 - Log2i(static_cast<uint32_t>(before));
        before = ShiftBoth(before, expBefore);
        const int expAfter = 14 - Log2i(static_cast<uint32_t>(after));
        after = ShiftBoth(after, expAfter);
        if (before < after) {
            gain = static_cast<uint32_t>((before << 15) / after);
            gain = static_cast<uint32_t>(ShiftBoth(gain, expAfter - expBefore - 1));
        } else {
            gain = static_cast<uint32_t>(((before - after) << 14) / after + 0x4000);
            gain = static_cast<uint32_t>(ShiftBoth(gain, expAfter - expBefore));
        }
        // The cap just below 2.0 also keeps the following product within 32 bits.
        if (gain > 32767) gain = 32767;
        gain = (gain * kAgcFac1 + 0x4000) >> 15;
    } else {
        gain = 0;
    }
    // Each sample moves the gain a little towards the target, avoiding a step at the subframe
    // border; with a silent input the target is 0 and the gain decays.
    int32_t g = gainPrev_;
    for (int n = 0; n < kSubLen; ++n) {
        g = (kAgcFactor * g + 0x4000) >> 15;
        g = Clip16(int64_t(gain) + g);
        speech[n] = Clip16((int32_t(speech[n]) * g + 0x2000) >> 14);
    }
    gainPrev_ = static_cast<int16_t>(g);
}

}  // namespace g729
