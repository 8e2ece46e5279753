// Decoding speed of the SVAC 2.0 decoder on 1080p streams from the test-side generator:
// 64x64 and 128x128 superblocks, one intra picture then inter pictures, with each in-loop
// filter switched on in turn so that its share shows. One thread.
//
// The generator's pictures are simple (flat DC-predicted skipped superblocks, then ZEROMV
// skipped inter superblocks): the figures measure the decoder's per-superblock machinery and
// the filters, not a camera's stream. compare_vp9.sh runs FFmpeg's VP9 decoder beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Svac2StreamWriter.h"
#include "svac2/Svac2Dec.h"
#include "svac2dec_cabac.h"
#include "svac2dec_log.h"
#include "svac2dec_probs.h"

using namespace svac2test;

namespace {

struct Setup {
    int sb128;
    bool deblock, sao, alf;
};

// Writes one picture's superblocks in raster order.
std::vector<uint8_t> pictureData(const Setup& s, int cols, int rows, bool inter, const svac2dec_frame_context& fc) {
    BoolEncoder e;
    e.putBit(0);
    const int part_ctx = s.sb128 ? 16 : 12;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (s.sao) {
                if (r == 0 && c == 0) {
                    for (int p = 0; p < 3; ++p) {  // band offset +2 on band 16
                        e.putBit(1);
                        e.putBit(0);
                        e.putLiteral(16, 5);
                        e.putBit(0);  // ueg 2: a zero, the one, then the literal 1
                        e.putBit(1);
                        e.putBit(1);
                        e.putBit(0);  // positive
                        for (int k = 0; k < 3; ++k) e.putBit(1);
                    }
                } else {
                    e.putBit(1);  // merge
                    if (r > 0 && c > 0) e.putBit(1);  // from the left
                }
            }
            if (s.alf) {
                const int ctx = (r > 0 && c > 0) ? 3 : (r > 0 || c > 0) ? 2 : 1;
                e.put(1, fc.alf_flag_probs[0][ctx]);
            }
            const int skip_ctx = (r > 0) + (c > 0);
            // The last row of 128x128 superblocks reaches below the picture: a horizontal
            // split (one decision) whose lower half is not coded.
            const bool cut = s.sb128 && r == rows - 1;
            // After a cut superblock the left partition bytes (16) raise the context by 2.
            const int pctx = cut && c > 0 ? part_ctx + 2 : part_ctx;
            if (!inter) {
                e.put(0, svac2dec_kf_partition_probs[pctx][cut ? 1 : 0]);
                e.put(1, fc.skip_probs[skip_ctx]);
                e.put(1, 84);
                e.putLiteral(0, 1);
                e.put(0, 175);
            } else {
                e.put(0, fc.partition_probs[pctx][cut ? 1 : 0]);
                e.put(1, fc.skip_probs[skip_ctx]);
                e.put(1, fc.intra_inter_probs[0]);
                const int sum = 3 * ((r > 0) + (c > 0));
                e.put(0, fc.inter_mode_probs[sum == 0 ? 2 : sum == 3 ? 1 : 0][0]);
            }
        }
    auto b = e.finish();
    b.push_back(0x80);
    return b;
}

