// Decoding speed of the SVAC 2.0 decoder on 1080p streams whose content is comparable with a
// VP9 camera stream at 4 Mb/s (25 pictures a second, about 20 KB a picture): every block
// decision, intra mode, coefficient token and motion vector of the picture data is drawn
// from the stream's own probabilities.
//
// What the streams are: real sequence and picture headers from the test-side writer (1920x
// 1080, 64x64 superblocks, three references with the third one on the far side so that
// compound prediction is on, switchable interpolation filters, high-precision vectors,
// transform size chosen per block, deblocking level 20, SAO on all three planes, ALF on all
// three planes), one intra picture and then inter pictures. The picture data of each picture
// is seeded random bytes: any byte string is a valid boolean-coded stream, and the boolean
// decoder reading random bytes with the real probabilities yields each decision as often as
// its probability says, so partitions go down to 4x4, blocks carry intra modes, coefficient
// tokens, new motion vectors and compound references in their default proportions. The
// tile data is sized by the decoder itself: each picture's random bytes are cut where the
// decoder stopped reading them, so every byte of the stream is consumed and no decision
// reads past the data. Settings the decoder refuses (an SAO edge offset beyond its table,
// for instance) are not kept: the bytes from a little before the refused read are drawn
// again until the picture decodes. Each picture's samples are recorded while the stream is
// made (in a child process, one per try) and every timed round must reproduce them.
//
// The made stream is kept in $TMPDIR/svac2_stream_bench/ so that later runs time the same
// bytes; the block statistics of the stream are printed beside the frame rate.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Svac2StreamWriter.h"
#include "svac2/Svac2Dec.h"
#include "svac2dec_context.h"
#include "svac2dec_dsp.h"
#include "svac2dec_log.h"
#include "svac2dec_probs.h"

using namespace svac2test;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// Probabilities of the inter pictures (of a 0 decision, out of 256): skip by context, the
// inter-mode tree (ZEROMV, then NEARESTMV, then NEARMV against NEWMV), and the share of
// the split probability of a partition's first decision that remains.
constexpr int kSkip0 = 112, kSkip1 = 72, kSkip2 = 36;
// Skip probabilities of the intra picture.
constexpr int kIntraSkip[3] = {100, 64, 32};
constexpr int kModeZero = 40, kModeNearest = 200, kModeNear = 160;
constexpr int kSplitScale = 192;

struct Settings {
    int sb128 = 0;
    int pictures = 50;
    uint32_t seed = 1;
};

SpsFields sequence(const Settings& s) {
    SpsFields sps;
    sps.width = kWidth;
    sps.height = kHeight;
    sps.sb_128 = s.sb128;
    sps.num_ref_frames = 3;
    sps.sao_enabled = 1;
    sps.alf_enabled = 1;
    return sps;
}

void putSeBits(HeaderFields& h, int v) {
    BitWriter w;
    w.putSe(v);
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) {
        h.alf_bits.push_back((b[i / 8] >> (7 - i % 8)) & 1u);
        h.alf_widths.push_back(1);
    }
}

// The coded delta that turns probability from into to, -1 when they are equal.
int deltaFor(int from, int to) {
    if (from == to) return -1;
    for (int d = 0; d <= 253; ++d)
        if (svac2dec_inv_remap_prob(d, from) == to) return d;
    return -1;
}

// The first inter picture moves the probabilities of the inter pictures towards a camera
// stream at this rate: more skipped blocks, fewer splits of large blocks, mostly the
// predicted vectors. The intra picture moves only the skip probabilities.
int intraUpdate(const char* group, int i) {
    static const svac2dec_frame_context fc = [] {
        svac2dec_frame_context c;
        svac2dec_load_default_probs(&c);
        return c;
    }();
    return std::string(group) == "skip" ? deltaFor(fc.skip_probs[i], kIntraSkip[i]) : -1;
}

int interUpdate(const char* group, int i) {
    static const svac2dec_frame_context fc = [] {
        svac2dec_frame_context c;
        svac2dec_load_default_probs(&c);
        return c;
    }();
    const std::string g = group;
    if (g == "skip") {
        static const int kSkip[3] = {kSkip0, kSkip1, kSkip2};
        return deltaFor(kIntraSkip[i], kSkip[i]);
    }
    if (g == "inter_mode") {
        static const int kMode[3] = {kModeZero, kModeNearest, kModeNear};
        return deltaFor(fc.inter_mode_probs[i / 3][i % 3], kMode[i % 3]);
    }
    if (g == "partition" && i % 3 == 0) {
        const int old = fc.partition_probs[i / 3][0];
        return deltaFor(old, 255 - (255 - old) * kSplitScale / 256);
    }
    return -1;
}

