// Nanoseconds per call of the signal-processing kernels that feature word 0 installs (plain
// C, apart from the loop filters, which take the baseline SSE2 forms), beside the
// naive reference forms of the tests doing the same work on the same inputs. Each case
// first checks that kernel and reference agree on its inputs; a mismatch ends the run
// with exit status 1.
//
// Usage: bench_svac_kernels [filter-substring] [min-milliseconds-per-case]
#include "KernelReference.h"
#include "dsp.h"
#include "residual8x8.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Minimum measuring time for each timed side of a case, so a case that runs takes at least twice
// this long, plus its check. main can replace it from the second argument.
int g_min_ms = 200;
int g_failures = 0;
// Timed dequantisation loops add a result here; because it is volatile, the compiler has to
// perform the accesses and cannot drop the work that produced the value.
volatile uint32_t g_sink = 0;

// Calls fn(i) for i cycling over `inputs` until at least g_min_ms have passed.
double ns_per_call(int inputs, const std::function<void(int)>& fn)
{
    long calls = 0;
    const auto start = Clock::now();
    auto now = start;
    // The clock is read once per full pass over the inputs, which spreads its cost over the pass
    // and weights the inputs equally. At least one pass runs, so the division below never sees
    // zero calls. The call through std::function is part of the time of both sides.
    do {
        for (int i = 0; i < inputs; ++i)
            fn(i);
        calls += inputs;
        now = Clock::now();
    } while (std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() < g_min_ms);
    return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

// Takes times that were already measured and prints them only if the check passed. The factor is
// reference time over kernel time: 50 ns against 200 ns prints x4.0, and a value below 1 means the
// kernel is the slower one.
void report(const std::string& name, bool ok, double kernel_ns, double ref_ns)
{
    if (!ok) {
        std::printf("%-28s MISMATCH against the reference\n", name.c_str());
        ++g_failures;
        return;
    }
    std::printf("%-28s %9.1f ns/call   reference %9.1f ns/call   x%.1f\n", name.c_str(), kernel_ns, ref_ns,
                ref_ns / kernel_ns);
}

// Blocks allocates room for exactly this many blocks, so loops that index blocks must stay below
// it.
constexpr int kInputs = 512;

// Blocks of samples held in one buffer, one block per input, rows 32 samples apart.
struct Blocks {
    // Bytes per sample, 1 up to 8 bits and 2 above. Members are initialised in declaration order,
    // and stride and mem are computed from the ones before them, so bytes, stride, rows and mem
    // must stay in this order.
    int bytes;
    // Distance between rows in bytes, not samples: 32 for 8-bit and 64 for 10-bit. The kernels are
    // passed this byte value.
    int32_t stride;
    int rows;
    // Starts zeroed, with 64 spare bytes after the last block. For 10-bit blocks of 8 rows that is
    // 512 * 64 * 8 + 64 = 262208 bytes.
    std::vector<uint8_t> mem;
    Blocks(int bitdepth, int rows_per_block)
        : bytes(bitdepth > 8 ? 2 : 1), stride(32 * bytes), rows(rows_per_block), mem(size_t(kInputs) * stride * rows + 64)
    {
    }
    // Address of sample (x, y) of block i. With 10-bit samples and 8 rows per block, block 2 at x
    // 3, y 1 lies at byte (2 * 8 + 1) * 64 + 3 * 2 = 1094. Nothing is range-checked: x of 32 or
    // more lands in the next row and y of rows or more in the next block.
    uint8_t* block(int i, int x = 0, int y = 0)
    {
        return mem.data() + (static_cast<ptrdiff_t>(i) * rows + y) * stride + x * bytes;
    }
    int get(int i, int x, int y)
    {
        if (bytes == 1)
            return *block(i, x, y);
        // Going through memcpy reads the two bytes in native order without breaking the aliasing
        // rules for a byte buffer.
        uint16_t v;
        std::memcpy(&v, block(i, x, y), 2);
        return v;
    }
    // Stores the low 8 or 16 bits of v without clipping, so callers must pass a value already
    // within the sample range.
    void set(int i, int x, int y, int v)
    {
        if (bytes == 1) {
            *block(i, x, y) = static_cast<uint8_t>(v);
        } else {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(block(i, x, y), &s, 2);
        }
    }
};

// A plain substring test, and a null filter selects everything. "/10" picks the 10-bit cases,
// while "idct" picks the combined dequant_idct8x8 cases as well as the plain transforms.
bool selected(const std::string& name, const char* filter)
{
    return !filter || name.find(filter) != std::string::npos;
}

// Checks and times the inverse transforms that add their residual to a prediction in place. The
// expected sample is the prediction plus the reference residual, clipped to the bit depth.
void bench_idct(const SVAC_Dsp& dsp, const char* filter)
{
    for (int n : {4, 8})
        for (int bitdepth : {8, 10}) {
            const std::string name = "idct" + std::to_string(n) + "x" + std::to_string(n) + "_add/" + std::to_string(bitdepth);
            if (!selected(name, filter))
                continue;
            const int maxval = (1 << bitdepth) - 1;
            // The seed depends only on the case, here 810 for 8x8 at 10 bits, so a case gets the
            // same inputs whether or not the filter skips the others.
            std::mt19937 rng(n * 100 + bitdepth);
            std::vector<std::vector<int32_t>> coeffs(kInputs, std::vector<int32_t>(n * n));
            Blocks pred(bitdepth, n);
            for (int i = 0; i < kInputs; ++i) {
                // About two thirds of the coefficients are zero; the rest fall in -1024..1024.
                for (auto& c : coeffs[i])
                    c = rng() % 3 ? 0 : static_cast<int32_t>(rng() % 2049) - 1024;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        pred.set(i, x, y, static_cast<int>(rng() % (maxval + 1)));
            }
            // The tables are indexed by bit depth minus 8, so 8-bit kernels sit at index 0 and
            // 10-bit ones at index 2.
            const svac_idct_add_fn fn = (n == 8 ? dsp.idct8x8_add : dsp.idct4x4_add)[bitdepth - 8];
            // Check: one call per input on a copy.
            bool ok = true;
            {
                // The kernel overwrites its destination, so it works on a copy and pred keeps the
                // original samples needed for the expected values.
                Blocks out = pred;
                for (int i = 0; i < kInputs && ok; ++i) {
                    std::vector<int32_t> c = coeffs[i];
                    // Computed before the kernel gets the mutable coefficient buffer, so nothing
                    // the kernel writes there can change the expected result.
                    const std::vector<int32_t> r = svacref::idct_residual(n, c.data());
                    fn(out.block(i), c.data(), out.stride);
                    for (int y = 0; y < n && ok; ++y)
                        for (int x = 0; x < n && ok; ++x)
                            ok = out.get(i, x, y) == svacref::clip(0, maxval, int64_t{pred.get(i, x, y)} + r[y * n + x]);
                }
            }
            std::vector<int32_t> scratch(n * n);
            // Both timed loops add to this one buffer, and the reference carries on from what the
            // kernel left. The same residual is added in each round, so samples drift towards 0 or
            // maxval; only the times matter here, as the check is already done.
            Blocks work = pred;
            const double k = ns_per_call(kInputs, [&](int i) {
                // The coefficients are restored before each call because the kernel may modify
                // them. The copy is therefore included in the kernel time.
                std::memcpy(scratch.data(), coeffs[i].data(), sizeof(int32_t) * n * n);
                fn(work.block(i), scratch.data(), work.stride);
            });
            const double r = ns_per_call(kInputs, [&](int i) {
                const std::vector<int32_t> res = svacref::idct_residual(n, coeffs[i].data());
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        work.set(i, x, y, svacref::clip(0, maxval, int64_t{work.get(i, x, y)} + res[y * n + x]));
            });
            report(name, ok, k, r);
        }
}

// Checks and times dequantisation from a list of value pairs into a full block of n * n
// coefficients.
void bench_dequant(const SVAC_Dsp& dsp, const char* filter)
{
    for (int n : {4, 8}) {
        const std::string name = "dequant" + std::to_string(n) + "x" + std::to_string(n);
        if (!selected(name, filter))
            continue;
        std::mt19937 rng(n);
        // Each list is flat, with entries 2k and 2k + 1 forming pair k, so the pair count handed
        // to the kernel is size() / 2.
        std::vector<std::vector<int16_t>> pairs(kInputs);
        std::vector<int> qps(kInputs);
        for (int i = 0; i < kInputs; ++i) {
            // One to 8 pairs for a 4x4 block and one to 32 for an 8x8 block; the list is never
            // empty.
            const int count = 1 + static_cast<int>(rng() % (n * n / 2));
            for (int k = 0; k < count; ++k) {
                pairs[i].push_back(static_cast<int16_t>(1 + rng() % 3));
                pairs[i].push_back(static_cast<int16_t>(static_cast<int>(rng() % 21) - 10));
            }
            qps[i] = static_cast<int>(rng() % 64);
        }
        const svac_dequant_fn fn = n == 8 ? dsp.dequant8x8 : dsp.dequant4x4;
        std::vector<int32_t> buf(n * n);
        bool ok = true;
        for (int i = 0; i < kInputs && ok; ++i) {
            // The last argument selects the scan, and i % 2 alternates between two of them so both
            // are checked and timed.
            fn(pairs[i].data(), buf.data(), qps[i], static_cast<int32_t>(pairs[i].size() / 2), i % 2);
            // The whole block is compared, and buf still holds the previous input's result when
            // the kernel starts. A kernel that skipped clearing a position would thus show up as a
            // mismatch once a stale non-zero value remained there.
            ok = buf == svacref::dequant(n, pairs[i], qps[i], i % 2);
        }
        const double k = ns_per_call(kInputs, [&](int i) {
            fn(pairs[i].data(), buf.data(), qps[i], static_cast<int32_t>(pairs[i].size() / 2), i % 2);
            g_sink = g_sink + static_cast<uint32_t>(buf[0]);
        });
        const double r = ns_per_call(kInputs, [&](int i) {
            // The reference returns a new vector each time, so its figure includes that
            // allocation.
            g_sink = g_sink + static_cast<uint32_t>(svacref::dequant(n, pairs[i], qps[i], i % 2)[0]);
        });
        report(name, ok, k, r);
    }
}

void bench_intra(const SVAC_Dsp& dsp, const char* filter)
{
    // Indexed by mode number, so the order must follow the luma mode constants and there must be a
    // name for each of SVAC_PRED_LUMA_MODES.
    static const char* luma_names[] = {"vert", "hor", "dc", "down_left", "down_right", "dc_left", "dc_top", "dc_128"};
    for (int bitdepth : {8, 10})
        for (int n : {4, 8, 0}) { // 0: chroma plane
            const int maxval = (1 << bitdepth) - 1;
            std::mt19937 rng(bitdepth * 7 + n);
            // Neighbour samples in kernel format: 25 for the top followed by 25 for the left, with
            // room for two bytes each. The 8-bit cases use only the first 50 bytes. vals holds the
            // same samples as ints for the reference.
            std::vector<std::vector<uint8_t>> nb(kInputs, std::vector<uint8_t>(2 * 25 * 2));
            std::vector<std::vector<int>> vals(kInputs, std::vector<int>(50));
            for (int i = 0; i < kInputs; ++i)
                for (int k = 0; k < 50; ++k) {
                    int v = static_cast<int>(rng() % (maxval + 1));
                    // Sample 25 is the first of the left array. Both arrays begin with the corner
                    // sample above and to the left of the block, so the two copies must be equal.
                    if (k == 25)
                        v = vals[i][0]; // shared corner
                    vals[i][k] = v;
                    if (bitdepth == 8) {
                        nb[i][k] = static_cast<uint8_t>(v);
                    } else {
                        const uint16_t s = static_cast<uint16_t>(v);
                        std::memcpy(&nb[i][2 * k], &s, 2);
                    }
                }
            const int modes = n == 0 ? 1 : SVAC_PRED_LUMA_MODES;
            for (int mode = 0; mode < modes; ++mode) {
                // Chroma plane prediction covers an 8x8 block; n is 0 there only to mark the case.
                const int size = n == 0 ? 8 : n;
                const std::string name = (n == 0 ? std::string("chroma8x8_plane")
                                                 : "intra" + std::to_string(n) + "x" + std::to_string(n) + "_" +
                                                       luma_names[mode]) +
                                         "/" + std::to_string(bitdepth);
                if (!selected(name, filter))
                    continue;
                const svac_intra_pred_fn fn = n == 0   ? dsp.intra_pred_chroma[bitdepth - 8][SVAC_PRED_CHROMA_PLANE]
                                              : n == 4 ? dsp.intra_pred4x4[bitdepth - 8][mode]
                                                       : dsp.intra_pred8x8[bitdepth - 8][mode];
                const int bytes = bitdepth > 8 ? 2 : 1;
                Blocks out(bitdepth, size);
                auto top = [&](int i) { return nb[i].data(); };
                // The left array starts 25 samples in, at byte 25 for 8-bit and byte 50 for
                // 10-bit.
                auto left = [&](int i) { return nb[i].data() + 25 * bytes; };
                auto ref = [&](int i) {
                    return n == 0 ? svacref::intra_plane_h264(vals[i].data(), vals[i].data() + 25, bitdepth)
                                  : svacref::intra_luma(n, mode, vals[i].data(), vals[i].data() + 25, bitdepth);
                };
                bool ok = true;
                for (int i = 0; i < kInputs && ok; ++i) {
                    fn(out.block(i), top(i), left(i), out.stride);
                    const std::vector<int> want = ref(i);
                    for (int y = 0; y < size && ok; ++y)
                        for (int x = 0; x < size && ok; ++x)
                            ok = out.get(i, x, y) == want[y * size + x];
                }
                const double k = ns_per_call(kInputs, [&](int i) { fn(out.block(i), top(i), left(i), out.stride); });
                const double r = ns_per_call(kInputs, [&](int i) {
                    const std::vector<int> p = ref(i);
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x)
                            out.set(i, x, y, p[y * size + x]);
                });
                report(name, ok, k, r);
            }
        }
}

