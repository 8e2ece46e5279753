// CPU time of paced presentation: N ports presenting 25 pictures a second through their
// play methods on the real play timer with null fronts, beside N ffmpeg processes that
// pace the same rate (`ffmpeg -re -f lavfi -i color=s=16x16:r=25 -f null -`).
//
//   bench_play [seconds per run, default 60] [port counts, default "1 16"]
//
// For each count it prints the CPU seconds per minute per stream of both and their
// ratio, and checks its own results: every port presented its pictures at 25 per second
// (within 4%), and every ffmpeg run ended normally.
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/NullFronts.h"
#include "PlayMethod/CPlayTimer.h"
#include "SF_Platform/CSFSystem.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace klplay;

namespace {

double CpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec) + double(r.ru_utime.tv_usec) / 1e6 + double(r.ru_stime.tv_sec) +
           double(r.ru_stime.tv_usec) / 1e6;
}

struct PortRun {
    std::shared_ptr<CPlayGraph> graph;
    std::thread feeder;
};

// Feeds 16x16 pictures like a decoder: a pool buffer, then the queue; the pool's
// back-pressure keeps the feeder a few pictures ahead of the display.
void Feed(CPlayGraph* graph, std::atomic<bool>* stop)
{
    CPlayMethod* method = graph->GetPlayMethod();
    method->SetFrameSize(16, 16);
    uint32_t id = 0;
    while (!stop->load()) {
        SF_REF_FRAME* buffer = method->GetRefFrame(nullptr, 1);
        if (buffer == nullptr) {
            continue;
        }
        std::memset(buffer->pY, int(id & 0xFF), size_t(buffer->nStrideY) * 16);
        SF_YUV_FRAME picture;
        std::memset(&picture, 0, sizeof(picture));
        picture.nFrameType = 1;
        picture.nBufIndex = buffer->nIndex;
        picture.pPlane[0] = buffer->pY;
        picture.pPlane[1] = buffer->pU;
        picture.pPlane[2] = buffer->pV;
        picture.nStride[0] = buffer->nStrideY;
        picture.nStride[1] = buffer->nStrideU;
        picture.nStride[2] = buffer->nStrideV;
        picture.nWidth[0] = 16;
        picture.nWidth[1] = picture.nWidth[2] = 8;
        picture.nHeight[0] = 16;
        picture.nHeight[1] = picture.nHeight[2] = 8;
        SF_INDEX_INFO index;
        std::memset(&index, 0, sizeof(index));
        index.stFrameInfo.nFrameType = 1;
        index.stFrameInfo.nFrameSubType = (id % 50) == 0 ? 0 : 1;
        index.stFrameInfo.nFrameID = id;
        index.stFrameInfo.nWidth = 16;
        index.stFrameInfo.nHeight = 16;
        index.stFrameInfo.nFrameRate = 25;
        if (method->AddVideoFrame(0, &picture, &index, 40000, 0) == 1) {
            ++id;
        }
    }
}

// CPU seconds of the play core for `ports` ports over `seconds`; false when a port did
// not present at 25 pictures a second.
bool RunPlay(int ports, int seconds, double* cpu)
{
    std::atomic<bool> stop{false};
    std::vector<PortRun> runs(static_cast<size_t>(ports));
    for (int i = 0; i < ports; ++i) {
        runs[i].graph = std::make_shared<CPlayGraph>(200 + i);
        CPlayMethod* method = runs[i].graph->GetPlayMethod();
        method->SetSourceMode(2);
        if (method->Start() != 1) {
            std::fprintf(stderr, "play method did not start\n");
            return false;
        }
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    for (auto& r : runs) {
        r.feeder = std::thread(Feed, r.graph.get(), &stop);
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    std::vector<int> rendered;
    for (auto& r : runs) {
        rendered.push_back(static_cast<CNullVideoRenderFront*>(r.graph->GetVideoRender())->RenderCount());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop.store(true);
    for (auto& r : runs) {
        r.graph->GetPlayMethod()->Stop();
        r.feeder.join();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    *cpu = CpuSeconds(after) - CpuSeconds(before);
    bool ok = true;
    for (int i = 0; i < ports; ++i) {
        const double rate = rendered[i] / elapsed;
        if (rate < 24.0 || rate > 26.0) {
            std::fprintf(stderr, "port %d presented %.2f pictures a second\n", i, rate);
            ok = false;
        }
    }
    return ok;
}

bool RunFfmpeg(int streams, int seconds, double* cpu)
{
    const std::string duration = std::to_string(seconds);
    std::vector<pid_t> pids;
    for (int i = 0; i < streams; ++i) {
        const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                              "color=s=16x16:r=25", "-t", duration.c_str(), "-f", "null", "-", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            std::fprintf(stderr, "ffmpeg could not be started\n");
            return false;
        }
        pids.push_back(pid);
    }
    bool ok = true;
    *cpu = 0;
    for (pid_t pid : pids) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ok = false;
        }
        *cpu += CpuSeconds(usage);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {1, 16};
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_play [seconds] [port counts...]\n");
        return 2;
    }
    bool ok = true;
    std::printf("%-6s %-24s %-24s %s\n", "ports", "klplay cpu s/min/stream", "ffmpeg cpu s/min/stream", "ratio");
    for (int n : counts) {
        double play = 0;
        double ffmpeg = 0;
        ok = RunPlay(n, seconds, &play) && ok;
        ok = RunFfmpeg(n, seconds, &ffmpeg) && ok;
        const double perPlay = play / n * 60.0 / seconds;
        const double perFfmpeg = ffmpeg / n * 60.0 / seconds;
        std::printf("%-6d %-24.3f %-24.3f %.3f\n", n, perPlay, perFfmpeg, perFfmpeg > 0 ? perPlay / perFfmpeg : 0.0);
        std::fflush(stdout);
    }
    CPlayTimer::Instance()->Shutdown();
    return ok ? 0 : 1;
}
