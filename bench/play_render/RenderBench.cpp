// 1080p YUV 4:2:0 pictures through the render kernels and the renders. The X-based
// benchmarks start their own Xvfb (GLX on, MIT-SHM on) unless DISPLAY is set.
#include <benchmark/benchmark.h>

#include "VideoRender/CD3DRender.h"
#include "VideoRender/CDDrawRender.h"
#include "VideoRender/CYuvToBgr24.h"

#include "RenderTestSupport.h"
#include "XvfbServer.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

namespace {

using klplay::test::YuvPicture;

// Built on the first call and kept until the process ends. All benchmarks read this one picture,
// so their numbers rest on the same input.
YuvPicture& Picture1080()
{
    static YuvPicture* picture = [] {
        auto* p = new YuvPicture(1920, 1080, 1920, 960);
        p->FillNoise(42);
        return p;
    }();
    return *picture;
}

void BM_OwnConverterPlain(benchmark::State& state)
{
    YuvPicture& p = Picture1080();
    // A BGR24 line of 1920 pixels takes 5760 bytes, the stride passed below, and the whole picture
    // 6220800.
    std::vector<uint8_t> out(size_t(1920) * 3 * 1080);
    for (auto _ : state) {
        klplay::CYuvToBgr24::Convert(p.y.data(), 1920, p.u.data(), p.v.data(), 960, 1920, 1080, out.data(), 5760);
        // Makes the compiler treat the output as used, so the conversion is not dropped as dead
        // work.
        benchmark::DoNotOptimize(out.data());
    }
    // The library divides a rate counter by the elapsed seconds: 200 iterations in 0.5 s show as
    // 400 fps.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OwnConverterPlain)->Unit(benchmark::kMillisecond);

// Input, strides and output size match BM_OwnConverterPlain, so the two results differ only by the
// kernel.
void BM_OwnConverterSimd(benchmark::State& state)
{
    YuvPicture& p = Picture1080();
    std::vector<uint8_t> out(size_t(1920) * 3 * 1080);
    for (auto _ : state) {
        klplay::CYuvToBgr24::ConvertSimd(p.y.data(), 1920, p.u.data(), p.v.data(), 960, 1920, 1080, out.data(),
                                         5760);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OwnConverterSimd)->Unit(benchmark::kMillisecond);

void BM_SwscaleBgr24(benchmark::State& state)
{
    YuvPicture& p = Picture1080();
    // The 64 bytes past the picture are spare room behind the last line.
    std::vector<uint8_t> out(size_t(1920) * 3 * 1080 + 64);
    // Source and target sizes are equal, so only the pixel format changes. The context is made
    // before the loop and freed after it, which keeps its setup out of the timing.
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_YUV420P, 1920, 1080, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    const uint8_t* in[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    const int inStride[4] = {1920, 960, 960, 0};
    // BGR24 is packed, so only the first of swscale's four plane slots is filled.
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {5760, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, in, inStride, 0, 1080, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwscaleBgr24)->Unit(benchmark::kMillisecond);

// An X server for the render benchmarks: the caller's, or a private Xvfb.
bool EnsureDisplay()
{
    static std::unique_ptr<klplay::test::XvfbServer> server; // ended at exit
    if (std::getenv("DISPLAY")) {
        return true;
    }
    server = std::make_unique<klplay::test::XvfbServer>();
    return server->Start({"+extension", "GLX"});
}

// Works for a render class that has Open, AddWindow and Render, called in that order. Opening and
// binding happen before the timed loop.
template <typename Render>
void RenderTo720(benchmark::State& state)
{
    if (!EnsureDisplay()) {
        state.SkipWithError("no X server");
        return;
    }
    YuvPicture& p = Picture1080();
    // Declared before the render, so the render is destroyed first, while its window still exists.
    klplay::test::TestWindow window(0, 0, 1280, 720);
    Render render;
    render.Open();
    if (render.AddWindow(window.Handle()) < 0) {
        state.SkipWithError("the render cannot bind the window");
        return;
    }
    for (auto _ : state) {
        if (render.Render(&p.frame, nullptr, nullptr) < 0) {
            // SkipWithError does not leave the loop by itself; the break does.
            state.SkipWithError("render failed");
            break;
        }
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Copy into the YV12 surface, convert and stretch to 1280x720 BGRX, XShmPutImage, sync.
void BM_DDrawRender1080To720(benchmark::State& state)
{
    RenderTo720<klplay::CDDrawRender>(state);
}
// Wall time is used because the X server's share of the work runs in another process and would not
// show in this thread's CPU time.
BENCHMARK(BM_DDrawRender1080To720)->Unit(benchmark::kMillisecond)->UseRealTime();

// GL frame time (llvmpipe): upload, shader conversion and stretch, swap, finish.
void BM_D3DRender1080To720(benchmark::State& state)
{
    RenderTo720<klplay::CD3DRender>(state);
}
BENCHMARK(BM_D3DRender1080To720)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
