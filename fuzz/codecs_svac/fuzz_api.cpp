// The decoder through its entry points: a key, the layer flags and the way the input is
// split come from the first bytes, the rest is the stream. Every call gets an exactly
// sized copy of its input; pictures are taken and released after each call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bitstream.h"
#include "context.h"
#include "svac/SvacDec.h"

namespace {

void quiet(const char*) {}

// Sequences above 64 x 64 macroblocks are passed over: they decode correctly but slowly.
bool small_sequence(const uint8_t* unit, size_t size)
{
    static SVAC_Context* probe = [] { return SVAC_Open(nullptr); }();
    if (!probe)
        return false;
    probe->sps_active = -1;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), unit, size);
    SVAC_InputData in{copy.get(), int32_t(size), 3, 0};
    SVAC_ExtInfo ext;
    SVAC_Decode(probe, &in, &ext);
    if (probe->sps_active < 0)
        return true;
    const SVAC_Sps& s = probe->sps[probe->sps_active];
    return s.mb_width * s.mb_height <= 64 * 64;
}

void drain(SVAC_Context* ctx, bool reverse)
{
    SVAC_OutputFrame frames[32];
    int n = 0;
    while (n < 32 && SVAC_Get_OutputFrame(ctx, &frames[n]) == 0) {
        // Touch the corners of the picture: they must lie inside its planes.
        volatile uint8_t sink = frames[n].plane_y[0];
        const int bytes = frames[n].bit_depth > 8 ? 2 : 1;
        sink = frames[n].plane_y[int64_t(frames[n].height - 1) * frames[n].stride_y +
                                 (frames[n].width - 1) * bytes];
        (void)sink;
        ++n;
    }
    for (int i = 0; i < n; ++i)
        SVAC_Release_OutputFrame(ctx, &frames[reverse ? n - 1 - i : i]);
}

void feed(SVAC_Context* ctx, const uint8_t* data, size_t size, int flags, bool reverse)
{
    if (size == 0)
        return;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
    std::memcpy(copy.get(), data, size);
    size_t done = 0;
    for (int guard = 0; guard < 64 && done < size; ++guard) {
        SVAC_InputData in{copy.get() + done, int32_t(size - done), flags, 0};
        SVAC_ExtInfo ext;
        const int r = SVAC_Decode(ctx, &in, &ext);
        drain(ctx, reverse);
        if (r <= 0)
            break;
        done += size_t(r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool init = [] {
        svac_set_print_hook(quiet);
        SVAC_Init(int32_t(SVAC_GetCpuFlags()));
        return true;
    }();
    (void)init;
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    size_t at = 1;
    SVAC_Context* ctx = SVAC_Open(nullptr);
    if (!ctx)
        return 0;
    if (mode & 4) {
        const size_t n = data[at++] % 48;
        if (at + n <= size) {
            SVAC_SetKey(ctx, data + at, uint32_t(n));
            at += n;
        }
    }
    const int flags = mode & 3;
    const bool reverse = mode & 16;
    const uint8_t* s = data + at;
    const size_t len = at < size ? size - at : 0;
    if (mode & 8) {
        // Chunks of pseudo-random sizes, split anywhere.
        uint32_t x = 0x9E3779B9u ^ mode;
        size_t p = 0;
        while (p < len) {
            x = x * 1664525u + 1013904223u;
            size_t n = 1 + (x >> 8) % 512;
            if (n > len - p)
                n = len - p;
            feed(ctx, s + p, n, flags, reverse);
            p += n;
        }
    } else {
        // One NAL unit per call, as the playback library feeds it.
        std::vector<size_t> starts;
        for (size_t i = 0; i + 2 < len; ++i)
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
                starts.push_back(i);
        starts.push_back(len);
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            const uint8_t* unit = s + starts[k];
            const size_t n = starts[k + 1] - starts[k];
            if (n > 3 && ((unit[3] >> 2) & 15) == 7 && !small_sequence(unit, n))
                continue;
            feed(ctx, unit, n, flags, reverse);
        }
    }
    SVAC_Close(ctx);
    return 0;
}
