// The multi-picture merge: four 960x1080 4:2:0 pictures side by side into one
// 3840x1080 buffer, beside a plain memcpy of the same bytes. Bytes per second are the
// merged picture's.
#include "VideoDecode/MultiDecode.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace klplay;

constexpr int kSubWidth = 960;
constexpr int kHeight = 1080;
constexpr int kCount = 4;

// The frame and target descriptors point into this object's own vectors, so it is built in place
// and must not be copied: a copy would still describe the original's memory.
struct Pictures {
    std::vector<uint8_t> data[kCount];
    SF_YUV_FRAME frames[kCount]{};
    bool present[kCount] = {true, true, true, true};
    std::vector<uint8_t> target;
    SF_REF_FRAME buffer{};

    Pictures()
    {
        const int stride = kSubWidth + 64; // decoders pad their lines
        for (int i = 0; i < kCount; ++i) {
            // Each source gets its own flat value, 20, 60, 100 and 140. With the padded stride of
            // 1024 one source takes 1658880 bytes.
            data[i].assign(size_t(stride) * kHeight * 3 / 2, uint8_t(40 * i + 20));
            SF_YUV_FRAME& f = frames[i];
            f.pPlane[0] = data[i].data();
            f.pPlane[1] = f.pPlane[0] + size_t(stride) * kHeight;
            f.pPlane[2] = f.pPlane[1] + size_t(stride / 2) * (kHeight / 2);
            f.nStride[0] = stride;
            f.nStride[1] = f.nStride[2] = stride / 2;
            f.nWidth[0] = kSubWidth;
            f.nWidth[1] = f.nWidth[2] = kSubWidth / 2;
            f.nHeight[0] = kHeight;
            f.nHeight[1] = f.nHeight[2] = kHeight / 2;
            f.nBitDepth = 8;
            f.nFrameType = 1;
        }
        const int width = kSubWidth * kCount;
        target.resize(size_t(width) * kHeight * 3 / 2);
        buffer.pY = target.data();
        // In the unpadded 3840x1080 target U starts at byte 4147200 and V at 5184000, of 6220800
        // in all.
        buffer.pU = buffer.pY + size_t(width) * kHeight;
        buffer.pV = buffer.pU + size_t(width / 2) * (kHeight / 2);
        buffer.nStrideY = width;
        buffer.nStrideU = buffer.nStrideV = width / 2;
        buffer.nLinesY = kHeight;
        buffer.nLinesU = buffer.nLinesV = kHeight / 2;
    }
};

void BM_CoalesceFour960x1080(benchmark::State& state)
{
    Pictures p;
    SF_YUV_FRAME merged{};
    for (auto _ : state) {
        // A refused merge stops the benchmark with an error, so no rate is reported for work that
        // was not done.
        if (!CMultiDecode::CoalesceYUV(p.frames, p.present, kCount, kHeight, &p.buffer, &merged)) {
            state.SkipWithError("merge refused");
            break;
        }
        benchmark::DoNotOptimize(p.target.data());
        // Forces the pending writes to count as visible, so the compiler cannot drop a merge that
        // the next one overwrites.
        benchmark::ClobberMemory();
    }
    // The rate counts target bytes, without the sources' padding; the memcpy benchmark uses the
    // same figure, so the two compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.target.size()));
}
BENCHMARK(BM_CoalesceFour960x1080);

void BM_MemcpySameBytes(benchmark::State& state)
{
    Pictures p;
    for (auto _ : state) {
        size_t at = 0;
        for (int i = 0; i < kCount; ++i) {
            // A quarter of the target is 1555200 bytes, which fits in each source's 1658880. The
            // result is no valid picture; only the amount of memory moved matters.
            const size_t n = p.target.size() / kCount;
            std::memcpy(p.target.data() + at, p.data[i].data(), n);
            at += n;
        }
        benchmark::DoNotOptimize(p.target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.target.size()));
}
BENCHMARK(BM_MemcpySameBytes);

} // namespace

BENCHMARK_MAIN();
