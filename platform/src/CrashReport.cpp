/*
 * Writes a crash report to a new file when a fatal signal arrives, then lets the signal end the
 * process. Installing checks the file name, stores it in g_state in a form the handler can expand
 * without checks, and hooks the signals. The handler lets one thread claim the report through
 * writerTid, formats into fixed buffers with Buf, and raises the signal again with its default
 * action. It takes no lock and reads only what install left in g_state. Alternate stacks belong to
 * single threads, so each further thread has to prepare its own.
 */
#include "platform/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

namespace vqr::platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Bounds both the stored pattern and the expanded name, terminating NUL included.
constexpr size_t kNameCapacity = 4096;
// Stays below kNameCapacity so that an accepted name fits with its NUL. Widths and doubled '%' can
// still make it longer, so the later steps check the size again.
constexpr size_t kMaxName = 4000;
// A stack overflow leaves no room on the normal stack, so this one must hold the whole handler:
// its line buffer, its frame array and the backtrace calls.
constexpr size_t kAltStackSize = 256 * 1024;

// Everything the handler reads, prepared at install.
struct State {
    // Already checked, with every literal '%' doubled, so the handler can expand it blindly.
    char pattern[kNameCapacity] = {};
    bool withTime = false;
    // Seconds east of UTC, taken at install because localtime_r() may not be called in a signal
    // handler. It keeps that value until the next install.
    std::atomic<long> utcOffset{0};
    // The actions found at install, in the order of kSignals; uninstall puts them back by the same
    // index.
    struct sigaction previous[std::size(kSignals)] = {};
    bool installed = false;
    // Thread that claimed the report, 0 while nobody has. It is never reset, so a process writes
    // at most one report.
    std::atomic<long> writerTid{0};
    char name[kNameCapacity] = {};
    // Scratch space shared by debuggerAttached(), copyFile() and the readlink() in writeReport().
    // Only the thread in writerTid may use it, and each use overwrites the one before.
    char io[4096] = {};
};
State g_state;
std::mutex g_installMutex;

// ---- async-signal-safe formatting ----

