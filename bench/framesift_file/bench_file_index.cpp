// Indexes one container file through the FS_ file functions and reports, in one run:
// a plain read of the file (1 MB blocks), indexing (MB/s, frames/s), read-back of a
// sample of frames (microseconds per frame) and the memory the index took (peak resident
// growth per million entries). It checks its own results: --expect=<n> frames (as ffprobe
// counts the audio and video packets) must be indexed, and every frame read back must carry the length indexing
// gave it.
// Usage: bench_file_index <file> [--type=<stream type>] [--expect=<packets>] [--samples=<n>]
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framesift/FrameSiftAPI.h"

using namespace Tarvo::FrameSift;

namespace {
struct Run {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    uint64_t frames = 0, video = 0, audio = 0, bodyBytes = 0;
    std::vector<int32_t> lengths;  // body length of every frame, by index number
};

int OnFrame(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int, void* user)
{
    auto* run = static_cast<Run*>(user);
    if (!frame) {
        std::lock_guard<std::mutex> g(run->lock);
        run->done = true;
        run->changed.notify_all();
        return 0;
    }
    ++run->frames;
    run->video += frame->frametype == 1;
    run->audio += frame->frametype == 2;
    run->bodyBytes += static_cast<uint64_t>(frame->framebodylen > 0 ? frame->framebodylen : 0);
    if (index && index->index >= 0) {
        if (run->lengths.size() <= static_cast<size_t>(index->index)) run->lengths.resize(static_cast<size_t>(index->index) + 1, -1);
        run->lengths[static_cast<size_t>(index->index)] = frame->framebodylen;
    }
    return 0;
}
int OnIndex(void*, FS_FILE_INFO*, void*) { return 0; }

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long PeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [--type=N] [--expect=N] [--samples=N]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    int type = 0;
    long long expect = -1;
    int samples = 2000;
    for (int i = 2; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--type=", 7)) type = std::atoi(argv[i] + 7);
        else if (!std::strncmp(argv[i], "--expect=", 9)) expect = std::atoll(argv[i] + 9);
        else if (!std::strncmp(argv[i], "--samples=", 10)) samples = std::atoi(argv[i] + 10);
    }

    // Plain read, which also brings the file into the page cache for every reader after it.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::perror(path.c_str());
        return 1;
    }
    std::vector<char> block(1 << 20);
    uint64_t bytes = 0;
    double t0 = Now();
    for (size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) bytes += n;
    const double plain = Now() - t0;
    std::fclose(f);

    Run run;
    const long before = PeakKiB();
    t0 = Now();
    const int handle = FS_CreateFileParserEx1(type, path.c_str(), OnFrame, OnIndex, &run);
    if (handle <= 0) {
        std::fprintf(stderr, "no parser for %s\n", path.c_str());
        return 1;
    }
    {
        std::unique_lock<std::mutex> g(run.lock);
        run.changed.wait(g, [&] { return run.done; });
    }
    const double index = Now() - t0;
    const long after = PeakKiB();
    int streamType = 0;
    FS_GetFileStreamType(handle, &streamType);

    // Read-back of evenly spaced frames.
    int failures = 0;
    const uint64_t total = run.lengths.size();
    const uint64_t step = total > static_cast<uint64_t>(samples) ? total / static_cast<uint64_t>(samples) : 1;
    int readBacks = 0;
    t0 = Now();
    for (uint64_t k = 0; k < total; k += step) {
        FS_INDEX_INFO request{};
        request.index = static_cast<int64_t>(k);
        static FS_FRAME_INFO info;
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        if (FS_GetFrameByIndex(handle, &request, &info) != 0 || info.framebodylen != run.lengths[k]) ++failures;
        ++readBacks;
    }
    const double back = Now() - t0;
    FS_Destroy(handle);

    const double mb = static_cast<double>(bytes) / 1048576.0;
    std::printf("file %s: %.1f MB, stream type %d, %llu frames (%llu video, %llu audio)\n", path.c_str(), mb,
                streamType, static_cast<unsigned long long>(run.frames), static_cast<unsigned long long>(run.video),
                static_cast<unsigned long long>(run.audio));
    std::printf("plain read   %8.3f s %9.1f MB/s\n", plain, mb / plain);
    std::printf("indexing     %8.3f s %9.1f MB/s %10.0f frames/s\n", index, mb / index,
                static_cast<double>(run.frames) / index);
    std::printf("read-back    %8.2f us per frame (%d frames)\n", readBacks ? back * 1e6 / readBacks : 0.0, readBacks);
    if (run.frames > 0)
        std::printf("memory       %8.1f MB peak resident growth per million index entries\n",
                    static_cast<double>(after - before) / 1024.0 * 1e6 / static_cast<double>(run.frames));
    bool ok = failures == 0;
    if (failures) std::printf("CHECK FAILED: %d read-backs failed or changed length\n", failures);
    // ffprobe counts the packets of the audio and video streams.
    if (expect >= 0 && static_cast<long long>(run.video + run.audio) != expect) {
        std::printf("CHECK FAILED: %llu audio and video frames indexed, %lld expected\n",
                    static_cast<unsigned long long>(run.video + run.audio), expect);
        ok = false;
    }
    std::printf("INDEX_SECONDS %.6f\n", index);
    return ok ? 0 : 1;
}
