// Run from the build's bin/ folder (it uses the simulated adb in bin/VQR/adb):
//   ./bench_linker
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AdbExecutor.h"
#include "LinkerCore.h"
#include "VQR9LinkerImpl.h"
#include "platform/ProgramPaths.h"

// Times adb work against a simulated adb program: one boot-state query through VQR9LinkerImpl, the
// same query spawned by hand as its baseline, and whole detection passes of LinkerCore with new
// and with already known recorders. The recorders are folders under a temporary root private to
// this process. Each benchmark checks Ready first, then calls MakeRecorders, whose first use of
// Root exports the environment the adb children inherit, so both must come before any child is
// started.
extern char** environ;

namespace {

std::string SimAdb() { return vqr::platform::programFolder() + "/VQR/adb"; }

// Widens byte by byte, which gives correct UTF-16 only while the program folder's path is plain
// ASCII.
std::u16string AdbPath16()
{
    const std::string p = SimAdb();
    return std::u16string(p.begin(), p.end());
}

const std::string& Root()
{
    // The initializer runs once, on the first call, so the folder is emptied and the variables are
    // set a single time for all benchmarks.
    static const std::string root = [] {
        const auto p = std::filesystem::temp_directory_path() / ("vqrbench_" + std::to_string(::getpid()));
        std::filesystem::remove_all(p);
        ::setenv("VQR_SIM_ROOT", p.c_str(), 1);
        ::setenv("VQR_SIM_SERVICE", "0", 1);
        // atexit takes a plain function pointer, so the lambda can't capture p and builds the same
        // path again. The error_code overload keeps a failed removal from throwing out of an exit
        // handler, which would terminate the process.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("vqrbench_" + std::to_string(::getpid())),
                                        ec);
        });
        return p.string();
    }();
    return root;
}

void MakeRecorders(int n)
{
    // Clears what the previous benchmark left, so exactly n recorders exist: n = 8 gives BENCH1000
    // to BENCH1007.
    std::filesystem::remove_all(Root() + "/recorders");
    for (int i = 0; i < n; ++i) {
        const std::string dir = Root() + "/recorders/BENCH" + std::to_string(1000 + i);
        std::filesystem::create_directories(dir + "/storage");
        std::ofstream(dir + "/password") << "888888\n";
    }
}

bool Ready(benchmark::State& state)
{
    if (::access(SimAdb().c_str(), X_OK) == 0) return true;
    state.SkipWithError("the simulated adb is not built");
    return false;
}

// One boot-state query through the command layer (process runner, output decoding, parsing).
void BM_CommandThroughRunner(benchmark::State& state)
{
    if (!Ready(state)) return;
    MakeRecorders(1);
    vqrlinker::VQR9LinkerImpl impl(std::make_shared<vqrlinker::ProcessAdbExecutor>(SimAdb()), nullptr);
    for (auto _ : state) {
        const int s = impl.GetDeviceStatus(u"BENCH1000");
        if (s != 0) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_CommandThroughRunner)->Unit(benchmark::kMillisecond);

// The same adb command started by hand: posix_spawn, read the pipe, wait.
void BM_CommandByHand(benchmark::State& state)
{
    if (!Ready(state)) return;
    MakeRecorders(1);
    const std::string adb = SimAdb();
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) break;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Output and errors share the pipe. The duplicates on 1 and 2 lose the close-on-exec flag,
        // while the original pipe ends close when adb starts.
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        const char* argv[] = {adb.c_str(), "-s", "BENCH1000", "shell", "getprop sys.boot_completed", nullptr};
        pid_t pid = 0;
        ::posix_spawn(&pid, adb.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        char buf[512];
        std::string out;
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        ::close(fds[0]);
        // Waiting comes after draining, since a child blocked on a full pipe would not exit.
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (out.empty() || out[0] != '1') state.SkipWithError("query failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CommandByHand)->Unit(benchmark::kMillisecond);

int OnStatus(int, unsigned short, const char16_t*, int, unsigned int) { return 0; }

// A detection pass that finds N new recorders: list, forward, model, boot state, offer each.
void BM_DetectionPassNew(benchmark::State& state)
{
    if (!Ready(state)) return;
    const int n = int(state.range(0));
    MakeRecorders(n);
    for (auto _ : state) {
        // A new core each round knows no recorders, so every pass has to find all n again.
        vqrlinker::LinkerCore core;
        core.SetAdbPath(AdbPath16());
        core.InitWithoutThread(OnStatus, 0);
        core.RunPass();
        if (core.Devices().size() != size_t(n)) state.SkipWithError("not every recorder was found");
        // Shutdown is left out of the time; building and initializing the core stay in it.
        state.PauseTiming();
        core.StopRunning();
        core.SetAdbExecutorFactory(nullptr);   // no kill-server at the end
        core.DeInitLinker();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DetectionPassNew)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3);

// A steady pass with N connected recorders: the listing only.
void BM_DetectionPassSteady(benchmark::State& state)
{
    if (!Ready(state)) return;
    const int n = int(state.range(0));
    MakeRecorders(n);
    vqrlinker::LinkerCore core;
    core.SetAdbPath(AdbPath16());
    core.InitWithoutThread(OnStatus, 0);
    // This untimed pass takes in the n recorders, so the timed ones find nothing new.
    core.RunPass();
    for (auto _ : state) core.RunPass();
    core.SetAdbExecutorFactory(nullptr);
    core.DeInitLinker();
}
BENCHMARK(BM_DetectionPassSteady)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
