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

// Parsers hold large buffers: they are opened afresh every 16 inputs and only cleared in
// between, so that a run reaches its input count.
struct Pair {
    Counter whole, split;
    klplay::CSFFrameSift a, b;
    int uses = 0;
    void Next()
    {
        if (uses++ % 16 == 0) {
            a.Close();
            b.Close();
            a.Open(0, &whole);
            b.Open(0, &split);
        } else {
            a.ClearBuffer();
            b.ClearBuffer();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (4u << 20)) {
        return 0;
    }
    static Pair pair;
    pair.Next();
    uint32_t seed;
    std::memcpy(&seed, data, 4);
    data += 4;
    size -= 4;
    if (size > 0) {
        pair.a.InputData(0, data, int(size));
    }
    pair.a.Flush();
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size - at, 1 + (seed >> 8) % 8192);
        pair.b.InputData(0, data + at, int(n));
        at += n;
    }
    pair.b.Flush();
    return 0;
}
