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

struct Pair {
    int run1;
    int level;
};

void golomb(BitWriter& bw, int k, uint64_t v)
{
    bw.ue(v >> k);
    if (k)
        bw.u(k, v & ((uint64_t(1) << k) - 1));
}

// One block's codes by the tables' model: table codes where the pair has one, escapes
// (run, sign, then the magnitude beyond the reference level, order 0) elsewhere, then
// the end of block.
void write_block(BitWriter& bw, const std::vector<Pair>& pairs, int set)
{
    int t = 0;
    const int ntables = svac_vlc_table_count(set);
    for (const Pair& c : pairs) {
        const SVAC_VlcTableView tab = svac_vlc_table(set, t);
        int code = -1;
        for (int i = 0; i < 59 && code < 0; ++i)
            if (tab.level[i] == c.level && tab.run1[i] == c.run1 && c.level != 0)
                code = i;
        if (code >= 0) {
            golomb(bw, tab.k, uint64_t(code));
            t += tab.forward[code];
            continue;
        }
        const int mag = std::abs(c.level);
        golomb(bw, tab.k, uint64_t(59 + 2 * (c.run1 - 1) + (c.level > 0 ? 1 : 0)));
        golomb(bw, 0, uint64_t(mag - tab.ref_level[c.run1]));
        if (mag > tab.threshold) {
            int u = t + 1;
            while (u < ntables - 1 && svac_vlc_table(set, u).threshold < mag)
                ++u;
            t = u < ntables ? u : ntables - 1;
        }
    }
    const SVAC_VlcTableView tab = svac_vlc_table(set, t);
    for (int i = 0; i < 59; ++i)
        if (tab.level[i] == 0) {
            golomb(bw, tab.k, uint64_t(i));
            break;
        }
}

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
        std::vector<Pair> v;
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
        write_block(bw, v, set);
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