// Checks and times the kernels that double a block in both directions: 8x8 to 16x16 for luma and
// 4x4 to 8x8 for chroma.
void bench_upsample(const SVAC_Dsp& dsp, const char* filter)
{
    for (int bitdepth : {8, 10})
        for (bool luma : {true, false}) {
            const std::string name = std::string(luma ? "upsample_luma" : "upsample_chroma") + "/" + std::to_string(bitdepth);
            if (!selected(name, filter))
                continue;
            const int w = luma ? 8 : 4;
            const int n = luma ? 8 : 4;
            const int maxval = (1 << bitdepth) - 1;
            // Source blocks with a ring of 2 samples, stored 12 rows per block.
            Blocks src(bitdepth, 12);
            std::mt19937 rng(bitdepth + luma);
            // Fills the whole buffer, including columns beyond the ring, so a kernel that read the
            // wrong neighbour would meet random samples and not zeros. The buffer size is even, so
            // the two-byte writes end exactly at its end.
            for (size_t b = 0; b < src.mem.size(); b += static_cast<size_t>(src.bytes)) {
                const int v = static_cast<int>(rng() % (maxval + 1));
                if (src.bytes == 1) {
                    src.mem[b] = static_cast<uint8_t>(v);
                } else {
                    const uint16_t s = static_cast<uint16_t>(v);
                    std::memcpy(&src.mem[b], &s, 2);
                }
            }
            Blocks dst(bitdepth, 2 * n);
            const svac_upsample_fn fn = (luma ? dsp.upsample_luma : dsp.upsample_chroma)[bitdepth - 8];
            // The block starts at (2, 2) of its area, which leaves two samples readable above and
            // to the left. Luma needs 2 + 8 + 2 = 12 rows, the full height of the area; chroma
            // uses 8 of them.
            auto origin = [&](int i) { return src.block(i, 2, 2); };
            auto ref = [&](int i) {
                // The reference addresses samples relative to the block, so x = -2 maps to column
                // 0 of the area.
                return svacref::upsample(w, n, maxval, [&](int x, int y) { return src.get(i, x + 2, y + 2); });
            };
            bool ok = true;
            for (int i = 0; i < kInputs && ok; ++i) {
                fn(dst.block(i), origin(i), dst.stride, src.stride, n);
                const std::vector<int> want = ref(i);
                for (int y = 0; y < 2 * n && ok; ++y)
                    for (int x = 0; x < 2 * w && ok; ++x)
                        ok = dst.get(i, x, y) == want[y * 2 * w + x];
            }
            const double k = ns_per_call(kInputs, [&](int i) { fn(dst.block(i), origin(i), dst.stride, src.stride, n); });
            const double r = ns_per_call(kInputs, [&](int i) {
                const std::vector<int> p = ref(i);
                for (int y = 0; y < 2 * n; ++y)
                    for (int x = 0; x < 2 * w; ++x)
                        dst.set(i, x, y, p[y * 2 * w + x]);
            });
            report(name, ok, k, r);
        }
}

