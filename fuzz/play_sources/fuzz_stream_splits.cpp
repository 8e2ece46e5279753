// Stream bytes through the parser binding twice: whole, and in pieces whose sizes the
// first bytes choose.
#include "StreamAnalyzer/CSFFrameSift.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

class Counter : public klplay::ISFParserCallback {
public:
    int onOutputFrame(intptr_t, klplay::SF_FRAME_INFO* f) override
    {
        ++frames;
        // Touch the frame bytes: they must be readable for their whole length.
        if (f->pFrameData && f->nFrameLen) {
            sum += f->pFrameData[0] + f->pFrameData[f->nFrameLen - 1];
        }
        return 0;
    }
    int OnRawData(const uint8_t*, int, int) override { return 0; }
    int frames = 0;
    unsigned sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (4u << 20)) {
        return 0;
    }
    uint32_t seed;
    std::memcpy(&seed, data, 4);
    data += 4;
    size -= 4;
    Counter whole, split;
    {
        klplay::CSFFrameSift sift;
        sift.Open(0, &whole);
        if (size > 0) {
            sift.InputData(0, data, int(size));
        }
        sift.Flush();
    }
    {
        klplay::CSFFrameSift sift;
        sift.Open(0, &split);
        size_t at = 0;
        while (at < size) {
            seed = seed * 1103515245u + 12345u;
            const size_t n = std::min<size_t>(size - at, 1 + (seed >> 8) % 8192);
            sift.InputData(0, data + at, int(n));
            at += n;
        }
        sift.Flush();
    }
    return 0;
}
