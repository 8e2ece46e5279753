/*
 * Checks crash file names by calling the formatter directly, and crash reports by letting forked
 * children die. A child changes to the fixture's scratch folder, installs the reporter under a
 * relative name and commits a chosen fault. The parent then judges by how the child ended and by
 * the files it left. The crash tests install only in the child, so the handlers never reach the
 * test process or a later test. Exit codes of their own tell a setup that failed from a crash that
 * happened.
 */
#include "platform/CrashReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// Under a sanitizer its own handler comes first (gcc and clang name it differently).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQR_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature checks sit in a nested #if because a compiler without __has_feature could not parse
// them in the same condition.
#define VQR_TEST_SANITIZER 1
#endif
#endif

// This file's own names, apart from the other test sources built with it.
namespace CrashReportTest_cpp {
using namespace vqr::platform;
namespace fs = std::filesystem;

namespace {

// Takes year, month, day, hour, minute and second, in that order.
const char* kPattern = "AppDump_%04d%02d%02d-%02d%02d%02d.dmp";

// Child exit codes that mean the test itself went wrong (not a crash).
constexpr int kInstallFailed = 90;
// Also used when a fault cannot be set up, so that is never mistaken for a death by signal.
constexpr int kNoCrash = 91;
constexpr int kPtraceRefused = 92;

enum class Fault { NullWrite, OddAddress, Abort, DivideByZero, Trap, Bus, StackOverflow };

// Volatile, so the compiler must store the results and cannot drop the division or the read that
// is meant to fault.
volatile int g_sink;

int recurse(int depth);
int (*volatile g_recurse)(int) = recurse;   // through a pointer: the compiler cannot see the loop
int recurse(int depth)
{
    // Makes each frame at least 1 KB, and reading pad after the call keeps it from becoming a tail
    // call that would reuse the frame.
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return g_recurse(depth + 1) + pad[0];
}
// Volatile, so the address is not known at compile time. It lies in the unmapped first page but
// differs from null, which shows that the report prints the real fault address.
volatile uintptr_t g_oddAddress = 0x10;

// The faults are meant: keep the sanitizers from reporting them first.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void commit(Fault fault)
{
    switch (fault) {
    case Fault::NullWrite: *static_cast<volatile int*>(nullptr) = 1; break;
    case Fault::OddAddress: *reinterpret_cast<volatile int*>(g_oddAddress) = 1; break;
    case Fault::Abort: std::abort();
    case Fault::DivideByZero: {
        // Volatile, so the division is done at run time, where the processor traps it, and is not
        // folded away.
        volatile int zero = 0;
        g_sink = 7 / zero;
        break;
    }
    case Fault::Trap: __builtin_trap();
    case Fault::Bus: {
        // Touching a mapped page past the end of its file.
        char path[] = "/tmp/vqr-crash-bus-XXXXXX";
        // The file is unlinked at once, so nothing stays in /tmp although the child dies without
        // any cleanup.
        int fd = ::mkstemp(path);
        ::unlink(path);
        if (fd < 0 || ::ftruncate(fd, 4096) != 0) ::_exit(kNoCrash);
        auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
        // The order matters: the page is mapped while the file still has 4096 bytes, then the file
        // shrinks to 0, so the mapping stays valid but the read below has no data behind it and
        // raises SIGBUS.
        if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(kNoCrash);
        g_sink = p[0];
        break;
    }
    case Fault::StackOverflow: g_sink = recurse(0); break;
    }
    ::_exit(kNoCrash);
}

// The defaults describe a child whose end could not be learned: not signalled and no exit code, so
// a test that expects a signal fails.
struct ChildEnd {
    bool signalled = false;
    int signal = 0;
    int exitCode = -1;
};

// Runs `body` in a forked child inside `dir` and reports how the child ended.
template <typename Body>
ChildEnd inChild(const fs::path& dir, Body body, bool traced = false)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // No core file may appear in the folder, since tests count the files there.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Reports are installed under relative names, so this is what puts them in the scratch
        // folder.
        if (::chdir(dir.c_str()) != 0) ::_exit(kNoCrash);
        if (traced) {
            // Makes the parent the tracer, so the child counts as being debugged. Some systems
            // refuse this, and the special exit code lets the test skip.
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kPtraceRefused);
            ::raise(SIGSTOP);   // let the tracer take over
        }
        body();
        ::_exit(kNoCrash);
    }
    ChildEnd end;
    int status = 0;
    for (;;) {
        // A traced child is waited for many times, once for each stop, until it really ends.
        if (::waitpid(pid, &status, 0) != pid) return end;
        if (traced && WIFSTOPPED(status)) {
            // Pass every signal on, as a debugger that is told to continue does.
            int sig = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
            // The child's own SIGSTOP is swallowed, or it would stop again. A SIGSEGV is
            // delivered, which lets it die as it would without a tracer.
            continue;
        }
        break;
    }
    end.signalled = WIFSIGNALED(status);
    end.signal = end.signalled ? WTERMSIG(status) : 0;
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart; a folder left by an
        // earlier process with the same id is cleared first.
        dir_ = fs::temp_directory_path() / ("vqr-crash-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<fs::path> files() const
    {
        std::vector<fs::path> all;
        for (const auto& e : fs::directory_iterator(dir_)) all.push_back(e.path());
        return all;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

}  // namespace

TEST(CrashFileName, LocalTimeFieldsFromIntegerArithmetic)
{
    // The offset is in seconds east of UTC. In the second case 1704052800 is 20:00 on 31 December
    // 2023, and 8 hours more give 04:00 on 1 January 2024. In the last, the fields 2024, 1, 5, 9,
    // 15 and 2 run together as "2024159152".
    struct Case { std::time_t utc; long offset; const char* pattern; const char* name; } cases[] = {
        {1704446102, 0, kPattern, "AppDump_20240105-091502.dmp"},              // 2024-01-05 09:15:02
        {1704052800, 8 * 3600, kPattern, "AppDump_20240101-040000.dmp"},       // east of UTC, next year
        {1704067200, -5 * 3600, kPattern, "AppDump_20231231-190000.dmp"},      // west of UTC, year before
        {1709208000, 0, kPattern, "AppDump_20240229-120000.dmp"},              // leap day
        {951825600, 0, kPattern, "AppDump_20000229-120000.dmp"},               // leap day of a 400th year
        {0, 0, "crash-%d-%d-%d.txt", "crash-1970-1-1.txt"},
        {1704446102, 0, "fixed.dmp", "fixed.dmp"},
        {1704446102, 0, "100%%-%3d.dmp", "100%-2024.dmp"},
        {1704446102, 0, "%d%d%d%d%d%d", "2024159152"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatCrashFileName(c.pattern, c.utc, c.offset), c.name) << c.pattern;
}

TEST(CrashFileName, AgreesWithTheCLibraryOnRandomTimes)
{
    // The fixed seed gives the same times on every run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<long long> when(-2208988800LL, 7258118400LL);   // 1900 .. 2200
    // Counts quarter hours: -48 to 56 stands for offsets from -12 to +14 hours, including zones
    // that are not on a whole hour.
    std::uniform_int_distribution<long> zone(-12 * 3600 / 900, 14 * 3600 / 900);
    for (int i = 0; i < 2000; ++i) {
        const std::time_t t = when(rng);
        const long offset = zone(rng) * 900;
        // gmtime_r on the shifted time yields the local fields without depending on the machine's
        // time zone.
        const std::time_t shifted = t + offset;
        std::tm tm{};
        ASSERT_NE(::gmtime_r(&shifted, &tm), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, kPattern, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
        ASSERT_EQ(formatCrashFileName(kPattern, t, offset), expected) << t << " " << offset;
    }
}

TEST(CrashFileName, RefusedPatterns)
{
    // Only six fields exist, so a seventh %d is refused, as are other conversions, a lone "%", and
    // unsupported widths or flags. Refusal is an empty name.
    for (const char* bad : {"", "%s.dmp", "%x", "%d%d%d%d%d%d%d", "%", "a%", "%99d", "%-2d", "%ld"})
        EXPECT_EQ(formatCrashFileName(bad, 0, 0), "") << bad;
    EXPECT_EQ(formatCrashFileName(std::string(5000, 'a'), 0, 0), "");
    // A bad pattern or an empty maker must fail at installation, when the caller can still react,
    // and not during a crash.
    EXPECT_FALSE(installCrashReport(std::string("%s")));
    EXPECT_FALSE(installCrashReport(std::string()));
    EXPECT_FALSE(installCrashReport(std::function<std::string()>()));
}

TEST_F(CrashReportTest, NullDereferenceLeavesAReportAndDiesBySigsegv)
{
    // The crash falls somewhere between the two clock readings, so a name for any second in that
    // span is accepted.
    const std::time_t before = std::time(nullptr);
    auto end = inChild(dir_, [] {
        if (!installCrashReport(std::string(kPattern))) ::_exit(kInstallFailed);
        commit(Fault::NullWrite);
    });
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(end.signalled) << "exit code " << end.exitCode;
    EXPECT_EQ(end.signal, SIGSEGV);

    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    // Named from the crash time, in local time.
    bool nameMatches = false;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char expected[64];
        std::snprintf(expected, sizeof expected, kPattern, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
        if (all[0].filename() == expected) nameMatches = true;
    }
    EXPECT_TRUE(nameMatches) << all[0].filename();

    const auto report = read(all[0]);
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)\n"), std::string::npos) << report.substr(0, 400);
    EXPECT_NE(report.find("address: 0x0\n"), std::string::npos);
    EXPECT_NE(report.find("program: " + fs::read_symlink("/proc/self/exe").string()), std::string::npos);
    auto bt = report.find("backtrace:\n");
    auto maps = report.find("\nmaps:\n");
    ASSERT_NE(bt, std::string::npos);
    ASSERT_NE(maps, std::string::npos);
    // The heading with its line end takes 11 characters, so more than 40 leaves at least 30 for
    // the frames.
    EXPECT_GT(maps - bt, 40u);   // some frames
    // Searching from the maps heading onward keeps a match in the backtrace from counting.
    EXPECT_NE(report.find("[stack]", maps), std::string::npos);
    EXPECT_NE(report.find("platform_tests", maps), std::string::npos);
    // Crash reports show the memory layout: only the user may read them.
    EXPECT_EQ(fs::status(all[0]).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(CrashReportTest, EveryFatalSignalIsReportedAndReRaised)
{
    struct Case { Fault fault; int signal; const char* line; } cases[] = {
        {Fault::OddAddress, SIGSEGV, "address: 0x10\n"},
        {Fault::Abort, SIGABRT, "signal: 6 (SIGABRT)\n"},
        {Fault::DivideByZero, SIGFPE, "signal: 8 (SIGFPE)\n"},
        {Fault::Trap, SIGILL, "signal: 4 (SIGILL)\n"},
        {Fault::Bus, SIGBUS, "signal: 7 (SIGBUS)\n"},
        {Fault::StackOverflow, SIGSEGV, "signal: 11 (SIGSEGV)\n"},   // handled on the alternate stack
    };
    for (const auto& c : cases) {
        // Each round starts with an empty folder, so the report found is from this fault and its
        // name was not taken.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        auto end = inChild(dir_, [&] {
            if (!installCrashReport(std::string("report.txt"))) ::_exit(kInstallFailed);
            commit(c.fault);
        });
        ASSERT_TRUE(end.signalled) << c.line << " exit code " << end.exitCode;
        EXPECT_EQ(end.signal, c.signal) << c.line;
        ASSERT_TRUE(fs::exists(dir_ / "report.txt")) << c.line;
        const auto report = read(dir_ / "report.txt");
        EXPECT_NE(report.find(c.line), std::string::npos) << report.substr(0, 300);
        EXPECT_NE(report.find("\nmaps:\n"), std::string::npos) << c.line;
    }
}

TEST_F(CrashReportTest, NameFromAMakerAndACrashOnAnotherThread)
{
    auto end = inChild(dir_, [] {
        // The maker's result is used as it stands: the "%" is part of the name, not a conversion.
        if (!installCrashReport([] { return std::string("made-100%.txt"); })) ::_exit(kInstallFailed);
        // The faulting thread has made no preparation of its own; a null write leaves its stack
        // usable for the handler. The join never returns, because the signal ends the whole
        // process.
        std::thread([] { commit(Fault::NullWrite); }).join();
    });
    ASSERT_TRUE(end.signalled) << end.exitCode;
    EXPECT_EQ(end.signal, SIGSEGV);
    ASSERT_TRUE(fs::exists(dir_ / "made-100%.txt"));
    EXPECT_NE(read(dir_ / "made-100%.txt").find("SIGSEGV"), std::string::npos);
}

TEST_F(CrashReportTest, StackOverflowOnAPreparedThread)
{
    auto end = inChild(dir_, [] {
        if (!installCrashReport(std::string("overflow.txt"))) ::_exit(kInstallFailed);
        std::thread([] {
            // An alternate signal stack belongs to a single thread, and a handler cannot run on a
            // stack that is used up. So the new thread must prepare itself before it overflows.
            prepareCrashReportThread();
            commit(Fault::StackOverflow);
        }).join();
    });
    ASSERT_TRUE(end.signalled) << end.exitCode;
    EXPECT_EQ(end.signal, SIGSEGV);
    EXPECT_TRUE(fs::exists(dir_ / "overflow.txt"));
}

TEST_F(CrashReportTest, NothingIsWrittenUnderADebugger)
{
    auto end = inChild(
        dir_,
        [] {
            if (!installCrashReport(std::string("report.txt"))) ::_exit(kInstallFailed);
            commit(Fault::NullWrite);
        },
        true);
    if (end.exitCode == kPtraceRefused) GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(end.signalled) << end.exitCode;
    EXPECT_EQ(end.signal, SIGSEGV);
    // The signal still killed the child, so the empty folder means the report was left out, not
    // that the crash failed to happen.
    EXPECT_TRUE(files().empty());
}

TEST_F(CrashReportTest, UninstallPutsBackThePreviousActions)
{
    auto end = inChild(dir_, [] {
        if (!installCrashReport(std::string("report.txt"))) ::_exit(kInstallFailed);
        // After this the fault must end the child as if nothing had been installed, and leave no
        // file.
        uninstallCrashReport();
        commit(Fault::NullWrite);
    });
#if defined(VQR_TEST_SANITIZER)
    // The previous action is the sanitizer's, which reports and exits.
    if (!end.signalled) {
        // The sanitizer may end the child with an exit code of its own; kNoCrash would mean that
        // the fault passed unnoticed.
        EXPECT_NE(end.exitCode, kNoCrash);
        EXPECT_NE(end.exitCode, 0);
    } else
#endif
    {
        ASSERT_TRUE(end.signalled);
        EXPECT_EQ(end.signal, SIGSEGV);
    }
    EXPECT_TRUE(files().empty());
}

// A report never overwrites a file in its way and never follows a link planted at its name:
// it takes the next free name with a suffix before the extension.
TEST_F(CrashReportTest, NameInUseOrPlantedLinkGetsASuffix)
{
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "must stay";
    std::ofstream(dir_ / "report.dmp") << "earlier report";
    // With "report.dmp" and "report_1.dmp" both taken, the report has to land in "report_2.dmp".
    // Had the link been followed, victim.txt would have changed.
    fs::create_symlink(victim, dir_ / "report_1.dmp");
    auto end = inChild(dir_, [] {
        if (!installCrashReport(std::string("report.dmp"))) ::_exit(kInstallFailed);
        commit(Fault::NullWrite);
    });
    ASSERT_TRUE(end.signalled) << end.exitCode;
    EXPECT_EQ(read(victim), "must stay");
    EXPECT_EQ(read(dir_ / "report.dmp"), "earlier report");
    ASSERT_TRUE(fs::exists(dir_ / "report_2.dmp"));
    EXPECT_NE(read(dir_ / "report_2.dmp").find("SIGSEGV"), std::string::npos);

    // A name without an extension gets its suffix at the end.
    std::ofstream(dir_ / "plain") << "x";
    // Runs in the same folder as the first child, where "plain" is now taken, so the report goes
    // to "plain_1".
    end = inChild(dir_, [] {
        if (!installCrashReport(std::string("plain"))) ::_exit(kInstallFailed);
        commit(Fault::Abort);
    });
    ASSERT_TRUE(end.signalled) << end.exitCode;
    EXPECT_NE(read(dir_ / "plain_1").find("SIGABRT"), std::string::npos);
}
}  // namespace CrashReportTest_cpp