// Checks and times the single-edge filters for luma and chroma in both directions. The reference
// works line by line, while the kernel handles the whole segment in one call.
void bench_loop_filter(const SVAC_Dsp& dsp, const char* filter)
{
    static const char* kinds[] = {"lf_luma_ver", "lf_luma_hor", "lf_chroma_ver", "lf_chroma_hor"};
    for (int bitdepth : {8, 10})
        for (int kind = 0; kind < SVAC_LF_KINDS; ++kind) {
            const std::string name = std::string(kinds[kind]) + "/" + std::to_string(bitdepth);
            if (!selected(name, filter))
                continue;
            // The kind number encodes the case: 0 and 1 are luma, and even numbers are vertical
            // edges. The names above and the first index of the loop_filter table rely on this
            // same order.
            const bool luma = kind < 2;
            const bool vertical = kind % 2 == 0;
            const int lines = luma ? 16 : 8;
            // Offsets, steps and thresholds are multiplied by 4 at 10 bits, matching the two extra
            // bits of sample range.
            const int scale = bitdepth == 10 ? 4 : 1;
            const int maxval = (1 << bitdepth) - 1;
            // Each input: a 16 x 16 area holding one segment, smooth content with steps,
            // so that most lines pass the filter conditions.
            Blocks area(bitdepth, 16);
            std::mt19937 rng(bitdepth * 4 + kind);
            for (int i = 0; i < kInputs; ++i) {
                // Leaves headroom so that no sample overflows. At 8 bits base is at most 215 + 20
                // = 235, and adding 5 of noise and a step of 5 gives 245; at 10 bits the largest
                // sample is 943 + 23 + 20 = 986.
                const int base = static_cast<int>(rng() % (maxval + 1 - 40 * scale)) + 20 * scale;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        area.set(i, x, y, base + static_cast<int>(rng() % (6 * scale)) + ((vertical ? x : y) >= 4 ? 5 * scale : 0));
            }
            struct Params {
                int alpha, beta;
                // One threshold and one strength for each half of the segment.
                uint8_t tc0[2], bs[2];
            };
            std::vector<Params> params(kInputs);
            for (int i = 0; i < kInputs; ++i) {
                // Cycles through the strength patterns: 3 sets both halves to 3, and otherwise the
                // second half gets 0, 1 or 2 while the first gets 1 or 2. Every fourth input thus
                // has a second half that must stay unfiltered.
                const uint8_t s = static_cast<uint8_t>(i % 4);
                params[i] = {(20 + static_cast<int>(rng() % 60)) * scale, (3 + static_cast<int>(rng() % 10)) * scale,
                             {static_cast<uint8_t>(rng() % 5 * scale), static_cast<uint8_t>(rng() % 5 * scale)},
                             {s == 3 ? uint8_t{3} : static_cast<uint8_t>(1 + rng() % 2), s == 3 ? uint8_t{3} : s}};
            }
            const svac_loop_filter_fn fn = dsp.loop_filter[kind][bitdepth - 8];
            // Points at the first sample past the edge, at column or row 4 where the step in the
            // content lies. The four samples before the edge are at negative offsets from it.
            auto q0 = [&](Blocks& b, int i) { return vertical ? b.block(i, 4, 0) : b.block(i, 0, 4); };
            // Maps a line along the edge and a position k across it to x and y; k 0 to 3 lie
            // before the edge and 4 to 7 after it.
            auto sample = [&](int line, int k) { return vertical ? std::pair{k, line} : std::pair{line, k}; };
            auto ref = [&](Blocks& b, int i) {
                const Params& p = params[i];
                for (int line = 0; line < lines; ++line) {
                    int s[8];
                    for (int k = 0; k < 8; ++k) {
                        const auto [x, y] = sample(line, k);
                        s[k] = b.get(i, x, y);
                    }
                    const int half = line / (lines / 2);
                    // Strength 3 is looked up in bs[0] alone and applies to the whole segment as
                    // mode 2. Otherwise each half is filtered normally in mode 1 if its strength
                    // is non-zero, or left alone in mode 0.
                    const int mode = p.bs[0] == 3 ? 2 : (p.bs[half] ? 1 : 0);
                    svacref::filter_line(s, luma, mode, p.alpha, p.beta, p.tc0[half], maxval);
                    for (int k = 0; k < 8; ++k) {
                        const auto [x, y] = sample(line, k);
                        b.set(i, x, y, s[k]);
                    }
                }
            };
            bool ok = true;
            {
                Blocks a = area, b = area;
                for (int i = 0; i < kInputs; ++i) {
                    fn(q0(a, i), a.stride, params[i].alpha, params[i].beta, params[i].tc0, params[i].bs);
                    ref(b, i);
                }
                // Comparing the complete buffers also catches writes outside the lines and samples
                // that the filter may change.
                ok = a.mem == b.mem;
            }
            // Timed rounds filter the same edges again, as smoothed by the previous round.
            Blocks work = area;
            const double k = ns_per_call(kInputs, [&](int i) {
                fn(q0(work, i), work.stride, params[i].alpha, params[i].beta, params[i].tc0, params[i].bs);
            });
            // The kernel's timed rounds have smoothed the edges, so the reference gets the
            // original content back and both sides start from the same samples.
            work.mem = area.mem;
            const double r = ns_per_call(kInputs, [&](int i) { ref(work, i); });
            report(name, ok, k, r);
        }
}

