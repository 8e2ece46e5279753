// Nanoseconds per frame of FW_InputFrame for each writer (MP4, KLAV, transport stream,
// program stream, RTP).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "framewrap/FrameWrapAPI.h"

namespace {
// Takes the output and drops it, so that the time measured is that of the writer and not of
// storing its packets.
void discard(FW_PACKET_INFO*, void*) {}

// An H.264 P slice of `size` bytes: a start code, a NAL header and random bytes with no
// start code inside.
std::vector<uint8_t> slice(size_t size, uint8_t nalHeader) {
    // `size` must be at least 5, since the start code and NAL header are written without a check.
    // They count towards it, so the frame is exactly `size` bytes.
    std::vector<uint8_t> f(size);
    std::mt19937 gen(42);
    f[0] = 0;
    f[1] = 0;
    f[2] = 0;
    f[3] = 1;
    f[4] = nalHeader;
    for (size_t i = 5; i < size; ++i) {
        uint8_t b = static_cast<uint8_t>(gen());
        // Replacing zeros is enough to keep start codes out, as each begins with zero bytes.
        f[i] = b == 0 ? 0x80 : b;
    }
    return f;
}

void run(benchmark::State& state, uint32_t type) {
    const size_t size = static_cast<size_t>(state.range(0));
    // The low five bits of the header byte are the NAL type: 0x65 gives 5, an IDR slice, and 0x41
    // gives 1, a non-IDR slice.
    std::vector<uint8_t> key = slice(size, 0x65);
    std::vector<uint8_t> p = slice(size, 0x41);
    FW_CREATE_PARAM cp{};
    cp.size = sizeof cp;
    cp.data_callback = discard;
    FW_HANDLE h = FW_CreateHandle(type, &cp);
    FW_HEADER_INFO hi{};
    FW_CreateHeader(h, &hi);
    FW_FRAME_INFO f{};
    f.size = sizeof f;
    f.frame_type = 1;
    f.encode_type = 4;
    f.width = 1920;
    f.height = 1080;
    f.frame_rate = 25;
    f.frame_pointer = key.data();
    f.frame_size = static_cast<uint32_t>(size);
    // The stream opens with a key frame (sub type 0) before timing starts; the loop then feeds the
    // same P slice again and again. Both buffers have the same length, so frame_size stays as it
    // is.
    FW_InputFrame(h, &f);
    f.frame_sub_type = 1;
    f.frame_pointer = p.data();
    int64_t frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FW_InputFrame(h, &f));
        ++frames;
        // Keep the index of one muxer within a long recording's size.
        if (frames % 200000 == 0) {
            // The new muxer needs its header and a key frame before P slices can follow, the same
            // order as above. The pause keeps this out of the time per frame, and the key frame is
            // not counted in `frames`.
            state.PauseTiming();
            FW_DestroyHandle(h);
            h = FW_CreateHandle(type, &cp);
            FW_CreateHeader(h, &hi);
            f.frame_sub_type = 0;
            f.frame_pointer = key.data();
            FW_InputFrame(h, &f);
            f.frame_sub_type = 1;
            f.frame_pointer = p.data();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(frames);
    // The bytes are those of the input frames, not of the writer's output, so container overhead
    // does not raise the rate.
    state.SetBytesProcessed(frames * static_cast<int64_t>(size));
    FW_DestroyHandle(h);
}

void BM_Mp4InputFrame(benchmark::State& s) { run(s, FW_PACKAGE_MP4); }
void BM_KlavInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_KAV); }
void BM_TsInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_TS); }
void BM_PsInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_PS); }
void BM_RtpInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_RTP); }
}  // namespace

// Frame sizes of 1, 50 and 500 KiB show the fixed cost per frame apart from the cost per byte.
BENCHMARK(BM_Mp4InputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_KlavInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_TsInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_PsInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_RtpInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK_MAIN();
