/*
 * Converts one channel of 16-bit PCM from the input rate to the rate set on the instance.
 * ResampleProcess walks the input frames and, whenever the phase is below the output rate, writes
 * a value interpolated from the current sample and the two before it. Phase and history stay in
 * the handle, so consecutive blocks join without a seam.
 */
#include "AudioRender/PcmResampleCore.h"

#include "utils/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <new>

using Tarvo::Utils::ReadLeI16;
using Tarvo::Utils::WriteLe16;

namespace klplay {

namespace {

struct ResampleState {
    int16_t p1 = 0; // previous input sample
    int16_t p2 = 0; // the one before
    int32_t outRate = 8000;
    // Position between p1 and the current input, in units of 1 / outRate of an input step.
    int32_t phase = 0;
};

// The quadratic through p2, p1 and x at fraction phase / r between p1 and x. The products
// are taken in 64 bits: in 32 bits the sum can pass the range for full-scale input.
int Interpolate(const ResampleState& s, int x)
{
    // f is the fraction in Q15 and m its square; the phase is below outRate here, so f fits 16
    // bits. With p2 = 0, p1 = 100, x = 200 and phase 8000 of 16000, f = 16384, m = 8192 and the
    // result is 100 + 50 = 150.
    const int64_t f = int16_t((int64_t(s.phase) * 32768) / s.outRate);
    const int64_t m = int16_t((f * f) >> 15);
    const int64_t v = s.p1 + (((((m + f) * x + (m - f) * s.p2) >> 1) - m * s.p1) >> 15);
    return int(std::clamp<int64_t>(v, -32768, 32767));
}

} // namespace

int ResampleCreate(void** handle)
{
    if (handle == nullptr) {
        return -1;
    }
    *handle = new (std::nothrow) ResampleState;
    return *handle != nullptr ? 0 : -1;
}

int ResampleDestroy(void* handle)
{
    if (handle == nullptr) {
        return -1;
    }
    delete static_cast<ResampleState*>(handle);
    return 0;
}

int ResampleSetOutRate(void* handle, const int32_t* rate)
{
    if (handle == nullptr || rate == nullptr || *rate <= 0) {
        return -1;
    }
    static_cast<ResampleState*>(handle)->outRate = *rate;
    return 0;
}

int ResampleProcess(void* handle, const RESAMPLE_INPUT* in, RESAMPLE_OUTPUT* out)
{
    if (handle == nullptr || in == nullptr || out == nullptr || in->pData == nullptr || out->pData == nullptr ||
        in->nSampleRate <= 0 || in->nBlockAlign <= 0) {
        return -1;
    }
    ResampleState& s = *static_cast<ResampleState*>(handle);
    // nLength is both capacity and result, so it is read before being zeroed below.
    const int capacity = std::max(out->nLength, 0);
    const int step = out->nBlockAlign > 0 ? out->nBlockAlign : 2;
    const int R = in->nSampleRate;
    const int r = s.outRate;
    out->nLength = 0;
    out->nSampleRate = r;
    out->nBits = 16;
    int written = 0;
    auto put = [&](int v) {
        // Only the 2 bytes of the sample must fit, not a whole step: with step 4, a capacity of 6
        // takes two samples.
        if (written * step + 2 > capacity) {
            return false;
        }
        WriteLe16(out->pData + written * step, v);
        ++written;
        return true;
    };
    const int offset = 2 * std::max(in->nChannel, 0);
    for (int pos = 0; pos + offset + 2 <= in->nLength; pos += in->nBlockAlign) {
        const int x = ReadLeI16(in->pData + pos + offset);
        if (R == r) {
            if (!put(x)) {
                break;
            }
            continue;
        }
        bool full = false;
        if (R > r) {
            // Going down, an input gives one output or none. From 16000 to 8000 the phase runs 0,
            // 8000, 0, so every second input writes one.
            if (s.phase < r) {
                full = !put(Interpolate(s, x));
                s.phase += R;
            }
        } else {
            // Going up, an input gives one or more outputs: from 8000 to 16000 the phases 0 and
            // 8000 each write one.
            while (s.phase < r && !full) {
                full = !put(Interpolate(s, x));
                s.phase += R;
            }
        }
        if (full) {
            break;
        }
        s.phase -= r;
        s.p2 = s.p1;
        s.p1 = int16_t(x);
    }
    // Equal rates copy samples without recording history, so old values are cleared before a later
    // rate change could use them.
    if (R == r) {
        s.p1 = 0;
        s.p2 = 0;
    }
    out->nLength = 2 * written;
    return 0;
}

} // namespace klplay
