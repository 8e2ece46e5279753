// Writes seed streams for the decoder's fuzz target (fuzz/codecs_svac2/corpus/decode): small
// sequences whose headers switch on inter pictures with one and two references, tiles on and
// off the superblock grid, 128x128 superblocks, segmentation, SAO, ALF, 4:2:2, quantiser deltas
// and extension data. Block data is random boolean-coded bits (fixed generator seeds), kept
// only where every picture decodes, so each seed reaches the block syntax of every picture.
//
// Build and run from the worktree, after building the decoder in build/:
//   g++ -std=c++20 -O1 -Icodecs/svac2/include -Icodecs/svac2/lib -Icodecs/svac2/tests \
//       codecs/svac2/tools/make_fuzz_seeds.cpp build/codecs/svac2/CMakeFiles/klplay_svac2.dir/lib/*.o \
//       -lcrypto -lpthread -o /tmp/make_fuzz_seeds && /tmp/make_fuzz_seeds fuzz/codecs_svac2/corpus/decode
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Svac2StreamWriter.h"
#include "svac2/Svac2Dec.h"
#include "svac2dec_log.h"

using namespace svac2test;

namespace {

void quiet(const char*) {}

// Pictures put out by feeding the stream unit by unit, as the fuzz target does.
int picturesOf(const std::vector<uint8_t>& data) {
    SVAC2_OpenParam param{};
    void* ctx = SVAC2_Open(&param);
    auto ext = std::make_unique<SVAC2_ExtInfo>();
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i);
    starts.push_back(data.size());
    int pictures = 0;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        SVAC2_InputData in{data.data() + starts[k], static_cast<int32_t>(starts[k + 1] - starts[k]), 3};
        SVAC2_Decode(ctx, &in, ext.get());
        SVAC2_OutputFrame out;
        while (SVAC2_Get_OutputFrame(ctx, &out) == 0) {
            ++pictures;
            SVAC2_Release_OutputFrame(ctx, &out);
        }
    }
    SVAC2_Close(ctx);
    return pictures;
}

struct Seed {
    std::string name;
    SpsFields sps;
    std::vector<HeaderFields> pictures;
    int tiles = 1;           // data units per picture (tile indices 0..tiles-1)
    int data_bytes = 24;     // random bytes per data unit
    std::vector<uint8_t> prefix, suffix;  // extra units before and after the pictures
};

// A data unit: marker, tile index (when the sequence has tiles), random decisions.
std::vector<uint8_t> dataUnit(int type, bool tiled, int tile, int bytes, std::mt19937& rng) {
    BoolEncoder e;
    e.putBit(0);
    if (tiled) {
        if (tile == 0) {
            e.putBit(1);
        } else {
            int k = 1;
            while ((1 << (k + 1)) - 1 <= tile) ++k;
            for (int z = 0; z < k; ++z) e.putBit(0);
            e.putBit(1);
            e.putLiteral(tile - ((1 << k) - 1), k);
        }
    }
    for (int i = 0; i < bytes * 8; ++i) e.put(static_cast<int>(rng() & 1), 1 + static_cast<int>(rng() % 255));
    auto payload = e.finish();
    payload.push_back(0x80);
    return nalUnit(type, payload);
}

// Picks, picture by picture, random data under which every picture so far decodes.
bool build(const Seed& s, std::vector<uint8_t>& out) {
    std::mt19937 rng(1234);
    out = s.prefix;
    append(out, nalUnit(7, spsPayload(s.sps)));
    int done = 0;
    for (const HeaderFields& h : s.pictures) {
        bool ok = false;
        for (int attempt = 0; attempt < 400 && !ok; ++attempt) {
            std::vector<uint8_t> trial = out;
            append(trial, nalUnit(8, headerPayload(h, s.sps)));
            for (int t = 0; t < s.tiles; ++t)
                append(trial, dataUnit(h.frame_type == 0 && t == 0 ? 2 : 1, s.sps.tile_enabled, t, s.data_bytes, rng));
            if (picturesOf(trial) == done + 1) {
                out = trial;
                ok = true;
            }
        }
        if (!ok) return false;
        ++done;
    }
    append(out, s.suffix);
    return true;
}

HeaderFields intra(int num = 0) {
    HeaderFields h;
    h.frame_num = num;
    h.filter_level = 20;
    h.sharpness = 2;
    h.tx_mode = 4;
    return h;
}

HeaderFields inter(int num, std::vector<int> deltas) {
    HeaderFields h = intra(num);
    h.frame_type = 1;
    h.deltas = std::move(deltas);
    return h;
}

void bits(HeaderFields& h, const BitWriter& w) {
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) h.tile_bits.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
}