HeaderFields header(int f) {
    HeaderFields h = groupHeader(f);  // the last three pictures as references, compound per block
    if (f == 0) h.prob_update = intraUpdate;
    if (f == 1) h.prob_update = interUpdate;
    h.switchable = 1;
    for (int& e : h.sao_enable) e = 1;
    h.alf_bits = {1, 1, 1, 0};
    h.alf_widths = {1, 1, 1, 4};
    static const int kLuma[10] = {1, -1, 2, 0, 1, 1, -2, 3, 5, 0};
    static const int kChroma[10] = {0, 1, 0, 1, 2, 0, -1, 2, 3, 0};
    for (int v : kLuma) putSeBits(h, v);
    for (int p = 0; p < 2; ++p)
        for (int v : kChroma) putSeBits(h, v);
    for (int& a : h.alf_planes) a = 1;
    h.base_q_idx = 72;
    return h;
}

// A hash of every sample of the picture, eight at a time.
uint64_t pictureHash(const SVAC2_OutputFrame& out) {
    uint64_t h = 1469598103934665603ull;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? out.width / 2 : out.width, hh = p ? out.height / 2 : out.height;
        for (int y = 0; y < hh; ++y) {
            const uint8_t* row = out.plane[p] + static_cast<ptrdiff_t>(y) * out.stride[p];
            int x = 0;
            for (; x + 8 <= w; x += 8) {
                uint64_t v;
                std::memcpy(&v, row + x, 8);
                h = (h ^ v) * 0x9E3779B97F4A7C15ull;
                h ^= h >> 29;
            }
            for (; x < w; ++x) h = (h ^ row[x]) * 1099511628211ull;
        }
    }
    return h;
}

struct Stats {
    uint64_t blocks[16] = {}, intra = 0, inter = 0, compound = 0, skip = 0, newmv = 0, sub8x8_inter = 0;
    uint64_t tx[4] = {}, intra_modes[40] = {}, inter_modes[4] = {};
    uint64_t area = 0;  // 8x8 units covered by inter blocks

    void add(const SVAC2_Context* ctx) {
        for (int r = 0; r < ctx->prev_mi_rows; ++r)
            for (int c = 0; c < ctx->prev_mi_cols; ++c) {
                // Each block once: at its top-left cell.
                const mode_info* m = ctx->prev_owner_origin[static_cast<ptrdiff_t>(r) * ctx->prev_mi_stride + c];
                if (!m || m->mi_row != r || m->mi_col != c) continue;
                ++blocks[m->sb_type & 15];
                tx[m->tx_size & 3]++;
                skip += m->skip;
                if (m->ref_frame[0] > 0) {
                    ++inter;
                    if (m->ref_frame[1] > 0) ++compound;
                    if (m->sb_type < BLOCK_8X8) {
                        ++sub8x8_inter;
                        for (const auto& b : m->bmi) inter_modes[(b.mode - NEARESTMV) & 3]++;
                    } else {
                        inter_modes[(m->mode - NEARESTMV) & 3]++;
                    }
                } else {
                    ++intra;
                    if (m->mode >= 0 && m->mode < 40) intra_modes[m->mode]++;
                }
            }
    }
    void print() const {
        static const char* kNames[16] = {"4x4",   "4x8",   "8x4",   "8x8",   "8x16",  "16x8",   "16x16",  "16x32",
                                         "32x16", "32x32", "32x64", "64x32", "64x64", "64x128", "128x64", "128x128"};
        const double n = static_cast<double>(intra + inter);
        std::printf("  blocks: %" PRIu64 " (%.0f%% inter, %.0f%% of them compound; %.0f%% skipped)\n", intra + inter,
                    100.0 * inter / n, inter ? 100.0 * compound / inter : 0.0, 100.0 * skip / n);
        std::printf("  block sizes:");
        for (int b = 0; b < 16; ++b)
            if (blocks[b]) std::printf(" %s %.1f%%", kNames[b], 100.0 * blocks[b] / n);
        std::printf("\n  transforms: 4x4 %.0f%%, 8x8 %.0f%%, 16x16 %.0f%%, 32x32 %.0f%%\n", 100.0 * tx[0] / n,
                    100.0 * tx[1] / n, 100.0 * tx[2] / n, 100.0 * tx[3] / n);
        const double im = static_cast<double>(inter_modes[0] + inter_modes[1] + inter_modes[2] + inter_modes[3]);
        if (im > 0)
            std::printf("  inter modes: NEAREST %.0f%%, NEAR %.0f%%, ZERO %.0f%%, NEW %.0f%%\n", 100.0 * inter_modes[0] / im,
                        100.0 * inter_modes[1] / im, 100.0 * inter_modes[2] / im, 100.0 * inter_modes[3] / im);
        int used = 0;
        for (auto v : intra_modes) used += v != 0;
        std::printf("  intra blocks use %d modes; DC %.0f%% of them\n", used, intra ? 100.0 * intra_modes[0] / intra : 0.0);
    }
};

