// The cost of loading libklplay.so before any work: a child process loads it, checks that
// it answers PLAY_GetSdkVersion and PLAY_GetFreePort / PLAY_ReleasePort, and exits; its
// twin does the same minus the load. The runs alternate; medians of each side and of the
// difference (the load itself) are printed: user + system CPU ms, peak RSS and, where the
// kernel grants performance counters, user-space instructions. Without counters, count
// the load's instructions with
//   valgrind --tool=callgrind bench_klplay_load --child <library>
//
//   bench_klplay_load [runs, default 11] [library, default the build's]
#include <dlfcn.h>
#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The child: 0 when the library loaded and answered.
int Child(const char* library)
{
    if (!library)
        return 0;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Version = uint32_t (*)();
    using GetPort = int (*)(int*);
    using FreePort = int (*)(int);
    auto version = reinterpret_cast<Version>(dlsym(handle, "PLAY_GetSdkVersion"));
    auto get = reinterpret_cast<GetPort>(dlsym(handle, "PLAY_GetFreePort"));
    auto release = reinterpret_cast<FreePort>(dlsym(handle, "PLAY_ReleasePort"));
    int port = -1;
    if (!version || version() == 0 || !get || !release || get(&port) != 1 || port < 0 || release(port) != 1) {
        std::fprintf(stderr, "the library did not answer\n");
        return 1;
    }
    return 0;
}

struct Run {
    double cpuMs = 0;
    long peakKiB = 0;
    int64_t instructions = -1;
};

int OpenCounter(pid_t pid)
{
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.enable_on_exec = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return int(syscall(SYS_perf_event_open, &attr, pid, -1, -1, 0));
}

// Runs this program as the child, counting from its exec on.
bool Measure(const char* self, const char* library, Run& run)
{
    int go[2];
    if (pipe(go) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(2);
        execl(self, self, "--child", library ? library : "", static_cast<char*>(nullptr));
        _exit(2);
    }
    close(go[0]);
    const int counter = OpenCounter(pid);
    (void)!write(go[1], "x", 1);
    close(go[1]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.peakKiB = usage.ru_maxrss;
    if (counter >= 0) {
        int64_t n = 0;
        if (read(counter, &n, sizeof n) == sizeof n)
            run.instructions = n;
        close(counter);
    }
    return true;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0)
        return Child(argc >= 3 && argv[2][0] ? argv[2] : nullptr);
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 11;
    const char* library = argc >= 3 ? argv[2] : KLPLAY_LIBRARY_PATH;
    std::vector<double> cpu[3], kib[3], instr[3];
    bool counted = true;
    for (int i = 0; i < runs; ++i) {
        Run with, without;
        // Alternate which side goes first.
        const bool ok = i % 2 ? Measure(argv[0], library, with) && Measure(argv[0], nullptr, without)
                              : Measure(argv[0], nullptr, without) && Measure(argv[0], library, with);
        if (!ok) {
            std::fprintf(stderr, "bench_klplay_load: a run failed (library %s)\n", library);
            return 1;
        }
        counted = counted && with.instructions >= 0 && without.instructions >= 0;
        const Run sides[2] = {with, without};
        for (int s = 0; s < 2; ++s) {
            cpu[s].push_back(sides[s].cpuMs);
            kib[s].push_back(double(sides[s].peakKiB));
            instr[s].push_back(double(sides[s].instructions));
        }
        cpu[2].push_back(with.cpuMs - without.cpuMs);
        kib[2].push_back(double(with.peakKiB - without.peakKiB));
        instr[2].push_back(double(with.instructions - without.instructions));
    }
    const char* names[3] = {"with the library", "without", "the load"};
    std::printf("%s, %d runs each, medians:\n", library, runs);
    for (int s = 0; s < 3; ++s) {
        std::printf("  %-16s %8.2f CPU ms  %8.0f KiB peak RSS", names[s], Median(cpu[s]), Median(kib[s]));
        if (counted)
            std::printf("  %12.0f user instructions", Median(instr[s]));
        std::printf("\n");
    }
    if (!counted)
        std::printf("  (no performance counters here: count instructions under callgrind, see the header)\n");
    return 0;
}
