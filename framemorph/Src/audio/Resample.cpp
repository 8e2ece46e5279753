/*
 * Changes the rate of mono 16-bit sound by interpolating between neighbouring input samples. A
 * state is created, given its rates and then fed buffer after buffer; its phase, last two samples
 * and filter history carry over, so consecutive buffers join without a break. Upsampled output
 * also passes through the low-pass filter, whose table is built when the rates are set.
 */
#include "audio/Resample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Tarvo {
namespace FrameMorph {

namespace {
int16_t clamp16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

void buildTable(ResampleState* s) {
    // The cutoff lies 200 Hz below half the input rate, as a fraction of the output rate: 8000 to
    // 16000 Hz gives 3800 / 16000 = 0.2375.
    const double fc = (s->inRate * 0.5 - 200.0) / s->outRate;
    for (int i = 0; i < 32; ++i) {
        // The centre falls between two taps, so x is never 0 in the division below, and one
        // computed half can be mirrored into the other.
        const double x = i - 31.5;
        double h = std::sin(2.0 * M_PI * fc * x) / (M_PI * x) * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / 63.0)) * 32768.0;
        h = h >= 0 ? h - 0.5 : h + 0.5;
        if (h > 32767.0) h = 32767.0;
        if (h < -32768.0) h = -32768.0;
        const int16_t c = static_cast<int16_t>(h);
        s->coef[i] = c;
        s->coef[63 - i] = c;
    }
}

// Quadratic interpolation at p / q between y0 and y1, ym the sample before y0.
int32_t interpolate(int16_t ym, int16_t y0, int16_t y1, int64_t p, int64_t q) {
    // d is p / q in Q15 and e its square. p must stay below q, or d would not fit 16 bits. With p
    // / q = 1/2 and samples 0, 100, 200, d is 16384, e is 8192 and the result 150. It can exceed
    // 32767, so the callers clamp it.
    const int32_t d = static_cast<int16_t>(static_cast<int32_t>(p * 32768 / q));
    const int32_t e = (d * d) >> 15;
    const int64_t inner = ((static_cast<int64_t>(e - d) * ym + static_cast<int64_t>(d + e) * y1) >> 1) -
                          static_cast<int64_t>(e) * y0;
    int64_t r = y0 + (inner >> 15);
    if (r <= -32768) r = -32768;
    return static_cast<int32_t>(r);
}

int16_t filter(ResampleState* s, int16_t sample) {
    s->history[s->position] = sample;
    s->position = (s->position + 1) & 63;
    int32_t acc = 0;
    // After the step above, position marks the oldest sample. The newest is left out at no cost:
    // it would meet coef[63], which the window makes 0. Shifting each product by 6 keeps the sum
    // of 63 terms within 32 bits; the last shift by 9 completes the Q15 scaling.
    for (int k = 0; k < 63; ++k) acc += (static_cast<int32_t>(s->coef[k]) * s->history[(s->position + k) & 63]) >> 6;
    return clamp16(acc >> 9);
}
}  // namespace

int Resample_Create(ResampleState** state) {
    if (!state) return -1;
    // Zeroed memory makes the stream start from silence at phase 0. It comes from calloc, so
    // Resample_Destroy must use free.
    auto* s = static_cast<ResampleState*>(std::calloc(1, sizeof(ResampleState)));
    if (!s) return -1;
    s->inRate = 8000;
    s->outRate = 8000;
    *state = s;
    return 0;
}

int Resample_SetFormat(ResampleState* s, const ResampleFormat& f) {
    if (!s) return -1;
    if (f.inRate < 0 || f.outRate < 0) return -1;
    if (f.frameBytes < 2) return -2;
    s->inRate = f.inRate;
    s->outRate = f.outRate;
    s->frameBytes = f.frameBytes;
    // Phase, last samples and history are left alone, so setting the format again in mid-stream
    // does not restart the sound.
    if (f.inRate < f.outRate && f.outRate > 0) buildTable(s);
    return 0;
}

int64_t Resample_MaxOutput(const ResampleState* s, int64_t inBytes) {
    if (!s || s->frameBytes < 2) return 0;
    const int64_t frames = inBytes / s->frameBytes;
    if (s->inRate <= 0 || s->outRate <= 0 || s->inRate == s->outRate) return frames * 2;
    // The 2 extra samples allow for rounding and the phase carried over: 100 frames from 8000 to
    // 16000 Hz give at most 202 samples, 404 bytes.
    return (frames * s->outRate / s->inRate + 2) * 2;
}

int Resample_Process(ResampleState* s, const ResampleBuffer* in, ResampleBuffer* out) {
    if (!s || !in || !out || !in->data || !out->data) return -1;
    if (in->length <= 0) return -2;
    if (in->frameBytes < 2) return -3;
    if (in->channels != 1) return -4;
    if (s->inRate <= 0 || s->outRate <= 0) return -1;
    const int64_t capacity = out->length;
    const int64_t frames = in->length / in->frameBytes;
    // Tested before the state or the output changes, so a refused buffer leaves the stream where
    // it was.
    if (Resample_MaxOutput(s, frames * in->frameBytes) > capacity) return -5;

    out->sampleRate = s->outRate;
    out->bitsPerSample = 16;
    out->frameBytes = s->frameBytes;
    out->channels = 1;
    int16_t* dst = reinterpret_cast<int16_t*>(out->data);
    int64_t written = 0;
    for (int64_t i = 0; i < frames; ++i) {
        int16_t y;
        // Copying the bytes lets the input start at an odd address.
        std::memcpy(&y, in->data + i * in->frameBytes, sizeof y);
        if (s->inRate == s->outRate) {
            dst[written++] = y;
            s->last = 0;
            s->previous = 0;
            continue;
        }
        if (s->inRate > s->outRate) {
            // Phase counts in units of 1 / outRate of an input step. From 16000 to 8000 Hz it runs
            // 0, 8000, 0, so every second input sample gives an output.
            if (s->phase < s->outRate) {
                dst[written++] = clamp16(interpolate(s->previous, s->last, y, s->phase, s->outRate));
                s->phase += s->inRate;
            }
            s->phase -= s->outRate;
        } else {
            // From 8000 to 16000 Hz, phases 0 and 8000 each give an output before 16000 ends the
            // loop: two samples for one.
            for (;;) {
                const int32_t v = interpolate(s->previous, s->last, y, s->phase, s->outRate);
                dst[written++] = filter(s, clamp16(v));
                s->phase += s->inRate;
                if (s->phase >= s->outRate) break;
            }
            s->phase -= s->outRate;
        }
        s->previous = s->last;
        s->last = y;
    }
    out->length = static_cast<int32_t>(written * 2);
    return 0;
}

int Resample_Destroy(ResampleState* s) {
    if (!s) return -1;
    std::free(s);
    return 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
