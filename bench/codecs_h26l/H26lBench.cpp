// H.26L decoder speed on writer-made streams of CIF and 1080p pictures: an intra
// picture, then P B B groups (quarter-sample vectors near a slow global motion,
// residuals, some intra and skipped macroblocks; B pictures half direct, half
// bi-predicted with residuals), at a bit rate near that of the noisy x264 streams of
// compare_ffmpeg.sh. Every frame must decode (return 2) and every call after the first
// must hand a picture back, else the benchmark fails.
//   bench_h26l                      Google Benchmark runs
//   bench_h26l --fps W H FRAMES [RUNS]
//                                   decodes RUNS times (default 1) and prints the median,
//                                   lowest and highest frames per second in user
//                                   processor time, and the last picture's checksum
//                                   (compare_ffmpeg.sh)
#include "H26lTestSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

namespace {

using h26lw::BitWriter;

struct Vec {
    int fx = 0, fy = 0;
};

struct Frame {
    std::vector<uint8_t> bytes;
    int type, b_count;
};

// Motion-vector predictor of a 16x16 block from the macroblock grid: inter[i] says
// whether macroblock i carries a vector of the direction predicted.
struct Grid {
    int cols, rows;
    std::vector<int8_t> ref;   // 0 inter, -1 not
    std::vector<Vec> mv;
    Vec pred(int x, int y) const
    {
        auto avail = [&](int i, int j) { return i >= 0 && j >= 0 && i < cols && j < rows && (j < y || (j == y && i < x)); };
        const bool aL = avail(x - 1, y), aU = avail(x, y - 1), aUR = avail(x + 1, y - 1);
        const bool aC = aUR ? true : avail(x - 1, y - 1);
        const int cx = aUR ? x + 1 : x - 1;
        auto r = [&](bool a, int i, int j) { return a ? ref[j * cols + i] : -1; };
        auto v = [&](bool a, int i, int j) { return a ? mv[j * cols + i] : Vec{}; };
        const int rL = r(aL, x - 1, y), rU = r(aU, x, y - 1), rC = r(aC, cx, y - 1);
        const Vec L = v(aL, x - 1, y), U = v(aU, x, y - 1), C = v(aC, cx, y - 1);
        const int n = (rL == 0) + (rU == 0) + (rC == 0);
        if (n == 1) return rL == 0 ? L : (rU == 0 ? U : C);
        if (!aU && !aC) return L;
        auto med = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
        Vec p;
        p.fx = med(L.fx, U.fx, C.fx);
        p.fy = med(L.fy, U.fy, C.fy);
        return p;
    }
};

void residual(BitWriter& w, std::mt19937& g, int cbp)
{
    for (int k = 0; k < 4; ++k)
        if ((cbp >> k) & 1)
            for (int b = 0; b < 4; ++b) h26lw::scan(w, 'A', h26lt::random_pairs(g, 16, 7, 8, 2));
    if (cbp >= 16)
        for (int p = 0; p < 2; ++p) h26lw::scan(w, 'C', h26lt::random_pairs(g, 4, 2, 4, 1));
    if (cbp >= 32)
        for (int p = 0; p < 8; ++p) h26lw::scan(w, 'A', h26lt::random_pairs(g, 15, 2, 4, 3));
}

std::vector<uint8_t> p_picture(int cols, int rows, std::mt19937& g, int t)
{
    BitWriter w;
    Grid grid{cols, rows, std::vector<int8_t>(size_t(cols * rows), -1), std::vector<Vec>(size_t(cols * rows))};
    int skips = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int i = y * cols + x, kind = int(g() % 20);
            if (kind < 2) {  // skipped
                ++skips;
                grid.ref[size_t(i)] = 0;
                continue;
            }
            w.ue(uint32_t(skips));
            skips = 0;
            if (kind == 2) {  // intra 16x16
                h26lw::I16Coeffs c;
                c.dc = h26lt::random_pairs(g, 16, 3, 10, 2);
                h26lw::i16_macroblock(w, 7, 2, 0, 0, c, true);
                continue;
            }
            // Slow global motion plus a little noise, in quarter samples.
            Vec v;
            v.fx = std::clamp(6 + (t % 5) - 2 + int(g() % 7) - 3, -60, 60);
            v.fy = std::clamp(-3 + int(g() % 5) - 2, -60, 60);
            const Vec p = grid.pred(x, y);
            w.ue(0);  // 16x16
            w.se(v.fx - p.fx);
            w.se(v.fy - p.fy);
            grid.ref[size_t(i)] = 0;
            grid.mv[size_t(i)] = v;
            const int cbp = int(g() % 48);
            w.ue(uint32_t(h26lw::cbp_index(cbp, false)));
            if (cbp) {
                w.se(0);
                residual(w, g, cbp);
            }
        }
    if (skips) w.ue(uint32_t(skips));
    return w.bytes();
}

std::vector<uint8_t> b_picture(int cols, int rows, std::mt19937& g)
{
    BitWriter w;
    Grid fw{cols, rows, std::vector<int8_t>(size_t(cols * rows), -1), std::vector<Vec>(size_t(cols * rows))};
    Grid bw = fw;
    int skips = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int i = y * cols + x;
            if (g() % 2) {
                ++skips;
                continue;
            }
            w.ue(uint32_t(skips));
            skips = 0;
            w.ue(3);  // 16x16 both directions
            Vec f, b;
            f.fx = int(g() % 9) - 4, f.fy = int(g() % 9) - 4;
            b.fx = -f.fx + int(g() % 3) - 1, b.fy = -f.fy;
            const Vec pf = fw.pred(x, y), pb = bw.pred(x, y);
            w.se(f.fx - pf.fx), w.se(f.fy - pf.fy), w.se(b.fx - pb.fx), w.se(b.fy - pb.fy);
            fw.ref[size_t(i)] = bw.ref[size_t(i)] = 0;
            fw.mv[size_t(i)] = f;
            bw.mv[size_t(i)] = b;
            const int cbp = int(g() % 48);
            w.ue(uint32_t(h26lw::cbp_index(cbp, false)));
            if (cbp) {
                w.se(0);
                residual(w, g, cbp);
            }
        }
    if (skips) w.ue(uint32_t(skips));
    return w.bytes();
}

