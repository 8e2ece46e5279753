// Whole-stream differential: the input is decoded once with the portable table (word 0)
// and once with the SSSE3 table (word 0x80); every output picture must be identical.
// The first byte picks the layer flags, the rest is the stream, fed one NAL unit per call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "context.h"
#include "dsp.h"
#include "print.h"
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

// Appends the samples of every waiting picture to out (with its geometry) and releases it.
void drain(SVAC_Context* ctx, std::vector<uint8_t>& out)
{
    SVAC_OutputFrame f{};
    while (SVAC_Get_OutputFrame(ctx, &f) == 0) {
        const int bytes = f.bit_depth > 8 ? 2 : 1;
        const int32_t geometry[4] = {f.width, f.height, f.bit_depth, f.chroma_format};
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(geometry),
                   reinterpret_cast<const uint8_t*>(geometry) + sizeof geometry);
        for (int r = 0; r < f.height; ++r) {
            const uint8_t* row = f.plane_y + int64_t(r) * f.stride_y;
            out.insert(out.end(), row, row + int64_t(f.width) * bytes);
        }
        if (f.plane_u) {
            const int cw = f.width / 2, ch = f.chroma_format == 2 ? f.height : f.height / 2;
            for (const auto& [plane, stride] : {std::pair{f.plane_u, f.stride_u}, std::pair{f.plane_v, f.stride_v}})
                for (int r = 0; r < ch; ++r) {
                    const uint8_t* row = plane + int64_t(r) * stride;
                    out.insert(out.end(), row, row + int64_t(cw) * bytes);
                }
        }
        SVAC_Release_OutputFrame(ctx, &f);
    }
}

std::vector<uint8_t> decode(uint32_t word, const std::vector<std::pair<size_t, size_t>>& units, const uint8_t* s,
                            int flags)
{
    SVAC_Init(int32_t(word));
    std::vector<uint8_t> out;
    SVAC_Context* ctx = SVAC_Open(nullptr);
    if (!ctx)
        return out;
    for (const auto& [at, n] : units) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
        std::memcpy(copy.get(), s + at, n);
        SVAC_InputData in{copy.get(), int32_t(n), flags, 0};
        SVAC_ExtInfo ext;
        SVAC_Decode(ctx, &in, &ext);
        drain(ctx, out);
    }
    SVAC_Close(ctx);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = [] {
        svac_set_print_hook(quiet);
        SVAC_Init(0);
        return true;
    }();
    (void)init;
    if (size < 2)
        return 0;
    const int flags = data[0] & 3;
    const uint8_t* s = data + 1;
    const size_t len = size - 1;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < len; ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            starts.push_back(i);
    starts.push_back(len);
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const size_t n = starts[k + 1] - starts[k];
        if (n > 3 && ((s[starts[k] + 3] >> 2) & 15) == 7 && !small_sequence(s + starts[k], n))
            continue;
        units.emplace_back(starts[k], n);
    }
    if (decode(0, units, s, flags) != decode(SVAC_CPU_SSSE3_BIT, units, s, flags))
        std::abort();
    return 0;
}
