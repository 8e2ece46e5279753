/*
 * Finds this user's processes through /proc and ends those that run a given executable.
 * listOwnProcesses() feeds the other queries: countProcessesNamed() compares names,
 * processesRunningExe() compares files through ExeIdentity. terminateProcessesByExe() takes those
 * matches, holds each by a pidfd where possible, and signals and waits in rounds. A process can
 * vanish between two reads, so a failed read means gone or no match, not an error.
 */
#include "platform/ProcessList.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vqr::platform {

namespace {

// The kernel appends this to the exe link once the file has been removed.
const std::string kDeleted = " (deleted)";

std::string procPath(int pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

bool readFirstLine(const std::string& path, std::string& line)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

std::string readLink(const std::string& path)
{
    // The extra bytes leave room for the " (deleted)" ending after a path of full length.
    char buf[PATH_MAX + 32];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink() adds no NUL, so the length has to be passed.
    return std::string(buf, static_cast<size_t>(n));
}

// The process state letter from /proc/<pid>/stat ('R', 'S', 'Z', ...); 0 when gone.
char processState(int pid)
{
    std::string line;
    if (!readFirstLine(procPath(pid, "stat"), line)) return 0;
    auto close = line.rfind(')');   // the name in parentheses may itself hold ") "
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    // The letter follows the last ')' and a blank: "42 (a) b) S 1" gives 'S'.
    return line[close + 2];
}

bool ownedByUs(int pid)
{
    std::ifstream in(procPath(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            // The line lists several user ids, the real one first.
            std::istringstream fields(line.substr(4));
            long realUid = -1;
            fields >> realUid;
            return realUid == static_cast<long>(::getuid());
        }
    }
    return false;
}

std::string baseName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stripDeleted(const std::string& exe)
{
    // Demands more than the ending itself, so something is always left of the path.
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return exe.substr(0, exe.size() - kDeleted.size());
    return exe;
}

std::string processName(int pid, const std::string& exe)
{
    std::string comm;
    readFirstLine(procPath(pid, "comm"), comm);
    // The kernel keeps at most 15 characters of the name: complete it from the program
    // path or argv[0] when one of them starts with it.
    if (comm.size() == 15) {
        // A program "averylongprogram" shows as "averylongprogra"; the path or argv[0] gives back
        // the last letter. When neither fits, the short name stays.
        std::string candidates[2] = {baseName(stripDeleted(exe)), {}};
        std::ifstream cmd(procPath(pid, "cmdline"), std::ios::binary);
        std::string argv0;
        // The arguments in cmdline are separated by NULs, so this reads just the first.
        if (std::getline(cmd, argv0, '\0')) candidates[1] = baseName(argv0);
        for (const auto& c : candidates)
            if (c.size() > comm.size() && c.compare(0, comm.size(), comm) == 0) return c;
    }
    return comm;
}

int pidfdOpen(int pid)
{
#ifdef SYS_pidfd_open
    // Also gives -1 on a kernel without the call; the callers then fall back to the bare pid.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool pidfdSignal(int pidfd, int sig)
{
#ifdef SYS_pidfd_send_signal
    // A pidfd stays tied to its process, so the signal cannot hit another one that has taken over
    // the pid.
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return false;
#endif
}

// Where `exePath` points: its real path, or, when the file is gone, its folder's real
// path with its name.
std::string resolvedPath(const std::string& exePath)
{
    if (char* real = ::realpath(exePath.c_str(), nullptr)) {
        std::string r(real);
        // realpath() allocated the result with malloc.
        std::free(real);
        return r;
    }
    auto slash = exePath.rfind('/');
    // A name without '/' lies in the current directory, and one directly under the root keeps "/"
    // as its folder.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : exePath.substr(0, slash));
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        std::string r(real);
        std::free(real);
        // The root is reduced to an empty string to avoid "//name".
        return (r == "/" ? "" : r) + "/" + exePath.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    return exePath;
}

// One matching process we hold on to while ending it.
struct Target {
    int pid;
    // Copying a Target does not duplicate the descriptor; terminateProcessesByExe() closes it once
    // at the end.
    int pidfd;    // -1 when pidfds are not available
    bool ended = false;
};

bool hasEnded(const Target& t)
{
    if (t.pidfd >= 0) {
        // A pidfd becomes readable when its process ends, even before the parent has collected it.
        // The timeout 0 makes this a mere look.
        pollfd p{t.pidfd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    char s = processState(t.pid);
    // Zombies count as ended: they run no code and only wait for their parent.
    return s == 0 || s == 'Z' || s == 'X';
}

}  // namespace

std::vector<ProcessInfo> listOwnProcesses()
{
    std::vector<ProcessInfo> list;
    DIR* dir = ::opendir("/proc");
    if (!dir) return list;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries such as "self" or "meminfo", since only process folders are plain numbers.
        if (!end || *end != '\0' || pid <= 0) continue;
        const int p = static_cast<int>(pid);
        if (!ownedByUs(p)) continue;
        const char state = processState(p);
        if (state == 0 || state == 'Z' || state == 'X') continue;
        // exe stays empty when the link cannot be read; the process is listed all the same.
        ProcessInfo info{p, {}, readLink(procPath(p, "exe"))};
        info.name = processName(p, info.exe);
        list.push_back(std::move(info));
    }
    ::closedir(dir);
    return list;
}

int countProcessesNamed(const std::string& name, int* lastPid)
{
    std::string wanted = name;
    // Lets callers use the Windows name: "adb.exe" looks for "adb".
    if (wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".exe") == 0) wanted.resize(wanted.size() - 4);
    int count = 0;
    for (const auto& p : listOwnProcesses()) {
        if (p.name != wanted) continue;
        ++count;
        // Left untouched when nothing matches; otherwise it holds the last match in listing order.
        if (lastPid) *lastPid = p.pid;
    }
    return count;
}

namespace {

// What identifies the file at a path: its device and inode while it exists, and the
// name /proc shows for a process whose executable was deleted or replaced.
struct ExeIdentity {
    bool exists = false;
    struct stat st{};
    std::string deletedName;

    explicit ExeIdentity(const std::string& exePath)
    {
        // Taken once, so all processes are compared with the file that was at the path at this
        // moment.
        exists = ::stat(exePath.c_str(), &st) == 0;
        deletedName = resolvedPath(exePath) + kDeleted;
    }
    bool matches(int pid, const std::string& exe) const
    {
        struct stat have{};
        // stat() on the exe entry reaches the file the process really runs, so links and other
        // names for the same file match too.
        if (exists && ::stat(procPath(pid, "exe").c_str(), &have) == 0 && have.st_dev == st.st_dev &&
            have.st_ino == st.st_ino)
            return true;
        // After a file is replaced, old processes hold another inode, but their link still reads
        // as the path with " (deleted)".
        return exe == deletedName;
    }
};

}  // namespace

std::vector<ProcessInfo> processesRunningExe(const std::string& exePath)
{
    std::vector<ProcessInfo> matches;
    if (exePath.empty()) return matches;
    const ExeIdentity id(exePath);
    const int self = static_cast<int>(::getpid());
    for (auto& p : listOwnProcesses()) {
        // Leaves out the calling process, so terminating by our own path does not end us.
        if (p.pid == self || p.exe.empty()) continue;
        if (id.matches(p.pid, p.exe)) matches.push_back(std::move(p));
    }
    return matches;
}

int terminateProcessesByExe(const std::string& exePath, int maxRounds)
{
    // At least one round always runs.
    if (maxRounds < 1) maxRounds = 1;
    const ExeIdentity id(exePath);
    std::vector<Target> targets;
    for (const auto& p : processesRunningExe(exePath)) {
        Target t{p.pid, pidfdOpen(p.pid)};
        // The pid could have been reused between the listing and the pidfd: check that
        // the process the pidfd holds still runs that file, as this user.
        if (t.pidfd >= 0 && !(ownedByUs(p.pid) && id.matches(p.pid, readLink(procPath(p.pid, "exe"))))) {
            ::close(t.pidfd);
            continue;
        }
        targets.push_back(t);
    }

    using namespace std::chrono;
    for (int round = 0; round < maxRounds; ++round) {
        // The first round asks politely and later ones force. With maxRounds 1 there is no SIGKILL
        // at all.
        const int sig = round == 0 ? SIGTERM : SIGKILL;
        bool anyLeft = false;
        for (auto& t : targets) {
            // Once seen as ended, a target is not looked at or signalled again, which matters for
            // bare pids that may be reused.
            if (t.ended || (t.ended = hasEnded(t))) continue;
            anyLeft = true;
            if (t.pidfd >= 0)
                pidfdSignal(t.pidfd, sig);
            else
                ::kill(t.pid, sig);
        }
        if (!anyLeft) break;
        // Give them a moment to go.
        const auto until = steady_clock::now() + milliseconds(500);
        for (;;) {
            bool all = true;
            for (auto& t : targets)
                if (!t.ended && !(t.ended = hasEnded(t))) all = false;
            // Each round waits at most 500 ms, looking every 5 ms, and goes on as soon as all are
            // gone.
            if (all || steady_clock::now() >= until) break;
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    int ended = 0;
    for (auto& t : targets) {
        // A last look catches those that ended just after the final wait. Processes that left on
        // their own count as well.
        if (t.ended || hasEnded(t)) ++ended;
        if (t.pidfd >= 0) ::close(t.pidfd);
    }
    return ended;
}

}  // namespace vqr::platform
