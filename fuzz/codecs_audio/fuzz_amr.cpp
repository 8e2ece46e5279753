// Input: a piece size byte, then the stream, fed in pieces of exactly that size (copied to
// buffers of their own size), one frame per call.
#include "amrdec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t piece = 1 + data[0];
    data += 1;
    size -= 1;
    void* h = amrDecOpen();
    if (h == nullptr) return 0;
    size_t pos = 0;
    while (pos < size) {
        const size_t n = piece < size - pos ? piece : size - pos;
        std::vector<uint8_t> chunk(data + pos, data + pos + n);
        size_t used = 0;
        int rounds = 0;
        while (used < n && ++rounds < 1000) {
            int16_t out[160];
            int produced = 0;
            const int r = amrDecDecode(h, chunk.data() + used, int(n - used), out, &produced);
            if (r <= 0) break;
            if (size_t(r) > n - used || (produced != 0 && produced != 320)) __builtin_trap();
            used += size_t(r);
        }
        pos += n;
    }
    amrDecClose(h);
    return 0;
}
