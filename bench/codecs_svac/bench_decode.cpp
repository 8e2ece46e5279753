// Frames per second of the SVAC decoder on 1920x1088 streams made by the test-side
// writer: variable-length and arithmetic coding, 8 and 10 bits, one thread.
//  - intra-only streams ("vlc-8bit" ...): the variable-length and arithmetic streams carry
//    the same macroblock syntax and must decode to identical pictures;
//  - groups of ten pictures, IPPP and IBBP ("ippp-vlc-8bit/0" ...), with moving 16x16
//    blocks, skipped blocks and coded residuals, decoded with feature words 0 and 0x80;
//    both words must put out every picture with the same pixels, and the variable-length
//    and arithmetic groups of a depth (the same macroblocks) the same pictures;
//  - the same groups in two layers ("ippp-2layer-vlc-8bit/0" ...): a 960x544 base layer
//    and a 1920x1088 enhancement layer, each picture of both layers; a frame is one
//    picture of each layer, and both layers' pictures are checked as above.
// A failed check ends the run with exit status 1.
//
// Usage: bench_svac_decode [frames-per-round] [config-substring] [rounds]
// A substring limits the run, stream making and checks included, to the rows it names; "=name"
// names one row exactly.
// Prints one line per configuration: name, median frames per second over the rounds,
// bytes per frame (both layers' in two-layer streams: the figure compare_ffmpeg.sh
// matches with x264), the kernels' instruction set ("sse2": feature word 0, the x86-64
// baseline; "ssse3": the SSSE3 kernels; the intra rows run at this processor's word),
// then the slowest and fastest round.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "SvacInterWriter.h"
#include "SvacSliceWriter.h"
#include "print.h"
#include "svac/SvacDec.h"

using namespace svac_test;

namespace {

// Thread CPU time: the machine may be shared, and the peer's figure is its user time.
double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr int kMbW = 120, kMbH = 68;
constexpr int kDistinct = 3; // distinct pictures, repeated

IntraMb make_mb(std::mt19937& rng, int cf)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    IntraMb m;
    m.type = rnd(4) == 0 ? 0 : 1;
    for (int i = 0; i < 16; ++i) {
        m.pred_flag[i] = rnd(2);
        m.rem_mode[i] = rnd(4);
    }
    m.chroma_mode[0] = rnd(4);
    m.chroma_mode[1] = rnd(4);
    m.cbp = rnd(16) | ((cf == 1 ? rnd(4) : 0) << 4);
    for (int i = 0; i < 4; ++i)
        m.cbp4x4[i] = 1 + rnd(15);
    m.qp_delta = rnd(5) - 2;
    auto coefs = [&](int n) {
        std::vector<Coef> v;
        int pos = 0;
        const int count = 1 + rnd(n == 8 ? 8 : 4);
        for (int k = 0; k < count; ++k) {
            const int run1 = 1 + rnd(4);
            if (pos + run1 > n * n)
                break;
            pos += run1;
            const int mag = rnd(6) == 0 ? 2 + rnd(12) : 1 + rnd(2);
            v.push_back({run1, rnd(2) ? mag : -mag});
        }
        if (v.empty())
            v.push_back({1, 1});
        return v;
    };
    for (int i = 0; i < 16; ++i)
        m.luma[i] = coefs(m.type == 0 ? 4 : 8);
    for (int i = 0; i < 4; ++i)
        m.chroma[i] = coefs(8);
    return m;
}

struct Config {
    const char* name;
    bool aec;
    int depth;
};

// Parameter sets and kDistinct I pictures (the first an IDR picture).
std::vector<std::vector<uint8_t>> make_stream(const Config& c, const std::vector<std::vector<IntraMb>>& pics)
{
    SpsValues sps;
    sps.mb_width = kMbW;
    sps.mb_height = kMbH;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth;
    PpsValues pps;
    pps.arithmetic = c.aec;
    pps.pic_qp = 28;
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> head = sps_unit(sps);
    append(head, pps_unit(pps, sps));
    units.push_back(head);
    for (size_t i = 0; i < pics.size(); ++i) {
        SliceHeaderValues sh;
        sh.picture_distance = int(i);
        const int type = i == 0 ? 2 : 1;
        BitWriter bw;
        write_slice_header(bw, sh, sps, pps, type);
        SliceDataWriter sw(kMbW, 1, c.aec);
        for (size_t k = 0; k < pics[i].size(); ++k)
            sw.intra(bw, pics[i][k], k + 1 == pics[i].size());
        units.push_back(nal_unit(type, sw.payload(bw)));
    }
    return units;
}