// The 8-bit inner luma edges of a 4x4 intra macroblock (at 4, 8 and 12) in one call
// beside the three calls of the luma slot it stands for, on smooth 16 x 16 areas with a
// step at each edge; each input checked against the three calls first.
void bench_loop_filter_inner4(const SVAC_Dsp& dsp, const char* filter)
{
    static const char* names[] = {"lf_luma_inner4_ver/8", "lf_luma_inner4_hor/8"};
    for (int dir = 0; dir < 2; ++dir) {
        if (!selected(names[dir], filter))
            continue;
        const svac_loop_filter_fn inner = dsp.loop_filter_inner4[dir][0];
        const svac_loop_filter_fn single = dsp.loop_filter[dir][0];
        // The combined filter replaces one particular luma filter, recorded in
        // loop_filter_inner4_of. If there is no combined form, or the recorded filter is not the
        // installed one, the case is skipped without counting as a failure.
        if (!inner || dsp.loop_filter_inner4_of[dir][0] != single)
            continue;
        const bool vertical = dir == 0;
        Blocks area(8, 16);
        std::mt19937 rng(900 + dir);
        for (int i = 0; i < kInputs; ++i) {
            // The largest sample is 219 + 5 + 12 = 236, so nothing wraps at 8 bits.
            const int base = static_cast<int>(rng() % 200) + 20;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    area.set(i, x, y, base + static_cast<int>(rng() % 6) + ((vertical ? x : y) / 4) * 4);
        }
        struct Params {
            int alpha, beta;
            uint8_t tc0[2], bs[2];
        };
        std::vector<Params> params(kInputs);
        for (int i = 0; i < kInputs; ++i) {
            // The first half has strength 1 or 2 and the second 0 to 2; strength 3 does not occur
            // in this case.
            const uint8_t b0 = static_cast<uint8_t>(1 + rng() % 2), b1 = static_cast<uint8_t>(rng() % 3);
            params[i] = {20 + static_cast<int>(rng() % 60), 3 + static_cast<int>(rng() % 10),
                         {static_cast<uint8_t>(rng() % 5), static_cast<uint8_t>(rng() % 5)}, {b0, b1}};
        }
        auto three = [&](Blocks& b, int i) {
            const Params& p = params[i];
            // Edges are filtered in ascending order, and the order matters: with four samples on
            // each side, samples 4 to 7 lie beside both the edge at 4 and the edge at 8, so a
            // later call may read what an earlier one changed.
            for (int e = 4; e < 16; e += 4)
                single(vertical ? b.block(i, e, 0) : b.block(i, 0, e), b.stride, p.alpha, p.beta, p.tc0, p.bs);
        };
        bool ok = true;
        {
            Blocks a = area, b = area;
            for (int i = 0; i < kInputs; ++i) {
                // The combined form takes the corner of the 16 x 16 area, whereas each single call
                // takes a pointer to its own edge.
                inner(a.block(i), a.stride, params[i].alpha, params[i].beta, params[i].tc0, params[i].bs);
                three(b, i);
            }
            ok = a.mem == b.mem;
        }
        Blocks work = area;
        const double k = ns_per_call(kInputs, [&](int i) {
            inner(work.block(i), work.stride, params[i].alpha, params[i].beta, params[i].tc0, params[i].bs);
        });
        work.mem = area.mem;
        const double r = ns_per_call(kInputs, [&](int i) { three(work, i); });
        report(names[dir], ok, k, r);
    }
}