std::vector<uint8_t> picturePayload(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p = data;
    p.push_back(0x80);  // the payload's stop bit
    return p;
}

void quiet(const char*) {}

struct Outcome {
    int32_t result;      // SVAC2_Decode's
    int32_t pictures;    // pictures put out
    int64_t stopped;     // payload bytes the boolean decoder had read when it stopped
    int32_t ran_out;     // decisions were read past the data
    uint64_t hash;
};

// Decodes one picture-data unit and reports where the boolean decoder stopped.
Outcome decodeUnit(void* dec, SVAC2_ExtInfo* ext, const std::vector<uint8_t>& payload, int type) {
    const auto unit = nalUnit(type, payload);
    Outcome o{};
    SVAC2_InputData in{unit.data(), static_cast<int32_t>(unit.size()), 3};
    o.result = SVAC2_Decode(dec, &in, ext);
    const auto* ctx = static_cast<const SVAC2_Context*>(dec);
    o.stopped = static_cast<int64_t>(payload.size()) - (ctx->bd.buffer_end - ctx->bd.buffer);
    o.ran_out = ctx->bd.count > 0x1000;
    SVAC2_OutputFrame out;
    while (SVAC2_Get_OutputFrame(dec, &out) == 0) {
        ++o.pictures;
        o.hash = pictureHash(out);
        SVAC2_Release_OutputFrame(dec, &out);
    }
    return o;
}

// One try in a child process, so that the decoder's state before the picture is kept.
Outcome tryInChild(void* dec, SVAC2_ExtInfo* ext, const std::vector<uint8_t>& payload, int type) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Outcome o = decodeUnit(dec, ext, payload, type);
        if (write(fds[1], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    Outcome o{};
    o.result = -999;
    if (read(fds[0], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) o.result = -999;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return o;
}

struct Stream {
    std::vector<std::vector<uint8_t>> units;  // whole NAL units
    std::vector<uint64_t> hashes;             // samples of each picture
    size_t picture_bytes = 0, intra_bytes = 0;
};

std::string cachePath(const Settings& s) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/svac2_stream_bench";
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0) return {};
    char name[128];
    std::snprintf(name, sizeof name, "/v2_sb%d_n%d_s%u.bin", s.sb128 ? 128 : 64, s.pictures, s.seed);
    return dir + name;
}

bool load(const std::string& path, Stream& st) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    uint32_t n = 0;
    f.read(reinterpret_cast<char*>(&n), 4);
    for (uint32_t i = 0; i < n && f; ++i) {
        uint32_t len = 0;
        f.read(reinterpret_cast<char*>(&len), 4);
        std::vector<uint8_t> u(len);
        f.read(reinterpret_cast<char*>(u.data()), len);
        st.units.push_back(std::move(u));
    }
    f.read(reinterpret_cast<char*>(&n), 4);
    st.hashes.resize(n);
    f.read(reinterpret_cast<char*>(st.hashes.data()), n * 8);
    return static_cast<bool>(f);
}

void save(const std::string& path, const Stream& st) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t n = static_cast<uint32_t>(st.units.size());
    f.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& u : st.units) {
        const uint32_t len = static_cast<uint32_t>(u.size());
        f.write(reinterpret_cast<const char*>(&len), 4);
        f.write(reinterpret_cast<const char*>(u.data()), len);
    }
    const uint32_t h = static_cast<uint32_t>(st.hashes.size());
    f.write(reinterpret_cast<const char*>(&h), 4);
    f.write(reinterpret_cast<const char*>(st.hashes.data()), h * 8);
}

