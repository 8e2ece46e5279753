// Log lines per second (filtered out and written to a file) against fprintf + fflush,
// string copies and compares of short keys against std::string, and timer lateness.
#include "vuzaz3/CThread.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/CTimer.h"
#include "vuzaz3/LogFilter.h"
#include "vuzaz3/flex_string.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace V = Tarvo::Vuzaz;

namespace {

// Swallows each line, so the file benchmark does not also pay for console output.
void silentPrinter(char const*) {}

// The process id in the name keeps runs at the same time from sharing a file.
std::string benchFile(const char* name)
{
    return std::string("/tmp/vuzaz-bench-") + std::to_string(getpid()) + "-" + name;
}

// The path is set through the filter's command-line form, an option word followed by its value.
void setLogPath(const std::string& path)
{
    const char* words[] = {"-logpath", path.c_str()};
    V::setLogFilter(2, const_cast<char**>(words));
}

} // namespace

static void BM_LogFilteredOut(benchmark::State& state)
{
    V::setPrintLogLevel(3);
    for (auto _ : state) {
        // The line's level 6 lies above the limit of 3, so this measures the cost of a call that
        // logs nothing.
        benchmark::DoNotOptimize(V::logFilter(6, "Unknown", "Src\\Bench", "bench", __LINE__, "1.0",
                                              "[%s:%d] tid:%d, frame %d\n", "Src\\Bench", __LINE__, 1, 42));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredOut);

static void BM_LogWrittenToFile(benchmark::State& state)
{
    const std::string path = benchFile("log.txt");
    // Sets the limit again rather than relying on another benchmark having run; level 2 passes it.
    V::setPrintLogLevel(3);
    V::setLogPrinter(V::TFunction1<void, char const*>(&silentPrinter));
    setLogPath(path);
    for (auto _ : state) {
        V::logFilter(2, "Unknown", "Src\\Bench", "bench", __LINE__, "1.0", "[%s:%d] tid:%d, frame %d\n",
                     "Src\\Bench", __LINE__, V::CThread::getCurrentThreadID(), 42);
    }
    // Path and printer are put back before the file is removed, so later benchmarks do not log
    // into it.
    setLogPath("");
    V::setLogPrinter(V::TFunction1<void, char const*>());
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrittenToFile);

// The same line, with a time stamp, straight to a file with fprintf and fflush.
static void BM_FprintfFflush(benchmark::State& state)
{
    const std::string path = benchFile("fprintf.txt");
    FILE* f = std::fopen(path.c_str(), "a");
    for (auto _ : state) {
        // The clock is read for each line, so the time stamp's cost is part of the comparison.
        const V::SystemTimeEx t = V::CTime::getCurrentTimeEx();
        std::fprintf(f, "%02d:%02d:%02d|[Unknown] [ver:1.0] error Bench bench %d tid:%d [%s:%d] tid:%d, frame %d\n",
                     t.hour, t.minute, t.second, __LINE__, V::CThread::getCurrentThreadID(), "Src\\Bench",
                     __LINE__, V::CThread::getCurrentThreadID(), 42);
        // Hands each line to the kernel at once; it does not wait for the disk.
        std::fflush(f);
    }
    std::fclose(f);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush);

// The keys are 5 to 15 characters long, so each fits the buffer that libstdc++'s std::string keeps
// inside the object, without a heap allocation.
static const char* const kKeys[] = {"width", "height", "frameRate", "encodeType", "timestamp",
                                    "audioSampleRate", "channels", "bitsPerSample"};

// The originals are built before the loop, so only copying and destroying the copies is timed. One
// iteration covers eight keys, and the item count is scaled to match.
template <class S>
static void copyKeys(benchmark::State& state)
{
    std::vector<S> keys;
    for (const char* k : kKeys) {
        keys.emplace_back(k);
    }
    for (auto _ : state) {
        for (const S& k : keys) {
            S copy(k);
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(keys.size()));
}
static void BM_FlexStringCopyShortKey(benchmark::State& state) { copyKeys<V::flex_string>(state); }
static void BM_StdStringCopyShortKey(benchmark::State& state) { copyKeys<std::string>(state); }
BENCHMARK(BM_FlexStringCopyShortKey);
BENCHMARK(BM_StdStringCopyShortKey);

// Every probe is also a key of the map, so find always succeeds and its result can be dereferenced
// unchecked.
template <class S>
static void mapLookups(benchmark::State& state)
{
    std::map<S, long long> map;
    std::vector<S> probes;
    for (const char* k : kKeys) {
        map[S(k)] = 1;
        probes.emplace_back(k);
    }
    for (auto _ : state) {
        long long sum = 0;
        for (const S& p : probes) {
            sum += map.find(p)->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(probes.size()));
}
static void BM_FlexStringMapCompare(benchmark::State& state) { mapLookups<V::flex_string>(state); }
static void BM_StdStringMapCompare(benchmark::State& state) { mapLookups<std::string>(state); }
BENCHMARK(BM_FlexStringMapCompare);
BENCHMARK(BM_StdStringMapCompare);

namespace {
// Collects the time of each timer call. The lock is needed because the benchmark polls the size
// while calls still come in.
struct Lateness {
    std::mutex lock;
    std::vector<uint64_t> times;
    void hit(unsigned long)
    {
        std::lock_guard<std::mutex> g(lock);
        times.push_back(V::CTime::getCurrentMicroSecond());
    }
};
} // namespace

// Lateness of a periodic timer's calls against its ideal grid (start + k * period).
static void BM_TimerLateness(benchmark::State& state)
{
    const unsigned period = unsigned(state.range(0));
    // Keeps the run short: 100 calls at 10 ms take about one second, 20 calls at 100 ms about two.
    const int calls = period <= 10 ? 100 : 20;
    for (auto _ : state) {
        Lateness l;
        V::CTimer timer("bench");
        const uint64_t start = V::CTime::getCurrentMicroSecond();
        timer.start(V::CTimer::Proc(&Lateness::hit, &l), period, period, 0, 0);
        while (true) {
            {
                // The inner block releases the lock before the sleep, so polling does not hold up
                // the calls being measured.
                std::lock_guard<std::mutex> g(l.lock);
                if (int(l.times.size()) >= calls) {
                    break;
                }
            }
            V::CThread::sleep(1);
        }
        // From here on no call can add to the times, so they are read without the lock. It also
        // ends the timer's use of l before l goes out of scope.
        timer.stopAndWait();
        // The timer's grid starts at the scheduler's last reading, not at our start: its
        // phase is taken from the earliest call within a period. Each call's lateness is
        // its distance behind that grid; periods with no call (skipped while the
        // scheduler was late) are counted apart.
        const double periodUs = period * 1000.0;
        // One full period is an upper bound, since each remainder below is smaller.
        double phase = periodUs;
        for (size_t k = 0; k < size_t(calls); ++k) {
            const double since = double(l.times[k]) - double(start);
            // The cast drops the fraction and so counts whole periods: at 10 ms, a call 23 ms
            // after the start leaves 3 ms.
            phase = std::min(phase, since - periodUs * double(int64_t(since / periodUs)));
        }
        double sum = 0, worst = 0;
        for (size_t k = 0; k < size_t(calls); ++k) {
            const double since = double(l.times[k]) - double(start) - phase;
            // With a phase of 3 ms and a period of 10 ms, a call at 34 ms is 31 ms into the grid
            // and so 1 ms late. The value stays below one period.
            const double late = (since - periodUs * double(int64_t(since / periodUs))) / 1000.0;
            sum += late;
            worst = std::max(worst, late);
        }
        state.counters["late_ms_mean"] = sum / calls;
        state.counters["late_ms_max"] = worst;
        const double span = double(l.times[size_t(calls) - 1]) - double(start);
        // Compares the periods elapsed up to the last counted call with the calls received: 1030
        // ms at a period of 10 ms is 103 periods for 100 calls, so 3. Small negative differences
        // are raised to 0.
        state.counters["periods_without_call"] = std::max(0.0, span / periodUs - calls);
    }
}
// One iteration already spans a whole series of calls, and the counters are assigned rather than
// summed, so a single iteration gives the result.
BENCHMARK(BM_TimerLateness)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