constexpr int kGop = 10;

// One inter macroblock of a P (kind 2) or B (kind 3) picture: a vector difference of a
// few quarter samples (the vectors wander as in a panning scene), and a residual in some
// of the blocks. `left` is the type of the macroblock to the left. A backward block
// right of a symmetric one takes the derived backward difference of its neighbour for
// its arithmetic contexts, which depends on the neighbour's predictor (not tracked
// here): that pair is written forward instead.
InterMb make_inter_mb(std::mt19937& rng, int kind, int left)
{
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    InterMb m;
    m.type = kind == 2 ? SVAC_MB_P16x16 : 7 + rnd(4);
    if (m.type == 9 && left == 10)
        m.type = 8;
    const Mv d{rnd(3) ? 0 : rnd(9) - 4, rnd(3) ? 0 : rnd(9) - 4};
    m.mvd[0] = m.mvd[1] = d;
    if (rnd(3) != 0) {
        m.cbp = (1 + rnd(15)) | (rnd(3) == 0 ? rnd(4) << 4 : 0);
        m.qp_delta = rnd(3) - 1;
        auto coefs = [&] {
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
            if (v.empty())
                v.push_back({1, 1});
            return v;
        };
        for (int i = 0; i < 4; ++i) {
            m.luma[i] = coefs();
            m.chroma[i] = coefs();
        }
    }
    return m;
}

// One layer's picture of intra macroblocks (the first `count` of intra).
std::vector<uint8_t> intra_unit(const SpsValues& sps, const PpsValues& pps, const std::vector<IntraMb>& intra,
                                int mb_width, int count, int nal_type, bool enhancement)
{
    SliceHeaderValues sh;
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, nal_type);
    SliceDataWriter sw(mb_width, 1, pps.arithmetic, enhancement);
    for (int k = 0; k < count; ++k)
        sw.intra(bw, intra[size_t(k)], k + 1 == count);
    return nal_unit(nal_type, sw.payload(bw));
}

// One layer's P or B picture of random inter macroblocks.
std::vector<uint8_t> inter_unit(const SpsValues& sps, const PpsValues& pps, int pd, int kind, int mb_width,
                                int mb_height, int nal_type, std::mt19937& rng)
{
    SliceHeaderValues sh;
    sh.picture_distance = pd;
    sh.slice_type = kind == 2 ? 0 : 1;
    sh.single_ref = true;
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, nal_type);
    InterSliceWriter w(mb_width, 1, pps.arithmetic, kind, false, pps.fixed_qp);
    const int n = mb_width * mb_height;
    int left = 0;
    for (int a = 0; a < n; ++a) {
        if (a % mb_width == 0)
            left = 0;
        if (rng() % 5 == 0) {
            w.skip(bw, a + 1 == n);
            left = 0;
        } else {
            const InterMb m = make_inter_mb(rng, kind, left);
            w.coded(bw, m, a + 1 == n);
            left = m.type;
        }
    }
    return nal_unit(nal_type, w.payload(bw));
}

// Parameter sets and one group of kGop pictures in decoding order, starting with an IDR
// picture: I P P P ... or I0 P3 B1 B2 P6 B4 B5 P9 B7 B8. In two layers the base layer
// is half the size and each base picture is followed by its enhancement picture.
std::vector<std::vector<uint8_t>> make_gop(const Config& c, bool b_frames, bool two_layers,
                                           const std::vector<IntraMb>& intra, unsigned seed)
{
    const int scale = two_layers ? 2 : 1;
    SpsValues sps;
    sps.mb_width = kMbW / scale;
    sps.mb_height = kMbH / scale;
    sps.svc = two_layers;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth;
    PpsValues pps;
    pps.arithmetic = c.aec;
    pps.pic_qp = 28;
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> head = sps_unit(sps);
    append(head, pps_unit(pps, sps));
    units.push_back(head);
    units.push_back(intra_unit(sps, pps, intra, sps.mb_width, sps.mb_width * sps.mb_height, 2, false));
    if (two_layers)
        units.push_back(intra_unit(sps, pps, intra, kMbW, kMbW * kMbH, 4, true));
    std::vector<std::pair<int, int>> order; // picture distance, kind
    if (b_frames) {
        for (int p = 3; p < kGop; p += 3) {
            order.push_back({p, 2});
            order.push_back({p - 2, 3});
            order.push_back({p - 1, 3});
        }
    } else {
        for (int p = 1; p < kGop; ++p)
            order.push_back({p, 2});
    }
    std::mt19937 rng(seed);
    for (const auto& [pd, kind] : order) {
        units.push_back(inter_unit(sps, pps, pd, kind, sps.mb_width, sps.mb_height, 1, rng));
        if (two_layers)
            units.push_back(inter_unit(sps, pps, pd, kind, kMbW, kMbH, 3, rng));
    }
    return units;
}

