// Nanoseconds per call of the decoder's signal-processing slots, portable against SSSE3:
// every motion-compensation slot (luma positions of both block sizes, put and avg, chroma
// widths 8 and 4), the loop filter, the inverse transforms and the intra predictors of the
// 8-bit row, and the 10-bit motion compensation (portable only). Each case first checks
// that both tables give the same bytes on its inputs; a mismatch ends the run with exit
// status 1.
//
// Usage: bench_svac_mc [filter-substring] [min-milliseconds-per-case]
#include "dsp.h"

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

int g_min_ms = 100;
int g_failures = 0;
const char* g_filter = "";

constexpr int kInputs = 256;
constexpr int32_t kStride = 64; // bytes per row of every buffer
constexpr int kRows = 40;       // rows per input block (source windows fit)

// Thread CPU time in nanoseconds: the machine may be shared.
double cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

double ns_per_call(const std::function<void(int)>& fn)
{
    long calls = 0;
    const double start = cpu_ns();
    double now = start;
    do {
        for (int i = 0; i < kInputs; ++i)
            fn(i);
        calls += kInputs;
        now = cpu_ns();
    } while (now - start < g_min_ms * 1e6);
    return (now - start) / static_cast<double>(calls);
}

struct Buffers {
    std::vector<uint8_t> src, dst;
    // ten_bit: little-endian 16-bit samples of 0..1023.
    Buffers(std::mt19937& rng, bool ten_bit)
        : src(size_t(kInputs) * kRows * kStride + 64), dst(size_t(kInputs) * kRows * kStride + 64)
    {
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(ten_bit && (i & 1) ? rng() & 3 : rng());
        for (size_t i = 0; i < dst.size(); ++i)
            dst[i] = static_cast<uint8_t>(ten_bit && (i & 1) ? rng() & 3 : rng());
    }
    // Block i at row 8, column 16 of its area (room for every read window).
    uint8_t* s(int i) { return src.data() + (size_t(i) * kRows + 8) * kStride + 16; }
    uint8_t* d(int i) { return dst.data() + (size_t(i) * kRows + 8) * kStride + 16; }
};

// Runs `call(table, i)` with both tables on the same inputs, compares the destinations,
// then times both.
void bench(const std::string& name, const SVAC_Dsp& p, const SVAC_Dsp& v, std::mt19937& rng,
           const std::function<void(const SVAC_Dsp&, Buffers&, int)>& call, bool has_vector = true)
{
    if (name.find(g_filter) == std::string::npos)
        return;
    Buffers a(rng, !has_vector);
    Buffers b = a;
    for (int i = 0; i < kInputs; ++i) {
        call(p, a, i);
        call(v, b, i);
    }
    if (a.dst != b.dst) {
        std::printf("%-28s MISMATCH between portable and SSSE3\n", name.c_str());
        ++g_failures;
        return;
    }
    const double tp = ns_per_call([&](int i) { call(p, a, i); });
    if (!has_vector) {
        std::printf("%-28s portable %8.1f ns/call\n", name.c_str(), tp);
        return;
    }
    const double tv = ns_per_call([&](int i) { call(v, b, i); });
    std::printf("%-28s portable %8.1f ns/call   ssse3 %8.1f ns/call   x%.2f\n", name.c_str(), tp, tv, tp / tv);
}