struct Buf {
    // Memory of the caller, which must outlive the Buf and hold at least one byte.
    char* p;
    size_t cap;
    size_t n = 0;
    bool overflow = false;
    void put(char c)
    {
        // One byte stays reserved for the NUL: with cap 8, seven characters fit and the eighth
        // only sets overflow. The text is therefore terminated after every put.
        if (n + 1 < cap) p[n++] = c;
        else overflow = true;
        p[n] = '\0';
    }
    void put(const char* s)
    {
        while (*s) put(*s++);
    }
    void num(unsigned long long v, int width = 0, char pad = '0', bool negative = false)
    {
        // The largest 64-bit value has 20 digits, so 24 is enough.
        char digits[24];
        int len = 0;
        // Runs at least once so that 0 prints as "0". The digits come out lowest first and are put
        // in reverse below.
        do {
            digits[len++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        // The sign counts towards the width. Zeros go after it and blanks before it: -5 with width
        // 4 gives "-005" or "  -5".
        int total = len + (negative ? 1 : 0);
        if (negative && pad == '0') put('-');
        for (int i = total; i < width; ++i) put(pad);
        if (negative && pad != '0') put('-');
        while (len) put(digits[--len]);
    }
    void snum(long long v, int width = 0, char pad = '0')
    {
        // Negating the lowest long long would overflow; adding 1 before the negation and 1 again
        // as unsigned avoids that.
        if (v < 0) num(static_cast<unsigned long long>(-(v + 1)) + 1, width, pad, true);
        else num(static_cast<unsigned long long>(v), width, pad);
    }
    void hex(uintptr_t v)
    {
        put("0x");
        // Two hex digits for each byte of the address.
        char digits[2 * sizeof v];
        int len = 0;
        do {
            digits[len++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (len) put(digits[--len]);
    }
};

// Civil date from days since 1970-01-01 (H. Hinnant's algorithm), integers only.
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Moves day 0 to 0000-03-01, so years start in March and a leap day is the last day of its
    // year. Day 0 (1970-01-01) becomes 719468, which is day 135080 of era 4.
    z += 719468;
    // An era is 400 years, 146097 days. Division truncates towards zero, so negative days are
    // shifted first to round down.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March: for 1970-01-01 doy is 306, mp is 10 and d is 1, which makes m
    // January.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil year: 1969
    // becomes 1970 in the example.
    if (m <= 2) ++y;
}

// The order matters: the first conversion of a pattern takes v[0], the second v[1], and so on.
struct Fields {
    long long v[6];   // year, month, day, hour, minute, second
};

Fields localFields(long long utc, long offset)
{
    long long t = utc + offset;
    long long days = t / 86400, secs = t % 86400;
    // Times before 1970 leave a negative remainder. For t = -1, days 0 and secs -1 become day -1
    // and 86399, which is 1969-12-31 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    return {{y, m, d, secs / 3600, secs / 60 % 60, secs % 60}};
}

// Checks a pattern: only %d-style conversions (with an optional '0' and width) and "%%".
// Returns the number of conversions, or -1.
int checkPattern(const char* p)
{
    int conversions = 0;
    for (; *p; ++p) {
        if (*p != '%') continue;
        // A '%' at the very end lands on the NUL here, which fails the 'd' test below before the
        // loop can step past it.
        ++p;
        if (*p == '%') continue;
        if (*p == '0') ++p;
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            // Keeps the width from overflowing, both here and when fillPattern() parses it again
            // without a limit.
            if (width > 64) return -1;
            ++p;
        }
        if (*p != 'd') return -1;
        ++conversions;
    }
    // Fields has six values, so a seventh conversion would have nothing to print.
    return conversions <= 6 ? conversions : -1;
}

// Fills a checked pattern. Safe in a signal handler.
void fillPattern(const char* p, const Fields& f, Buf& out)
{
    // Relies on checkPattern() having accepted the text. For 5 March 2024, "log_%04d%02d%02d"
    // becomes "log_20240305".
    int field = 0;
    for (; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.put('%');
            continue;
        }
        char pad = ' ';
        if (*p == '0') {
            pad = '0';
            ++p;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        // *p == 'd' (checked at install)
        out.snum(field < 6 ? f.v[field] : 0, width, pad);
        ++field;
    }
}

// ---- the handler's pieces ----

void writeAll(int fd, const char* data, size_t size)
{
    // write() may take only part of the data, so the rest is sent again. An error other than an
    // interruption ends the copy silently, since the handler has nobody to tell.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeBuf(int fd, const Buf& b)
{
    writeAll(fd, b.p, b.n);
}

long currentTid()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

bool debuggerAttached()
{
    // The kernel names the tracing process in the TracerPid line and shows 0 when there is none.
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char* buf = g_state.io;
    size_t n = 0;
    for (;;) {
        // Leaves one byte for the NUL that the search below needs.
        ssize_t r = ::read(fd, buf + n, sizeof g_state.io - 1 - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<size_t>(r);
        if (n == sizeof g_state.io - 1) break;
    }
    ::close(fd);
    buf[n] = '\0';
    const char* tag = "TracerPid:";
    for (size_t i = 0; i + std::strlen(tag) < n; ++i) {
        // The tag counts only at the start of a line, so the same text inside another field does
        // not match.
        if ((i == 0 || buf[i - 1] == '\n') && std::strncmp(buf + i, tag, std::strlen(tag)) == 0) {
            const char* v = buf + i + std::strlen(tag);
            while (*v == ' ' || *v == '\t') ++v;
            return *v >= '1' && *v <= '9';
        }
    }
    return false;
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "?";
}

void copyFile(const char* path, int out)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (;;) {
        // Goes through the buffer in pieces, so the size of the file does not matter and nothing
        // is allocated.
        ssize_t r = ::read(fd, g_state.io, sizeof g_state.io);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        writeAll(out, g_state.io, static_cast<size_t>(r));
    }
    ::close(fd);
}

// Opens the report as a new file of its own: a link planted at the name is never followed
// and an earlier report is never overwritten; a name in use gets "_1", "_2", ... before its
// extension. The name in `name` is the one opened.
int openNewReport(Buf& name)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(name.p, kFlags, 0600);
    // Only a name in use is worth another try; any other error would repeat for each suffix.
    if (fd >= 0 || errno != EEXIST) return fd;
    // The extension: the last '.' after the last '/'.
    size_t dot = name.n;
    // For "/a/crash.log" this stops at the '.' and the next names are "/a/crash_1.log",
    // "/a/crash_2.log". Without a '.' in the last part, dot stays at the end and the suffix is
    // simply appended.
    for (size_t i = name.n; i > 0; --i) {
        if (name.p[i - 1] == '/') break;
        if (name.p[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    }
    char extension[64];
    const size_t extLength = name.n - dot;
    if (extLength >= sizeof extension) return -1;
    // Saved first because the suffix is written over it in the same buffer.
    std::memcpy(extension, name.p + dot, extLength);
    extension[extLength] = '\0';
    for (unsigned suffix = 1; suffix < 1000; ++suffix) {
        // Cuts back to the stem so that suffixes replace each other instead of piling up.
        name.n = dot;
        name.overflow = false;
        name.put('_');
        name.num(suffix);
        name.put(extension);
        if (name.overflow) return -1;
        fd = ::open(name.p, kFlags, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void writeReport(int sig, siginfo_t* info, void* context)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long offset = g_state.utcOffset.load(std::memory_order_relaxed);
    const Fields f = localFields(now.tv_sec, offset);

    Buf name{g_state.name, sizeof g_state.name};
    fillPattern(g_state.pattern, f, name);
    // A cut-off name would be a different file, so no report is written then.
    if (name.overflow || name.n == 0) return;
    const int fd = openNewReport(name);
    if (fd < 0) return;

    char line[1024];
    Buf b{line, sizeof line};
    b.put("Crash report\nsignal: ");
    b.num(static_cast<unsigned>(sig));
    b.put(" (");
    b.put(signalName(sig));
    b.put(")\ncode: ");
    b.snum(info ? info->si_code : 0);
    if (info && info->si_code <= 0) {   // sent by a process (kill, raise, abort)
        b.put("\nsent by pid: ");
        b.snum(info->si_pid);
    }
    b.put("\naddress: ");
    b.hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
#if defined(__x86_64__)
    if (context) {
        b.put("\ninstruction: ");
        b.hex(static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]));
    }
#else
    (void)context;
#endif
    b.put("\ntime: ");
    b.snum(f.v[0], 4);
    b.put('-');
    b.snum(f.v[1], 2);
    b.put('-');
    b.snum(f.v[2], 2);
    b.put(' ');
    b.snum(f.v[3], 2);
    b.put(':');
    b.snum(f.v[4], 2);
    b.put(':');
    b.snum(f.v[5], 2);
    b.put(" (UTC");
    b.put(offset < 0 ? '-' : '+');
    // The sign is already out, so hours and minutes come from the absolute value: -12600 gives
    // "-03:30".
    const long a = offset < 0 ? -offset : offset;
    b.snum(a / 3600, 2);
    b.put(':');
    b.snum(a / 60 % 60, 2);
    b.put(")\npid: ");
    b.snum(::getpid());
    b.put("\nthread: ");
    b.snum(currentTid());
    b.put("\nprogram: ");
    // Flushed here because the program path below goes to the file directly, not through the Buf.
    writeBuf(fd, b);
    b.n = 0;
    ssize_t len = ::readlink("/proc/self/exe", g_state.io, sizeof g_state.io);
    if (len > 0) writeAll(fd, g_state.io, static_cast<size_t>(len));
    writeAll(fd, "\n\nbacktrace:\n", 13);

    void* frames[128];
    int count = ::backtrace(frames, 128);
    // Writes straight to the descriptor, while backtrace_symbols() would allocate, which can hang
    // when the crash happened inside malloc.
    if (count > 0) ::backtrace_symbols_fd(frames, count, fd);

    // The load addresses let the raw addresses above be matched to their modules later.
    writeAll(fd, "\nmaps:\n", 7);
    copyFile("/proc/self/maps", fd);
    ::fsync(fd);
    ::close(fd);
}

void dieBySignal(int sig)
{
    // Ending by the signal itself, not by an exit code, lets the parent see the real cause and the
    // system dump core if enabled.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so without unblocking it raise() would only
    // leave it pending.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Only reached if the signal was somehow not fatal.
    ::_exit(128 + sig);
}

void handler(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const long me = currentTid();
    long expected = 0;
    // On failure, expected receives the thread that already holds the claim, which the next branch
    // compares with this one.
    if (g_state.writerTid.compare_exchange_strong(expected, me)) {
        if (!debuggerAttached()) writeReport(sig, info, context);
    } else if (expected != me) {
        // Another thread is writing the report: let it finish; it ends the process.
        for (int i = 0; i < 1000; ++i) {
            // 1000 waits of 10 ms: after about ten seconds this thread stops waiting and ends the
            // process itself.
            timespec ten{0, 10 * 1000 * 1000};
            ::nanosleep(&ten, nullptr);
        }
    }
    // (expected == me: a fault inside the handler; go straight on.)
    errno = savedErrno;
    dieBySignal(sig);
}

// ---- alternate stacks ----

struct AltStack {
    // The mapping owned by this thread, null until setAltStack() succeeds.
    void* base = nullptr;
    ~AltStack()
    {
        if (!base) return;
        // Switched off before the unmapping, or the kernel would still run a handler on memory
        // that is gone.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base, kAltStackSize);
    }
};
thread_local AltStack t_altStack;

bool setAltStack()
{
    // A thread keeps its first stack, so repeated calls cost nothing.
    if (t_altStack.base) return true;
    void* p = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kAltStackSize;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(p, kAltStackSize);
        return false;
    }
    // Recorded only once the kernel has accepted the stack, so the destructor leaves a failed
    // attempt alone.
    t_altStack.base = p;
    return true;
}

long currentUtcOffset()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Without local time the report falls back to UTC.
    if (!::localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

bool install(const std::string& fileName, bool withConversions)
{
    if (fileName.empty() || fileName.size() > kMaxName) return false;
    if (fileName.find('\0') != std::string::npos) return false;
    int conversions = 0;
    // A bad pattern is refused before anything changes, so an earlier installation stays in force.
    if (withConversions && (conversions = checkPattern(fileName.c_str())) < 0) return false;

    std::lock_guard<std::mutex> lock(g_installMutex);
    // A name without conversions is used as it is: double its '%' for the filler.
    std::string pattern;
    for (char c : fileName) {
        pattern += c;
        // "100%.log" is stored as "100%%.log", which fillPattern() turns back into the given name.
        if (c == '%' && !withConversions) pattern += '%';
    }
    // Doubling can push an accepted name past the buffer, so the size is tested again.
    if (pattern.size() >= kNameCapacity) return false;

    // Load what backtrace() needs now, not in the handler.
    void* warm[4];
    ::backtrace(warm, 4);
    // Failure is tolerated: without an alternate stack, SA_ONSTACK has no effect and the handler
    // runs on the normal one.
    setAltStack();

    // Block the signals while the name changes under a possible handler.
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : kSignals) sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    std::memcpy(g_state.pattern, pattern.c_str(), pattern.size() + 1);
    g_state.withTime = conversions > 0;
    g_state.utcOffset = currentUtcOffset();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // A later call only replaces the name. Hooking again would save our own handler as the
    // previous action, and uninstall would then restore that.
    if (!g_state.installed) {
        struct sigaction sa{};
        sa.sa_sigaction = handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        // Holds back the other hooked signals on this thread while the handler runs.
        for (int s : kSignals) sigaddset(&sa.sa_mask, s);
        for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_state.previous[i]);
        g_state.installed = true;
    }
    return true;
}

}  // namespace

bool installCrashReport(const std::string& fileName)
{
    return install(fileName, true);
}

bool installCrashReport(std::function<std::string()> fileNameMaker)
{
    if (!fileNameMaker) return false;
    // The maker runs once, now and on the calling thread, not at the crash. Its result is taken
    // literally, '%' included.
    return install(fileNameMaker(), false);
}

void uninstallCrashReport()
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (!g_state.installed) return;
    // The pattern and the alternate stacks stay; only the signal actions go back.
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
    g_state.installed = false;
}

bool prepareCrashReportThread()
{
    // Has to be called on the thread concerned, since sigaltstack() affects only its caller.
    return setAltStack();
}

std::string formatCrashFileName(const std::string& pattern, std::time_t utcSeconds, long utcOffsetSeconds)
{
    // Uses the handler's own checker and filler, so the result matches the name the handler tries
    // first. "c_%d-%02d.log" at time 0 and offset 0 gives "c_1970-01.log"; a bad or overlong
    // pattern gives an empty string.
    if (pattern.empty() || pattern.size() > kMaxName || checkPattern(pattern.c_str()) < 0) return {};
    char out[kNameCapacity];
    Buf b{out, sizeof out};
    fillPattern(pattern.c_str(), localFields(utcSeconds, utcOffsetSeconds), b);
    return b.overflow ? std::string() : std::string(out, b.n);
}

}  // namespace vqr::platform