uint64_t checksum(const SVAC_OutputFrame& f)
{
    const int bytes = f.bit_depth > 8 ? 2 : 1;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const uint8_t* p, int stride, int w, int hgt) {
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w * bytes; ++x)
                h = (h ^ p[ptrdiff_t(y) * stride + x]) * 1099511628211ull;
    };
    mix(f.plane_y, f.stride_y, f.width, f.height);
    mix(f.plane_u, f.stride_u, f.width / 2, f.height / 2);
    mix(f.plane_v, f.stride_v, f.width / 2, f.height / 2);
    return h;
}

// Decodes `frames` pictures (units) cycling over the stream's pictures. Returns CPU
// seconds; fills the checksums of the first round and counts the pictures put out.
double run(const std::vector<std::vector<uint8_t>>& units, int frames, std::vector<uint64_t>* sums, bool* ok,
           int* out_count = nullptr)
{
    SVAC_Context* ctx = SVAC_Open(nullptr);
    SVAC_ExtInfo ext;
    std::memset(&ext, 0, sizeof ext);
    SVAC_InputData head{units[0].data(), int32_t(units[0].size()), 3, 0};
    SVAC_Decode(ctx, &head, &ext);
    const double t0 = cpu_seconds();
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t>& u = units[1 + size_t(i) % (units.size() - 1)];
        SVAC_InputData in{u.data(), int32_t(u.size()), 3, 0};
        if (SVAC_Decode(ctx, &in, &ext) < 0)
            *ok = false;
        SVAC_OutputFrame f{};
        while (SVAC_Get_OutputFrame(ctx, &f) == 0) {
            if (sums && sums->size() < units.size() - 1)
                sums->push_back(checksum(f));
            if (out_count)
                ++*out_count;
            SVAC_Release_OutputFrame(ctx, &f);
        }
    }
    const double s = cpu_seconds() - t0;
    SVAC_Close(ctx);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
    const std::string filter = argc > 2 ? argv[2] : "";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // The random modes make the decoder report remapped predictors; keep them off the
    // terminal so the figures measure decoding.
    svac_set_print_hook([](const char*) {});
    std::mt19937 rng(2026);
    std::vector<std::vector<IntraMb>> pics(kDistinct);
    for (auto& p : pics)
        for (int i = 0; i < kMbW * kMbH; ++i)
            p.push_back(make_mb(rng, 1));

    const int host_word = int32_t(SVAC_GetCpuFlags());
    const Config configs[] = {{"vlc-8bit", false, 0}, {"aec-8bit", true, 0}, {"vlc-10bit", false, 2}, {"aec-10bit", true, 2}};
    struct Prepared {
        std::string name;
        int word;
        std::vector<std::vector<uint8_t>> units;
        size_t bytes_per_frame;
        int layers;  // pictures (units) per frame
        int min_out; // pictures a round must put out
        std::vector<double> fps;
    };
    auto bytes_per_frame = [](const std::vector<std::vector<uint8_t>>& units, int layers) {
        size_t bytes = 0;
        for (size_t i = 1; i < units.size(); ++i)
            bytes += units[i].size();
        return bytes * size_t(layers) / (units.size() - 1);
    };
    std::vector<Prepared> wanted;
    std::vector<uint64_t> reference[3];
    std::vector<uint64_t> group_reference[2][2][3]; // [b frames][two layers][depth]
    int failures = 0;
    // A filter starting with '=' names one row exactly ("=vlc-8bit": the intra row alone).
    auto matches = [&](const std::string& name) {
        if (!filter.empty() && filter[0] == '=')
            return name == filter.substr(1);
        return filter.empty() || name.find(filter) != std::string::npos;
    };
    for (const Config& c : configs) {
        // The checks need both entropy modes of a depth; a filter that leaves a row out
        // skips its stream and its check (profiling one row).
        if (!matches(c.name))
            continue;
        auto units = make_stream(c, pics);
        std::vector<uint64_t> sums;
        bool ok = true;
        SVAC_Init(host_word);
        run(units, kDistinct, &sums, &ok); // warm-up and check
        std::vector<uint64_t>& ref = reference[c.depth];
        if (ref.empty())
            ref = sums;
        else if (ref != sums)
            ok = false;
        if (!ok || sums.size() != size_t(kDistinct)) {
            std::printf("%s: FAILED (pictures differ between entropy modes or decoding failed)\n", c.name);
            ++failures;
            continue;
        }
        const size_t per_frame = bytes_per_frame(units, 1);
        wanted.push_back({c.name, host_word, std::move(units), per_frame, 1, 0, {}});
    }
    // Groups of pictures: decoded twice with each word (the second IDR picture flushes
    // the first group), every picture of the first group put out (in two layers, both
    // layers' pictures), the same with both words.
    for (const bool two_layers : {false, true})
        for (const bool b_frames : {false, true})
            for (const Config& c : configs) {
                const int layers = two_layers ? 2 : 1;
                const std::string base =
                    std::string(b_frames ? "ibbp-" : "ippp-") + (two_layers ? "2layer-" : "") + c.name;
                if (!matches(base + "/0") && !matches(base + "/80"))
                    continue;
                // Both entropy modes of a depth code the same macroblocks: their pictures
                // must agree as the intra rows' do.
                auto units = make_gop(c, b_frames, two_layers, pics[0],
                                      7u + unsigned(c.depth) + (two_layers ? 1000u : 0u));
                std::vector<uint64_t> sums[2];
                bool ok = true;
                for (int w = 0; w < 2; ++w) {
                    SVAC_Init(w ? int32_t(SVAC_CPU_SSSE3_BIT) : 0);
                    int out = 0;
                    run(units, 2 * kGop * layers, &sums[w], &ok, &out);
                    if (out < layers * (2 * kGop - 3) || sums[w].size() != size_t(kGop * layers))
                        ok = false;
                }
                std::vector<uint64_t>& other_mode = group_reference[b_frames][two_layers][c.depth];
                const bool modes_agree = other_mode.empty() || other_mode == sums[0];
                if (other_mode.empty())
                    other_mode = sums[0];
                if (!ok || sums[0] != sums[1] || !modes_agree) {
                    std::printf("%s: FAILED (pictures missing, decoding failed, words 0 and 0x80 differ or "
                                "entropy modes differ)\n",
                                base.c_str());
                    ++failures;
                    continue;
                }
                const size_t per_frame = bytes_per_frame(units, layers);
                for (const int word : {0, int(SVAC_CPU_SSSE3_BIT)}) {
                    const std::string name = base + (word ? "/80" : "/0");
                    if (matches(name))
                        wanted.push_back({name, word, units, per_frame, layers, 0, {}});
                }
            }
    // Rounds interleave the configurations so that a change in machine load touches
    // all of them alike; each reports the median and the spread of its rounds. A group
    // round keeps back at most each layer's last reference picture.
    for (Prepared& p : wanted) {
        const bool group = p.units.size() > size_t(kDistinct) + 1;
        p.min_out = !group ? 0 : p.layers * (frames - 1);
    }
    for (int r = 0; r < rounds; ++r)
        for (Prepared& p : wanted) {
            bool ok = true;
            int out = 0;
            SVAC_Init(p.word);
            const double s = run(p.units, frames * p.layers, nullptr, &ok, &out);
            if (!ok || out < p.min_out) {
                std::printf("%s: FAILED (%s, %d of %d pictures put out)\n", p.name.c_str(),
                            ok ? "pictures missing" : "a call failed", out, frames * p.layers);
                return 1;
            }
            p.fps.push_back(frames / s);
        }
    for (Prepared& p : wanted) {
        std::sort(p.fps.begin(), p.fps.end());
        const size_t n = p.fps.size();
        const double median = n % 2 ? p.fps[n / 2] : (p.fps[n / 2 - 1] + p.fps[n / 2]) / 2;
        // The kernels' instruction set: SSE2 (the x86-64 baseline) unless the word has SSSE3.
        const char* isa = (p.word & int(SVAC_CPU_SSSE3_BIT)) ? "ssse3" : "sse2";
        std::printf("%-24s %8.2f fps  %8zu bytes/frame  %-5s  (median of %zu rounds of %d frames, %.2f..%.2f)\n",
                    p.name.c_str(), median, p.bytes_per_frame, isa, n, frames, p.fps.front(), p.fps.back());
    }
    return failures ? 1 : 0;
}