// Makes the stream: headers from the writer, picture data drawn until the decoder takes it.
bool make(const Settings& s, Stream& st) {
    const SpsFields sps = sequence(s);
    std::mt19937 rng(s.seed);
    SVAC2_OpenParam param{};
    void* dec = SVAC2_Open(&param);
    auto ext = std::make_unique<SVAC2_ExtInfo>();
    auto feed = [&](const std::vector<uint8_t>& unit) {
        SVAC2_InputData in{unit.data(), static_cast<int32_t>(unit.size()), 3};
        return SVAC2_Decode(dec, &in, ext.get());
    };
    st.units.push_back(nalUnit(7, spsPayload(sps)));
    if (feed(st.units.back()) < 0) return false;
    int tries = 0;
    for (int f = 0; f < s.pictures; ++f) {
        st.units.push_back(nalUnit(8, headerPayload(header(f), sps)));
        if (feed(st.units.back()) < 0) return false;
        const int type = f ? 1 : 2;
        std::vector<uint8_t> data(f ? 256 * 1024 : 1024 * 1024);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        data[0] &= 0x7F;  // the leading marker decision is 0
        Outcome o{};
        int64_t last_refused = -1;
        int same_place = 0;
        for (;;) {
            ++tries;
            o = tryInChild(dec, ext.get(), picturePayload(data), type);
            if (o.result >= 0 && o.pictures == 1 && !o.ran_out) break;
            if (o.result >= 0 && o.ran_out) {
                data.resize(data.size() * 2);
                for (size_t i = data.size() / 2; i < data.size(); ++i) data[i] = static_cast<uint8_t>(rng());
                continue;
            }
            if (o.result == -999 || tries > 100000) {
                std::fprintf(stderr, "picture %d: the decoder did not finish (%d)\n", f, o.result);
                return false;
            }
            // Refused: draw the bytes again from a little before the read it refused. The
            // boolean decoder reads ahead of the bits it has used, by up to a refill, so the
            // bytes behind the refused decision can lie further back than where it stopped:
            // each refusal at the same place goes back further.
            same_place = o.stopped == last_refused ? same_place + 1 : 0;
            last_refused = o.stopped;
            const int64_t from = std::max<int64_t>(1, o.stopped - 6 - 4 * same_place);
            for (size_t i = static_cast<size_t>(from); i < data.size(); ++i) data[i] = static_cast<uint8_t>(rng());
        }
        data.resize(static_cast<size_t>(o.stopped));
        const auto payload = picturePayload(data);
        const Outcome check = decodeUnit(dec, ext.get(), payload, type);
        if (check.result < 0 || check.pictures != 1 || check.hash != o.hash) {
            std::fprintf(stderr, "picture %d: the cut data decode differently\n", f);
            return false;
        }
        st.units.push_back(nalUnit(type, payload));
        st.hashes.push_back(o.hash);
    }
    std::fprintf(stderr, "stream made: %d pictures, %d tries\n", s.pictures, tries);
    SVAC2_Close(dec);
    return true;
}

void sizes(Stream& st) {
    st.picture_bytes = st.intra_bytes = 0;
    for (const auto& u : st.units) {
        const int type = (u[3] >> 2) & 15;
        if (type == 1 || type == 2 || type == 8) st.picture_bytes += u.size();
        if (type == 2) st.intra_bytes += u.size();
    }
}

// Block statistics of the stream's pictures (an untimed pass).
void gather(const Stream& st, Stats& stats) {
    SVAC2_OpenParam param{};
    void* dec = SVAC2_Open(&param);
    auto ext = std::make_unique<SVAC2_ExtInfo>();
    for (const auto& u : st.units) {
        SVAC2_InputData in{u.data(), static_cast<int32_t>(u.size()), 3};
        SVAC2_Decode(dec, &in, ext.get());
        SVAC2_OutputFrame out;
        bool picture = false;
        while (SVAC2_Get_OutputFrame(dec, &out) == 0) {
            picture = true;
            SVAC2_Release_OutputFrame(dec, &out);
        }
        if (picture) stats.add(static_cast<const SVAC2_Context*>(dec));
    }
    SVAC2_Close(dec);
}

