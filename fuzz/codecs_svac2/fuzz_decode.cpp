// Fuzz target of the SVAC 2.0 decoder: the input is split at its start codes and fed unit by
// unit, as the playback adapter does; every picture is taken out and handed back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "svac2/Svac2Dec.h"
#include "svac2dec_context.h"
#include "svac2dec_log.h"

namespace {
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        svac2dec_set_sink(quiet);
        SVAC2_Init();
        return true;
    }();
    (void)ready;
    SVAC2_OpenParam param{};
    void* ctx = SVAC2_Open(&param);
    if (!ctx) return 0;
    auto ext = std::make_unique<SVAC2_ExtInfo>();
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
    starts.push_back(size);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        SVAC2_InputData in{data + starts[k], static_cast<int32_t>(starts[k + 1] - starts[k]), 3};
        SVAC2_Decode(ctx, &in, ext.get());
        // Sequences of up to 65536 x 65536 are valid but need gigabytes and seconds; the
        // fuzzer keeps to pictures of up to 65 superblocks of 64 x 64 (4160 samples wide,
        // the first width of two uniform tile columns): a picture of many superblocks runs
        // the same code as one of a few, for longer.
        const auto* c = static_cast<const SVAC2_Context*>(ctx);
        if (((int64_t{c->width} + 63) / 64) * ((int64_t{c->height} + 63) / 64) > 65) break;
        SVAC2_OutputFrame out;
        while (SVAC2_Get_OutputFrame(ctx, &out) == 0) {
            // Touch the picture's corners: they must be readable.
            volatile uint8_t sink = out.plane[0][0];
            sink = out.plane[0][static_cast<ptrdiff_t>(out.height - 1) * out.stride[0] + out.width - 1];
            (void)sink;
            SVAC2_Release_OutputFrame(ctx, &out);
        }
    }
    SVAC2_Close(ctx);
    return 0;
}
