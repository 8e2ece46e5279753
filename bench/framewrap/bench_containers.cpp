// Nanoseconds per frame of FW_InputFrame for the ASF, AVI, FLV, Matroska and WAV writers,
// on the same H.264 frames (PCM for WAV). Every frame must be accepted: a refusal ends
// the run with an error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "framewrap/FrameWrapAPI.h"

namespace {
struct Count {
    uint64_t bytes = 0;
};

// `user` is the address of Muxer::sink, given to the writer in Open. Only lengths are added up;
// the output bytes are not kept.
void count(FW_PACKET_INFO* info, void* user) { static_cast<Count*>(user)->bytes += info->length; }

// An H.264 slice of `size` bytes with no start code inside; a key frame carries SPS and PPS.
std::vector<uint8_t> slice(size_t size, bool key) {
    static const uint8_t kParameterSets[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x8C,
                                             0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> f;
    // Room for the parameter sets, the four-byte start code and the NAL header on top of `size`,
    // so the vector does not grow while it is filled.
    f.reserve(size + sizeof kParameterSets + 5);
    if (key)
        for (uint8_t b : kParameterSets) f.push_back(b);
    for (uint8_t b : {0, 0, 0, 1}) f.push_back(b);
    f.push_back(key ? 0x65 : 0x41);
    // The fixed seed gives the same bytes in every run and for every writer, so their times can be
    // compared.
    std::mt19937 gen(42);
    // `size` is the total, not the random part: at 1024 a key frame has 22 bytes in front and 1002
    // random ones, a delta frame 5 and 1019.
    while (f.size() < size) {
        uint8_t b = static_cast<uint8_t>(gen());
        f.push_back(b == 0 ? 0x80 : b);
    }
    return f;
}

// Owns a writer handle and the frames fed to it. The writer is given the address of `sink`, and
// `f` points into `key` or `delta`, so the object must stay where it is and the vectors must not
// change while in use.
struct Muxer {
    FW_HANDLE h = nullptr;
    Count sink;
    FW_FRAME_INFO f{};
    std::vector<uint8_t> key, delta;
    uint32_t type;
    bool video;

    Muxer(uint32_t t, size_t size) : type(t), video(t != FW_PACKAGE_WAV) {
        // WAV gets a constant block of PCM for both frames; the video writers get a slice with and
        // one without parameter sets.
        key = video ? slice(size, true) : std::vector<uint8_t>(size, 0x10);
        delta = video ? slice(size, false) : key;
        f.size = sizeof f;
        f.frame_type = video ? FW_FRAME_VIDEO : FW_FRAME_AUDIO;
        f.encode_type = video ? FW_ENCODE_H264 : FW_ENCODE_PCM;
        f.width = 1920;
        f.height = 1080;
        f.frame_rate = 25;
        f.sample_rate = 48000;
        f.channels = 2;
        f.bits_per_sample = 16;
        Open();
    }
    ~Muxer() { FW_DestroyHandle(h); }
    // Starts a new output: drops the old handle, writes the header and feeds one key frame, whose
    // result it returns. It leaves `f` set to the delta frame, so the caller can go on feeding `f`
    // unchanged.
    int32_t Open() {
        FW_CREATE_PARAM cp{};
        cp.size = sizeof cp;
        cp.user = &sink;
        cp.data_callback = count;
        FW_DestroyHandle(h);
        h = FW_CreateHandle(type, &cp);
        FW_HEADER_INFO hi{};
        hi.size = sizeof hi;
        FW_CreateHeader(h, &hi);
        f.frame_sub_type = 0;
        f.frame_pointer = key.data();
        f.frame_size = static_cast<uint32_t>(key.size());
        int32_t rc = FW_InputFrame(h, &f);
        f.frame_sub_type = 1;
        f.frame_pointer = delta.data();
        f.frame_size = static_cast<uint32_t>(delta.size());
        return rc;
    }
};

void run(benchmark::State& state, uint32_t type) {
    const size_t size = static_cast<size_t>(state.range(0));
    Muxer m(type, size);
    int64_t frames = 0, sinceOpen = 0;
    // A file stays within a long recording: a new one every 100,000 frames or 16 GiB.
    const int64_t perFile = std::min<int64_t>(100000, static_cast<int64_t>((16ull << 30) / size));
    for (auto _ : state) {
        if (FW_InputFrame(m.h, &m.f) != 0) {
            state.SkipWithError("frame refused");
            break;
        }
        ++frames;
        if (++sinceOpen == perFile) {
            state.PauseTiming();
            // The tailer has to be written before Open, which destroys the handle. Both are kept
            // out of the measured time.
            if (FW_CreateTailer(m.h, 0) != 0 || m.Open() != 0) state.SkipWithError("file not finished");
            sinceOpen = 0;
            state.ResumeTiming();
        }
    }
    // The sink is never reset, so it sums all files of the run, with headers and key frames
    // included. That makes the payload of the counted frames a lower bound.
    if (m.sink.bytes < static_cast<uint64_t>(frames) * size) state.SkipWithError("output shorter than the input");
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<int64_t>(size));
}

void BM_AsfInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_ASF_FILE); }
void BM_AviInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_AVI); }
void BM_FlvInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_FLV_FILE); }
void BM_MkvInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_MKV); }
void BM_WavInputFrame(benchmark::State& s) { run(s, FW_PACKAGE_WAV); }
}  // namespace

BENCHMARK(BM_AsfInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_AviInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_FlvInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_MkvInputFrame)->Arg(1024)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_WavInputFrame)->Arg(1024)->Arg(50 * 1024);

BENCHMARK_MAIN();