const char* const kPos[16] = {"copy", "h1",   "h2", "h3",   "v1",   "h1v1", "h2v1", "h3v1",
                              "v2",   "h1v2", "h2v2", "h3v2", "v3", "h1v3", "h2v3", "h3v3"};

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        g_filter = argv[1];
    if (argc > 2)
        g_min_ms = std::atoi(argv[2]);
    SVAC_Dsp p{}, v{};
    svac_dsp_install(&p, 0);
    svac_dsp_install(&v, SVAC_CPU_SSSE3_BIT);
    std::mt19937 rng(23);

    for (int size = 0; size < SVAC_MC_SIZES; ++size)
        for (int avg = 0; avg < 2; ++avg)
            for (int pos = 0; pos < SVAC_MC_POSITIONS; ++pos) {
                const std::string name = std::string("luma8 ") + (avg ? "avg" : "put") + (size ? "8 " : "16 ") + kPos[pos];
                bench(name, p, v, rng, [&](const SVAC_Dsp& t, Buffers& b, int i) {
                    (avg ? t.avg_luma : t.put_luma)[SVAC_DSP_ROW_8][size][pos](b.d(i), b.s(i), kStride);
                });
            }
    for (int w = 0; w < 2; ++w)
        for (int avg = 0; avg < 2; ++avg) {
            const std::string name = std::string("chroma8 ") + (avg ? "avg" : "put") + (w ? " w4" : " w8");
            bench(name, p, v, rng, [&](const SVAC_Dsp& t, Buffers& b, int i) {
                (avg ? t.avg_chroma : t.put_chroma)[SVAC_DSP_ROW_8][w](b.d(i), b.s(i), kStride, w ? 8 : 16, i & 7,
                                                                       (i >> 3) & 7);
            });
        }
    // Both chroma planes of a 16x16 block in one call (Cr 24 samples right of Cb), every
    // fraction in turn; 10-bit portable only.
    for (int depth = 0; depth < 2; ++depth)
        for (int avg = 0; avg < 2; ++avg) {
            const std::string name = std::string(depth ? "chroma10 " : "chroma8 ") + (avg ? "avg2" : "put2") + " w8";
            const int row = depth ? SVAC_DSP_ROW_10 : SVAC_DSP_ROW_8, z = depth + 1;
            bench(
                name, p, v, rng,
                [&](const SVAC_Dsp& t, Buffers& b, int i) {
                    (avg ? t.avg_chroma2 : t.put_chroma2)[row](b.d(i), b.d(i) + 24 * z, b.s(i), b.s(i) + 24 * z,
                                                               kStride, 8, i & 7, (i >> 3) & 7);
                },
                depth == 0);
        }
    // 10-bit motion compensation: every position (no SSSE3 forms exist).
    for (int pos = 0; pos < SVAC_MC_POSITIONS; ++pos) {
        const std::string name = std::string("luma10 put16 ") + kPos[pos];
        bench(
            name, p, v, rng,
            [&](const SVAC_Dsp& t, Buffers& b, int i) {
                t.put_luma[SVAC_DSP_ROW_10][SVAC_MC_16X16][pos](b.d(i) - 16, b.s(i) - 16, kStride);
            },
            false);
    }
    const char* const kLf[4] = {"lf luma ver", "lf luma hor", "lf chroma ver", "lf chroma hor"};
    for (int kind = 0; kind < SVAC_LF_KINDS; ++kind)
        bench(kLf[kind], p, v, rng, [&](const SVAC_Dsp& t, Buffers& b, int i) {
            const uint8_t tc0[2] = {static_cast<uint8_t>(i & 7), static_cast<uint8_t>((i >> 3) & 7)};
            const uint8_t bs[2] = {static_cast<uint8_t>(i % 4 == 0 ? 3 : 1 + (i & 1)), static_cast<uint8_t>(1 + (i >> 1 & 1))};
            // Filter the destination (random content; thresholds loose enough to act).
            t.loop_filter[kind][SVAC_DSP_ROW_8](b.d(i), kStride, 40 + (i & 127), 4 + (i & 15), tc0, bs);
        });
    for (int n : {4, 8})
        bench(n == 4 ? "idct4x4 add" : "idct8x8 add", p, v, rng, [&](const SVAC_Dsp& t, Buffers& b, int i) {
            int32_t coeffs[64];
            const uint8_t* s = b.s(i);
            for (int k = 0; k < n * n; ++k)
                coeffs[k] = (s[k] & 3) ? 0 : static_cast<int8_t>(s[k + 64]) * 16;
            (n == 4 ? t.idct4x4_add : t.idct8x8_add)[SVAC_DSP_ROW_8](b.d(i), coeffs, kStride);
        });
    for (int m = 0; m < SVAC_PRED_LUMA_MODES; ++m)
        for (int n : {4, 8})
            bench("intra" + std::to_string(n) + "x" + std::to_string(n) + " mode " + std::to_string(m), p, v, rng,
                  [&](const SVAC_Dsp& t, Buffers& b, int i) {
                      (n == 4 ? t.intra_pred4x4 : t.intra_pred8x8)[SVAC_DSP_ROW_8][m](b.d(i), b.s(i), b.s(i) + 32,
                                                                                      kStride);
                  });
    bench("intra chroma plane", p, v, rng, [&](const SVAC_Dsp& t, Buffers& b, int i) {
        t.intra_pred_chroma[SVAC_DSP_ROW_8][SVAC_PRED_CHROMA_PLANE](b.d(i), b.s(i), b.s(i) + 32, kStride);
    });
    if (g_failures) {
        std::printf("%d case(s) disagree\n", g_failures);
        return 1;
    }
    return 0;
}