// Processor time of the calling thread (the decoder runs on it: no worker thread).
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Timing {
    double wall = 0, cpu = 0;
};

// One timed round: the decoding calls are timed, by the clock and by the thread's processor
// time (FFmpeg's -benchmark reports the latter as utime); every picture must come out with the
// samples recorded when it was made (checked outside the timed calls).
Timing timedRound(const Stream& st, bool* ok) {
    SVAC2_OpenParam param{};
    void* dec = SVAC2_Open(&param);
    auto ext = std::make_unique<SVAC2_ExtInfo>();
    size_t got = 0;
    *ok = true;
    std::chrono::steady_clock::duration spent{};
    double cpu = 0;
    for (const auto& u : st.units) {
        SVAC2_InputData in{u.data(), static_cast<int32_t>(u.size()), 3};
        const double c0 = threadSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const int r = SVAC2_Decode(dec, &in, ext.get());
        spent += std::chrono::steady_clock::now() - t0;
        cpu += threadSeconds() - c0;
        if (r < 0) *ok = false;
        SVAC2_OutputFrame out;
        while (SVAC2_Get_OutputFrame(dec, &out) == 0) {
            if (got >= st.hashes.size() || pictureHash(out) != st.hashes[got]) *ok = false;
            ++got;
            SVAC2_Release_OutputFrame(dec, &out);
        }
    }
    SVAC2_Close(dec);
    if (got != st.hashes.size()) *ok = false;
    return {std::chrono::duration<double>(spent).count(), cpu};
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sb128")) s.sb128 = 1;
        else if (!std::strncmp(argv[i], "--pictures=", 11)) s.pictures = std::atoi(argv[i] + 11);
        else if (!std::strncmp(argv[i], "--rounds=", 9)) rounds = std::atoi(argv[i] + 9);
        else if (!std::strncmp(argv[i], "--seed=", 7)) s.seed = static_cast<uint32_t>(std::atoi(argv[i] + 7));
        else {
            std::fprintf(stderr, "usage: %s [--sb128] [--pictures=N] [--rounds=N] [--seed=N]\n", argv[0]);
            return 2;
        }
    }
    svac2dec_set_sink(quiet);
    SVAC2_Init();
    // The kernels' instruction set, for the comparison scripts: the vector kernels (built with
    // -msse4.1) are installed on processors with SSE4.2; the rest of the decoder is x86-64
    // baseline code.
    std::printf("kernels: %s\n", (svac2dec_installed_cpu_flags() & SVAC2DEC_CPU_SSE42) ? "sse4" : "portable");
    Stream st;
    Stats stats;
    const std::string path = cachePath(s);
    const bool cached = !path.empty() && load(path, st);
    if (!cached) {
        st = Stream{};
        if (!make(s, st)) return 1;
        if (!path.empty()) save(path, st);
    }
    sizes(st);
    const int n = static_cast<int>(st.hashes.size());
    std::printf("1920x1080 %s superblocks, %d pictures: %zu bytes of pictures (intra %zu), %.1f KB per inter picture, "
                "%.2f Mb/s at 25 pictures/s\n",
                s.sb128 ? "128x128" : "64x64", n, st.picture_bytes, st.intra_bytes,
                n > 1 ? (st.picture_bytes - st.intra_bytes) / 1024.0 / (n - 1) : 0.0,
                st.picture_bytes * 8.0 * 25 / n / 1e6);
    gather(st, stats);
    stats.print();
    std::vector<double> wall, cpu;
    int failures = 0;
    for (int r = 0; r < rounds; ++r) {
        bool ok = false;
        const Timing t = timedRound(st, &ok);
        if (!ok) {
            std::fprintf(stderr, "round %d: pictures differ from the ones recorded\n", r);
            ++failures;
            continue;
        }
        wall.push_back(n / t.wall);
        cpu.push_back(n / t.cpu);
        std::printf("  round %d: %.1f frames/s (%.1f frames per processor second)\n", r, n / t.wall, n / t.cpu);
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const size_t k = v.size();
        return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
    };
    std::printf("median: %.1f frames/s, %.1f frames per processor second, all filters, one thread (%zu rounds)\n",
                median(wall), median(cpu), cpu.size());
    return failures ? 1 : 0;
}
