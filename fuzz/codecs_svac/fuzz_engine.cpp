// The arithmetic decoding engine on an exactly sized buffer: the first byte picks the
// pattern of bin kinds, the rest is slice data. Decoding must end (the engine reports
// itself exhausted) without reading past the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cabac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t pattern = data[0];
    const size_t len = size - 1;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len ? len : 1]);
    if (len)
        std::memcpy(buf.get(), data + 1, len);
    auto e = std::make_unique<SVAC_Aec>();
    svac_aec_start(e.get(), buf.get(), len);
    // Every bin that does not end decoding fetches at most a few bits on average;
    // bound the work so a fault shows as a timeout-free failure.
    const size_t limit = 64 * (len + 4) + 4096;
    for (size_t i = 0; i < limit && !svac_aec_exhausted(e.get()); ++i) {
        const uint32_t k = (pattern >> (i % 8)) & 3u;
        const unsigned ctx = static_cast<unsigned>((i * 37 + pattern) % SVAC_AEC_CONTEXTS);
        switch (k) {
        case 0: svac_aec_decode_bin(e.get(), &e->contexts[ctx]); break;
        case 1: svac_aec_decode_bin_mixed(e.get(), &e->contexts[ctx], &e->contexts[(ctx + 1) % SVAC_AEC_CONTEXTS]); break;
        case 2: svac_aec_decode_fixed(e.get()); break;
        default:
            if (svac_aec_decode_terminate(e.get()))
                return 0;
            break;
        }
    }
    return 0;
}