// Every picture is flat: 128, or with SAO 2 more than its reference until the samples leave
// the offset's band (ALF keeps flat areas).
double run(const Setup& s, int frames, uint64_t* checksum) {
    SpsFields sps;
    sps.width = 1920;
    sps.height = 1080;
    sps.sb_128 = s.sb128;
    sps.sao_enabled = s.sao;
    sps.alf_enabled = s.alf;
    std::vector<std::vector<uint8_t>> units;
    units.push_back(nalUnit(7, spsPayload(sps)));
    svac2dec_frame_context fc;
    svac2dec_load_default_probs(&fc);
    const int size = s.sb128 ? 128 : 64;
    const int cols = (1920 + size - 1) / size, rows = (1080 + size - 1) / size;
    for (int f = 0; f < frames; ++f) {
        HeaderFields h;
        h.frame_num = f & 255;
        h.frame_type = f ? 1 : 0;
        if (f) h.deltas = {1};
        h.drop_mask = f ? 1 : 0;
        h.filter_level = s.deblock ? 24 : 0;
        for (int p = 0; p < 3; ++p) h.sao_enable[p] = s.sao;
        if (s.alf) {
            h.alf_bits = {1, 0, 0, 0};
            h.alf_widths = {1, 1, 1, 4};
            const int c[10] = {1, -1, 2, 0, 0, 1, -2, 3, 0, 0};
            for (int v : c) {
                BitWriter w;
                w.putSe(v);
                const auto b = w.bytes();
                for (size_t i = 0; i < w.bits(); ++i) {
                    h.alf_bits.push_back((b[i / 8] >> (7 - i % 8)) & 1u);
                    h.alf_widths.push_back(1);
                }
            }
            h.alf_planes[0] = 1;
        }
        units.push_back(nalUnit(8, headerPayload(h, sps)));
        units.push_back(nalUnit(f ? 1 : 2, pictureData(s, cols, rows, f != 0, fc)));
    }
    SVAC2_OpenParam param{};
    void* ctx = SVAC2_Open(&param);
    auto ext = std::make_unique<SVAC2_ExtInfo>();
    int pictures = 0;
    *checksum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& u : units) {
        SVAC2_InputData in{u.data(), static_cast<int32_t>(u.size()), 3};
        const int r = SVAC2_Decode(ctx, &in, ext.get());
        if (r < 0) {
            std::fprintf(stderr, "decode failed: %d\n", r);
            break;
        }
        SVAC2_OutputFrame out;
        while (SVAC2_Get_OutputFrame(ctx, &out) == 0) {
            ++pictures;
            const int expect = s.sao ? std::min(128 + 2 * pictures, 136) : 128;
            const uint8_t a = out.plane[0][0];
            const uint8_t b = out.plane[0][(out.height / 2) * out.stride[0] + out.width / 2];
            const uint8_t c = out.plane[2][(out.height / 2 - 1) * out.stride[2] + out.width / 2 - 1];
            if (a != expect || b != expect || c != expect) {
                std::fprintf(stderr, "picture %d: samples %d %d %d, expected %d\n", pictures, a, b, c, expect);
                pictures = -1000000;
            }
            for (int y = 0; y < out.height; y += 97) *checksum = *checksum * 31 + out.plane[0][y * out.stride[0] + (y % out.width)];
            SVAC2_Release_OutputFrame(ctx, &out);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    SVAC2_Close(ctx);
    if (pictures != frames) {
        std::fprintf(stderr, "expected %d pictures, got %d\n", frames, pictures);
        return 0;
    }
    return frames / secs;
}

void quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    svac2dec_set_sink(quiet);
    SVAC2_Init();
    int failures = 0;
    for (int sb128 : {0, 1}) {
        const Setup setups[4] = {{sb128, false, false, false}, {sb128, true, false, false}, {sb128, true, true, false}, {sb128, true, true, true}};
        const char* names[4] = {"no filters", "+deblocking", "+SAO", "+ALF"};
        // One untimed pass first: the process's first decoder pays for fresh pages that the
        // later ones find in the allocator, which would land on whichever setup ran first.
        uint64_t warm = 0;
        if (run(setups[3], frames, &warm) == 0) ++failures;
        // Each setup's median of the rounds, the setups taking turns so that slow spells of the
        // machine spread over all of them.
        std::vector<double> rates[4];
        uint64_t sums[4] = {0, 0, 0, 0};
        for (int k = 0; k < rounds; ++k)
            for (int i = 0; i < 4; ++i) {
                uint64_t sum = 0;
                const double f = run(setups[i], frames, &sum);
                if (f == 0 || (k > 0 && sum != sums[i])) {
                    std::fprintf(stderr, "%s: round %d failed or changed its checksum\n", names[i], k);
                    ++failures;
                }
                sums[i] = sum;
                rates[i].push_back(f);
            }
        double fps[4];
        for (int i = 0; i < 4; ++i) {
            std::vector<double>& v = rates[i];
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            fps[i] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
            std::printf("1920x1080 %s superblocks, %-12s %8.1f frames/s (checksum %016llx, median of %d rounds, %.1f..%.1f)\n",
                        sb128 ? "128x128" : "64x64", names[i], fps[i], static_cast<unsigned long long>(sums[i]), rounds,
                        v.front(), v.back());
        }
        if (fps[3] > 0)
            std::printf("  time share: deblocking %.0f%%, SAO %.0f%%, ALF %.0f%%\n", 100.0 * (1 / fps[1] - 1 / fps[0]) * fps[3],
                        100.0 * (1 / fps[2] - 1 / fps[1]) * fps[3], 100.0 * (1 / fps[3] - 1 / fps[2]) * fps[3]);
    }
    return failures ? 1 : 0;
}