std::vector<Frame> make_stream(int width, int height, int frames)
{
    const int cols = width / 16, rows = height / 16;
    std::mt19937 g(uint32_t(width * 7 + height));
    h26lw::Header h;
    h.flags = 0x03;
    h.init_qp = 12;
    std::vector<Frame> out;
    out.push_back({h26lw::frame(h, h26lt::textured_picture(cols * rows, 99)), 0, 0});
    for (int t = 1; int(out.size()) < frames; ++t) {
        out.push_back({h26lw::frame(h, p_picture(cols, rows, g, t)), 1, 2});
        for (int b = 0; b < 2 && int(out.size()) < frames; ++b) out.push_back({h26lw::frame(h, b_picture(cols, rows, g)), 2, 2});
    }
    return out;
}

// Sends the standard output to /dev/null while alive: the decoder prints its version
// line at every open, and the benchmark's own report goes to the standard output.
class Quiet {
public:
    Quiet()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~Quiet()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_;
};

size_t arena_size(int w, int h)
{
    const int64_t area = int64_t(w) * h;
    return area > 2073600 ? 58720256 : (area > 921600 ? 29360128 : 14680064);
}

// FNV-1a over the luma of a picture handed back.
uint64_t checksum(const H26L_OutputFrame& out, int w, int h)
{
    uint64_t x = 1469598103934665603ull;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) x = (x ^ out.y[r * out.y_stride + c]) * 1099511628211ull;
    return x;
}

// Decodes the stream once on a fresh instance; false when any frame fails. `last`
// receives the last picture handed back (valid until the block is reused), so that its
// checksum is taken outside the timed decode.
bool decode_all(std::vector<Frame>& s, int w, int h, std::vector<uint8_t>& arena, H26L_OutputFrame* last = nullptr)
{
    H26L_MemBlock mem{};
    mem.cur = arena.data();
    mem.left = int32_t(arena.size());
    void* handle = nullptr;
    int ready = 0;
    for (Frame& f : s) {
        H26L_InputData in{};
        in.width = w;
        in.height = h;
        in.pic.width = w;
        in.pic.height = h;
        in.pic.data = f.bytes.data();
        in.pic.capacity = 1048576;
        in.pic.length = int32_t(f.bytes.size());
        in.pic.coding_type = f.type;
        in.pic.b_count = f.b_count;
        if (!handle) {
            H26L_OpenParam op{};
            op.num_ref_frames = 5;
            op.mem = &mem;
            op.pic = &in.pic;
            Quiet quiet;
            handle = H26L_Open(&op);
            if (!handle) return false;
        }
        H26L_OutputFrame out{};
        if (H26L_Decode(handle, &in, &out) != 2) return false;
        ready += out.ready;
        if (last && out.ready) *last = out;
        benchmark::DoNotOptimize(out.y);
    }
    return ready == int(s.size()) - 1;
}

void BM_Decode(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), frames = 30;
    auto s = make_stream(w, h, frames);
    std::vector<uint8_t> arena(arena_size(w, h));
    H26L_OutputFrame out{};
    if (!decode_all(s, w, h, arena, &out)) state.SkipWithError("a frame failed to decode");
    const uint64_t first = checksum(out, w, h);
    for (auto _ : state)
        if (!decode_all(s, w, h, arena)) state.SkipWithError("a frame failed to decode");
    // A fresh instance in the reused block decodes the same pictures.
    if (!decode_all(s, w, h, arena, &out) || checksum(out, w, h) != first) state.SkipWithError("decoding is not repeatable");
    state.counters["fps"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->Args({352, 288})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--fps") {
        const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
        const int runs = argc == 6 ? std::max(1, std::atoi(argv[5])) : 1;
        auto s = make_stream(w, (h + 15) / 16 * 16, frames);
        std::vector<uint8_t> arena(arena_size(w, h));
        // User processor time, as ffmpeg's utime is: page faults of the first run (kernel
        // time) count on neither side.
        auto cpu = [] {
            rusage ru{};
            getrusage(RUSAGE_SELF, &ru);
            return double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) * 1e-6;
        };
        std::vector<double> fps;
        uint64_t first = 0;
        const int ch = (h + 15) / 16 * 16;
        for (int r = 0; r < runs; ++r) {
            H26L_OutputFrame out{};
            const double t0 = cpu();
            const bool ok = decode_all(s, w, ch, arena, &out);
            const double sec = cpu() - t0;
            if (!ok) {
                std::fprintf(stderr, "decode failed\n");
                return 1;
            }
            // Every run decodes the same pictures.
            const uint64_t sum = checksum(out, w, ch);
            if (r == 0) first = sum;
            if (sum != first) {
                std::fprintf(stderr, "decoding is not repeatable\n");
                return 1;
            }
            fps.push_back(frames / sec);
        }
        size_t bytes = 0;
        for (const Frame& f : s) bytes += f.bytes.size();
        std::sort(fps.begin(), fps.end());
        std::fprintf(stderr, "fps %.2f\nmin %.2f\nmax %.2f\nbytes per frame %zu\nchecksum %016llx\n", fps[fps.size() / 2],
                     fps.front(), fps.back(), bytes / s.size(), static_cast<unsigned long long>(first));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
