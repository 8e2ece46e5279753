// Indexes one file through the file source and prints the time to the index-created
// notice, the frame count and the process's peak memory.
//   bench_source_index <file>
#include "FileSource/CFileStreamSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>

namespace {

// Fills both callback roles of the source. Only the index notice carries anything for the
// benchmark; the other calls are accepted and ignored.
class Listener : public klplay::ISFDataCallback, public klplay::ISFFileSourceListener {
public:
    int OnFrame(int, klplay::SF_INDEX_INFO*, int) override { return 0; }
    int OnStreamData(const uint8_t*, uint32_t) override { return 0; }
    int OnFlush(int, klplay::SF_INDEX_INFO*, int) override { return 0; }
    int OnReset(int) override { return 0; }
    int OnSourceEnd() override { return 0; }
    int FlushFrame(int, int) override { return 0; }
    void OnFileIndexCreated(int r) override
    {
        std::lock_guard<std::mutex> g(lock);
        // The result and the flag change under one lock, so a waiter that sees done also sees the
        // matching result.
        result = r;
        done = true;
        cond.notify_all();
    }
    void OnFileTimeDone(uint32_t, uint32_t) override {}
    void OnFrameInfo(klplay::SF_INDEX_INFO*, int) override {}
    void OnIndexProgress(double) override {}
    void OnPercent(int) override {}
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    int result = -1;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    Listener listener;
    // The listener is passed once for each interface. It is declared first and so outlives the
    // source that calls it.
    klplay::CFileStreamSource source(&listener, &listener);
    const auto start = std::chrono::steady_clock::now();
    if (source.SetSourcePath(argv[1]) != 1 || source.StartRead() != 1) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    {
        std::unique_lock<std::mutex> g(listener.lock);
        // The predicate covers a notice that arrives before the wait begins, and it also filters
        // spurious wakeups.
        listener.cond.wait(g, [&] { return listener.done; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 51200 prints as 50.0.
    std::printf("INDEX_SECONDS %.3f\nRESULT %d\nFRAMES %d\nPEAK_RSS_MB %.1f\n", seconds, listener.result,
                source.GetTotalFrames(), double(usage.ru_maxrss) / 1024.0);
    source.Close();
    // The exit status is 0 only for an index result of 1, so a script can tell a failed indexing
    // from a slow one.
    return listener.result == 1 ? 0 : 1;
}