std::vector<Seed> seeds() {
    std::vector<Seed> all;
    {
        // Three references (the third has the other sign bias): compound prediction chosen
        // per block and everywhere, high-precision and switchable filters, sub-8x8 splits.
        Seed s{"seed_compound"};
        s.sps.width = 128;
        s.sps.num_ref_frames = 3;
        s.data_bytes = 48;
        s.pictures.push_back(intra(0));
        HeaderFields p1 = inter(1, {1, 0, 0});
        p1.reference_mode_bits = 2;
        p1.allow_high_precision_mv = 1;
        s.pictures.push_back(p1);
        HeaderFields p2 = inter(2, {1, 2, 0});
        p2.reference_mode_bits = 1;
        p2.switchable = 0;
        p2.filter_code = 1;
        p2.mode_ref_delta_enabled = 1;
        p2.mode_ref_delta_update = 1;
        p2.delta_updates = {{0, 3}, {1, -2}, {6, 5}};
        s.pictures.push_back(p2);
        HeaderFields p3 = inter(3, {1, 2, 3});
        p3.reference_mode_bits = 0;
        p3.tx_mode = 2;
        s.pictures.push_back(p3);
        all.push_back(s);
    }
    {
        // Five references (the fourth and fifth past the sign-bias split): single-reference
        // choices among all five, compound ones among four and five.
        Seed s{"seed_five_references"};
        s.sps.width = 128;
        s.sps.num_ref_frames = 5;
        s.data_bytes = 64;
        s.pictures.push_back(intra(0));
        HeaderFields p1 = inter(1, {1, 0, 0, 0, 0});
        p1.reference_mode_bits = 0;
        s.pictures.push_back(p1);
        HeaderFields p2 = inter(2, {1, 2, 0, 1, 2});
        p2.reference_mode_bits = 2;
        s.pictures.push_back(p2);
        HeaderFields p3 = inter(3, {1, 2, 3, 3, 1});
        p3.reference_mode_bits = 1;
        s.pictures.push_back(p3);
        HeaderFields p4 = inter(4, {1, 2, 3, 4, 1});
        p4.reference_mode_bits = 0;
        s.pictures.push_back(p4);
        all.push_back(s);
    }
    {
        // One reference, lossless intra then inter with block quantiser deltas.
        Seed s{"seed_inter_delta_q"};
        s.sps.width = 96;
        s.sps.height = 80;
        s.data_bytes = 40;
        HeaderFields i0 = intra(0);
        i0.base_q_idx = 0;
        i0.tx_mode = 0;
        s.pictures.push_back(i0);
        HeaderFields p1 = inter(1, {1});
        p1.delta_q_present = 1;
        p1.delta_q_unit = 2;
        p1.dq[0] = -3;
        p1.dq[2] = 5;
        s.pictures.push_back(p1);
        all.push_back(s);
    }
    {
        // Uniform tiles: four columns of a 512-wide picture.
        Seed s{"seed_tiles_uniform"};
        s.sps.width = 512;
        s.sps.tile_enabled = 1;
        s.tiles = 4;
        s.data_bytes = 16;
        HeaderFields h = intra(0);
        h.tile_bits = {{1, 1}, {1, 1}, {1, 1}, {0, 1}};  // uniform, log2 columns 2, one row
        s.pictures.push_back(h);
        HeaderFields p = inter(1, {1});
        p.tile_bits = h.tile_bits;
        s.pictures.push_back(p);
        all.push_back(s);
    }
    {
        // Explicit tiles off the superblock grid: columns of 12 and 20 mi, rows of 5 and 11.
        Seed s{"seed_tiles_explicit"};
        s.sps.width = 256;
        s.sps.height = 128;
        s.sps.tile_enabled = 1;
        s.tiles = 4;
        s.data_bytes = 16;
        HeaderFields h = intra(0);
        BitWriter w;
        w.put(0, 1);
        w.putSe(1);
        w.putSe(1);
        w.putSe(11);
        w.putSe(4);
        bits(h, w);
        s.pictures.push_back(h);
        HeaderFields p = inter(1, {1});
        p.tile_bits = h.tile_bits;
        s.pictures.push_back(p);
        all.push_back(s);
    }
    {
        // 128x128 superblocks with segmentation: tree and temporal probabilities, every feature.
        Seed s{"seed_sb128_segmentation"};
        s.sps.width = 192;
        s.sps.height = 136;
        s.sps.sb_128 = 1;
        s.sps.seg_enabled = 1;
        s.data_bytes = 48;
        auto segBits = [](bool temporal) {
            BitWriter w;
            w.put(1, 1);  // update map
            for (int i = 0; i < 7; ++i) {
                w.put(1, 1);
                w.put(40 + 25 * i, 8);
            }
            w.put(temporal, 1);
            if (temporal)
                for (int i = 0; i < 3; ++i) {
                    w.put(1, 1);
                    w.put(100 + 50 * i, 8);
                }
            w.put(1, 1);  // update data
            w.put(0, 1);  // relative
            for (int seg = 0; seg < 8; ++seg)
                for (int f = 0; f < 4; ++f) {
                    const bool on = (seg + f) % 3 == 0;
                    w.put(on, 1);
                    if (!on) continue;
                    if (f == 0) w.put(seg * 9, 8);
                    if (f == 1) w.put(seg * 5, 6);
                    if (f == 2) w.put(seg & 3, 2);
                    if (f < 2) w.put(seg & 1, 1);
                }
            return w;
        };
        HeaderFields h = intra(0);
        h.seg_enabled = 1;
        bits(h, segBits(false));
        s.pictures.push_back(h);
        HeaderFields p = inter(1, {1});
        p.seg_enabled = 1;
        bits(p, segBits(true));
        s.pictures.push_back(p);
        all.push_back(s);
    }
    {
        // SAO on all planes and ALF with several luma filters and both chroma filters.
        Seed s{"seed_sao_alf"};
        s.sps.width = 128;
        s.sps.sao_enabled = 1;
        s.sps.alf_enabled = 1;
        s.data_bytes = 40;
        auto alf = [](HeaderFields& h) {
            BitWriter w;
            w.put(1, 1);
            w.put(1, 1);
            w.put(1, 1);
            w.put(2, 4);  // three luma filters
            for (int f = 0; f < 3; ++f) {
                if (f > 0) w.put(4 + f, 4);
                for (int k = 0; k < 10; ++k) w.putSe((k * 3 + f) % 7 - 3);
            }
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 10; ++k) w.putSe((k + c) % 5 - 2);
            const auto b = w.bytes();
            for (size_t i = 0; i < w.bits(); ++i) {
                h.alf_bits.push_back((b[i / 8] >> (7 - i % 8)) & 1u);
                h.alf_widths.push_back(1);
            }
            for (auto& p : h.alf_planes) p = 1;
            for (auto& e : h.sao_enable) e = 1;
        };
        HeaderFields h = intra(0);
        alf(h);
        s.pictures.push_back(h);
        HeaderFields p = inter(1, {1});
        alf(p);
        s.pictures.push_back(p);
        all.push_back(s);
    }
    {
        // 4:2:2 sampling with odd sizes.
        Seed s{"seed_422"};
        s.sps.width = 72;
        s.sps.height = 40;
        s.sps.chroma_format_idc = 2;
        s.data_bytes = 40;
        s.pictures.push_back(intra(0));
        s.pictures.push_back(inter(1, {1}));
        all.push_back(s);
    }
    {
        // Extension data of every kind around an intra picture.
        Seed s{"seed_extensions"};
        BitWriter w;
        w.put(4, 8);
        w.put(0xC3, 8);
        w.put(17, 5);
        w.put(40, 6);
        w.put(33, 6);
        w.put(0x2ABC, 14);
        w.put(1, 1);
        w.put(26, 7);
        w.put(12, 4);
        w.put(14, 5);
        w.put(16, 8);
        for (int i = 0; i < 11; ++i) w.put(i * 37, i == 3 || i == 6 ? 20 : 8);
        w.put(18, 8);
        for (int i = 0; i < 10; ++i) w.put(i + 1, 8);
        w.put(4, 8);
        w.put(0xABCDEF, 24);
        w.putBytes({'T', 'e', 'x', 't'});
        s.prefix = nalUnit(5, w.finish());
        BitWriter x;
        x.put(17, 8);
        x.put(0x1234, 16);
        for (int g = 0; g < 16; ++g) x.put(g, 8);
        x.put(4, 6);
        // Items: a string list, an area list, a raw item and a timestamp item.
        x.put(3, 8);
        x.put(1, 2);
        x.put(8, 16);
        x.put(1, 8);
        x.put(7, 16);
        x.put(2, 8);
        x.putBytes({'o', 'k'});
        x.put(7, 8);
        x.put(1, 2);
        x.put(12, 16);
        x.put(1, 8);
        x.put(0xA5, 8);
        for (int i = 0; i < 4; ++i) x.put(100 * i + 1, 16);
        x.put(40, 8);
        x.put(0, 2);
        x.put(3, 16);
        x.putBytes({1, 2, 3});
        x.put(13, 8);
        x.put(1, 2);
        x.put(40, 16);
        for (int i = 0; i < 40; ++i) x.put(i, 8);
        s.suffix = nalUnit(5, x.finish());
        s.pictures.push_back(intra(0));
        all.push_back(s);
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    svac2dec_set_sink(std::getenv("SEED_LOG") ? [](const char* m) { std::fputs(m, stderr); } : quiet);
    SVAC2_Init();
    int failed = 0;
    for (const Seed& s : seeds()) {
        std::vector<uint8_t> bytes;
        if (!build(s, bytes)) {
            std::fprintf(stderr, "%s: no random data decodes every picture\n", s.name.c_str());
            ++failed;
            continue;
        }
        const std::string path = std::string(argv[1]) + "/" + s.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes, %zu pictures\n", s.name.c_str(), bytes.size(), s.pictures.size());
    }
    return failed ? 1 : 0;
}
