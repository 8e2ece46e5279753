// Inverse transform, windowing and overlap-add of one channel into 16-bit PCM. The
// transform leaves 4 fraction bits and the Q31 window product one more: the overlap and
// the windowed block carry 3.
#include "AacCore.h"
#include "AacFixed.h"
#include "AacTables.h"

#include <cstring>

namespace aac {

void Synthesise(AAC_WORK* w, int chIndex, int outCh, int16_t* pcm, int stride)
{
    ChannelData& ch = w->ch[chIndex];
    const IcsInfo& ics = ch.ics;
    const DerivedTables& t = Derived();
    const int prev = w->prevShape[outCh], cur = ics.windowShape;
    const int32_t* longPrev = prev ? t.kbdLong : t.sineLong;
    const int32_t* longCur = cur ? t.kbdLong : t.sineLong;
    const int32_t* shortPrev = prev ? t.kbdShort : t.sineShort;
    const int32_t* shortCur = cur ? t.kbdShort : t.sineShort;
    int32_t* x = ch.coef;
    const int seq = ics.windowSequence;
    int32_t* ov = w->overlap[outCh];
    if (seq == kOnlyLong) {
        // One pass: the IMDCT's symmetries read straight from the DCT-IV output.
        InverseDct4(x, 1024, ch.guard);
        int16_t* out = pcm + outCh;
        for (int n = 0; n < 512; ++n) {
            const int32_t v = (ov[n] + MulHi(x[512 + n], longPrev[n]) + 4) >> 3;
            out[n * stride] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        for (int n = 512; n < 1024; ++n) {
            const int32_t v = (ov[n] + MulHi(-x[1535 - n], longPrev[n]) + 4) >> 3;
            out[n * stride] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
        for (int n = 0; n < 512; ++n) ov[n] = MulHi(-x[511 - n], longCur[1023 - n]);
        for (int n = 512; n < 1024; ++n) ov[n] = MulHi(-x[n - 512], longCur[1023 - n]);
        w->prevShape[outCh] = cur;
        return;
    }
    int32_t buf[2048];
    if (seq == kEightShort) {
        std::memset(buf, 0, sizeof buf);
        for (int win = 0; win < 8; ++win) {
            int32_t* c = x + 128 * win;
            InverseDct4(c, 128, ch.guard);
            int32_t y[256];
            // IMDCT from the DCT-IV: n0 = 64 + 1/2.
            for (int n = 0; n < 64; ++n) y[n] = c[n + 64];
            for (int n = 64; n < 192; ++n) y[n] = -c[191 - n];
            for (int n = 192; n < 256; ++n) y[n] = -c[n - 192];
            const int32_t* rise = win == 0 ? shortPrev : shortCur;
            int32_t* o = buf + 448 + 128 * win;
            for (int n = 0; n < 128; ++n) o[n] += MulHi(y[n], rise[n]);
            for (int n = 0; n < 128; ++n) o[128 + n] += MulHi(y[128 + n], shortCur[127 - n]);
        }
    } else {
        InverseDct4(x, 1024, ch.guard);
        for (int n = 0; n < 512; ++n) buf[n] = x[n + 512];
        for (int n = 512; n < 1536; ++n) buf[n] = -x[1535 - n];
        for (int n = 1536; n < 2048; ++n) buf[n] = -x[n - 1536];
        if (seq == kLongStop) {
            for (int n = 0; n < 448; ++n) buf[n] = 0;
            for (int n = 0; n < 128; ++n) buf[448 + n] = MulHi(buf[448 + n], shortPrev[n]);
            for (int n = 576; n < 1024; ++n) buf[n] >>= 1;  // window 1: the same fraction bits
        } else {
            for (int n = 0; n < 1024; ++n) buf[n] = MulHi(buf[n], longPrev[n]);
        }
        if (seq == kLongStart) {
            for (int n = 1024; n < 1472; ++n) buf[n] >>= 1;
            for (int n = 0; n < 128; ++n) buf[1472 + n] = MulHi(buf[1472 + n], shortCur[127 - n]);
            for (int n = 1600; n < 2048; ++n) buf[n] = 0;
        } else {
            for (int n = 0; n < 1024; ++n) buf[1024 + n] = MulHi(buf[1024 + n], longCur[1023 - n]);
        }
    }
    for (int n = 0; n < 1024; ++n) {
        // Two short windows overlap in each of ov and buf: the sum may reach 2^31.
        const int64_t v = (int64_t(ov[n]) + buf[n] + 4) >> 3;
        pcm[n * stride + outCh] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        ov[n] = buf[1024 + n];
    }
    w->prevShape[outCh] = cur;
}

}  // namespace aac
