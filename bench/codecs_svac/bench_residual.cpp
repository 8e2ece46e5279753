// Nanoseconds per coded 8x8 block of the variable-length residual path alone: the block
// readers of inter luma and chroma (codes, dequantiser, transform and the add to the
// picture), on one payload of blocks drawn like the writer streams' inter residuals of
// bench_svac_decode (1 to 6 pairs, runs of 1 to 5, one magnitude in six from 2 to 7),
// with each feature word. A small working set: the figures move less with the load of
// the machine than the whole decoder's, so that two builds of the path compare closely.
// Each row prints a checksum of the pictures it made: both words and any two builds must
// print the same one (the run fails where the words differ).
//
// Usage: bench_svac_residual [blocks] [rounds] [min-milliseconds-per-round]
#include "SvacInterWriter.h"
#include "SvacStreamWriter.h"
#include "cpu_features.h"
#include "decoder_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using svac_test::BitWriter;
using svac_test::Coef;

struct Kind {
    const char* name;
    int set;
    int (*read)(SVAC_Context*, int, uint8_t*, int);
};

constexpr int kStride = 64;      // a 64x64 picture area, blocks placed in turn
constexpr int kQps[4] = {27, 28, 29, 28};

struct Payload {
    std::vector<uint8_t> bytes;
    int32_t bits = 0;
    int blocks = 0;
};

Payload make_payload(int set, int blocks, unsigned seed)
{
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    BitWriter bw;
    for (int b = 0; b < blocks; ++b) {
        std::vector<Coef> v;
        int pos = 0;
        const int count = 1 + rnd(6);
        for (int k = 0; k < count; ++k) {
            const int run1 = 1 + rnd(5);
            if (pos + run1 > 64)
                break;
            pos += run1;
            const int mag = rnd(6) == 0 ? 2 + rnd(6) : 1;
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        svac_test::InterSliceWriter::vlc_block(bw, v, set);
    }
    Payload p;
    p.bits = int32_t(bw.bit_count());
    p.bytes = bw.data();
    p.bytes.resize(p.bytes.size() + SVAC_BS_PADDING, 0);
    p.blocks = blocks;
    return p;
}

// Reads every block of the payload into the picture; false where a block fails.
bool pass(SVAC_Context* ctx, const Kind& k, const Payload& p, uint8_t* pic)
{
    svac_bs_init(&ctx->bs, p.bytes.data(), p.bits);
    for (int b = 0; b < p.blocks; ++b) {
        uint8_t* dst = pic + (b & 7) * 8 + ((b >> 3) & 7) * 8 * kStride;
        if (k.read(ctx, kQps[b & 3], dst, kStride) != 0)
            return false;
    }
    return true;
}

uint64_t checksum(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4096;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const int min_ms = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    const Kind kinds[] = {
        {"inter-luma-vlc-8bit", SVAC_VLC_INTER, svac_decode_inter_block8x8_vlc},
        {"chroma-vlc-8bit", SVAC_VLC_CHROMA, svac_decode_chroma_block8x8_vlc},
    };
    const uint32_t words[] = {0, SVAC_CPU_SSSE3_BIT};
    auto ctx = std::make_unique<SVAC_Context>();
    ctx->bit_depth = 8;
    ctx->field_parity = -1;
    ctx->sps_cur = &ctx->sps[0];
    ctx->sps_cur->chroma_format_idc = 1;
    int failures = 0;
    for (const Kind& k : kinds) {
        const Payload p = make_payload(k.set, blocks, 11u + unsigned(k.set));
        uint64_t sums[2] = {};
        for (int w = 0; w < 2; ++w) {
            svac_dsp_install(&svac_dsp, words[w]);
            std::vector<uint8_t> pic(size_t(kStride) * kStride, 128);
            // One pass from mid-grey gives the checksum; the timed passes go on from there.
            if (!pass(ctx.get(), k, p, pic.data())) {
                std::printf("%s/%x: FAILED (a block was refused)\n", k.name, words[w]);
                ++failures;
                continue;
            }
            sums[w] = checksum(pic.data(), pic.size());
            std::vector<double> ns;
            for (int r = 0; r < rounds; ++r) {
                long done = 0;
                const auto start = Clock::now();
                auto now = start;
                do {
                    pass(ctx.get(), k, p, pic.data());
                    done += p.blocks;
                    now = Clock::now();
                } while (std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() < min_ms);
                ns.push_back(std::chrono::duration<double, std::nano>(now - start).count() / double(done));
            }
            std::sort(ns.begin(), ns.end());
            std::printf("%-22s /%-2x %7.2f ns/block (best %.2f, median of %d rounds)  %.1f bits/block  sum %016llx\n",
                        k.name, words[w], ns[ns.size() / 2], ns.front(), rounds, double(p.bits) / p.blocks,
                        static_cast<unsigned long long>(sums[w]));
        }
        if (sums[0] != sums[1]) {
            std::printf("%s: FAILED (words 0 and 0x80 give different pictures)\n", k.name);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