// The combined 8x8 dequantisation and transform (16-bit coefficients where they fit)
// beside the two slots run in turn, on blocks of one to eight coded positions in the
// low frequencies (most blocks of a stream at these rates) and some dense ones, with the
// word's table; each input checked against the slots first.
void bench_dequant_idct(const SVAC_Dsp& dsp, const char* filter)
{
    for (int bitdepth : {8, 10}) {
        const std::string name = "dequant_idct8x8/" + std::to_string(bitdepth);
        if (!selected(name, filter))
            continue;
        // Serves both as the index into idct8x8_add and as the depth argument of the combined
        // function.
        const int row = bitdepth - 8;
        const int maxval = (1 << bitdepth) - 1;
        std::mt19937 rng(700 + bitdepth);
        std::vector<std::vector<int16_t>> pairs(kInputs);
        std::vector<int> qps(kInputs);
        Blocks pred(bitdepth, 8);
        for (int i = 0; i < kInputs; ++i) {
            // Every eighth input is dense with 20 to 49 pairs; the others have 1 to 8. The count >
            // 8 test below therefore tells the two groups apart exactly.
            const int count = i % 8 == 7 ? 20 + int(rng() % 30) : 1 + int(rng() % 8);
            for (int k = 0; k < count; ++k) {
                pairs[i].push_back(int16_t(1 + rng() % (count > 8 ? 2 : 4)));
                pairs[i].push_back(int16_t(int(rng() % 9) - 4));
            }
            // Gives 20 to 43 at 8 bits and 34 to 57 at 10 bits.
            qps[i] = 7 * bitdepth - 36 + int(rng() % 24);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    pred.set(i, x, y, static_cast<int>(rng() % (maxval + 1)));
        }
        // One block of coefficients shared by both paths: the separate slots pass their
        // intermediate result through it, and the combined function takes it as working space.
        alignas(16) int32_t scratch[64];
        bool ok = true;
        {
            Blocks a = pred, b = pred;
            for (int i = 0; i < kInputs; ++i) {
                const int count = int(pairs[i].size() / 2);
                // Must run first, as it fills scratch with the coefficients that the transform
                // then adds to the prediction.
                dsp.dequant8x8(pairs[i].data(), scratch, qps[i], count, SVAC_SCAN_FRAME);
                dsp.idct8x8_add[row](a.block(i), scratch, a.stride);
                svac_dequant_idct8x8_add(dsp, row, pairs[i].data(), qps[i], count, SVAC_SCAN_FRAME, b.block(i), b.stride,
                                         scratch);
            }
            ok = a.mem == b.mem;
        }
        Blocks work = pred;
        const double k = ns_per_call(kInputs, [&](int i) {
            svac_dequant_idct8x8_add(dsp, row, pairs[i].data(), qps[i], int(pairs[i].size() / 2), SVAC_SCAN_FRAME,
                                     work.block(i), work.stride, scratch);
        });
        // The reference column here is the time of the two installed kernels in turn, so the
        // factor shows the gain from combining them. The samples continue from the previous timing
        // and are not restored.
        const double r = ns_per_call(kInputs, [&](int i) {
            dsp.dequant8x8(pairs[i].data(), scratch, qps[i], int(pairs[i].size() / 2), SVAC_SCAN_FRAME);
            dsp.idct8x8_add[row](work.block(i), scratch, work.stride);
        });
        report(name, ok, k, r);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // An empty first argument counts as no filter, which allows a time to be given while still
    // running all cases.
    const char* filter = argc > 1 && argv[1][0] ? argv[1] : nullptr;
    if (argc > 2)
        g_min_ms = std::max(1, std::atoi(argv[2]));
    // Zeroed before the install, so a slot that the install does not set stays null; the
    // inner-edge case depends on this to detect a missing combined filter.
    SVAC_Dsp dsp{};
    svac_dsp_install(&dsp, 0);
    std::printf("word 0 kernels (loop filters SSE2, the rest plain C), %d inputs per case, at least %d ms each\n", kInputs, g_min_ms);
    bench_idct(dsp, filter);
    bench_dequant(dsp, filter);
    bench_dequant_idct(dsp, filter);
    bench_intra(dsp, filter);
    bench_upsample(dsp, filter);
    bench_loop_filter(dsp, filter);
    bench_loop_filter_inner4(dsp, filter);
    // Failures are only counted while the cases run, so a mismatch does not stop the later ones. A
    // filter that matches nothing also ends with status 0.
    if (g_failures) {
        std::printf("%d case(s) disagree with the reference\n", g_failures);
        return 1;
    }
    return 0;
}
