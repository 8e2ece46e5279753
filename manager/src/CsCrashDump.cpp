#include "CsCrashDump.h"

#include <cstdio>
#include <string>

#if __has_include("platform/CrashReport.h")
#include "platform/CrashReport.h"
#define VQR_HAVE_CRASHREPORT 1
#else
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cstring>
#endif

namespace {

#if !defined(VQR_HAVE_CRASHREPORT)
std::string DumpNameNow()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof(name), "AppDump_%04d%02d%02d-%02d%02d%02d.dmp", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

bool DebuggerAttached()
{
    int fd = ::open("/proc/self/status", O_RDONLY);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char* tracer = std::strstr(buf, "TracerPid:");
    if (!tracer) return false;
    tracer += 10;
    while (*tracer == ' ' || *tracer == '\t') ++tracer;
    return *tracer != '0';
}

void WriteText(int fd, const char* text)
{
    if (::write(fd, text, std::strlen(text)) < 0) return;
}

void CrashHandler(int sig, siginfo_t* info, void*)
{
    if (!DebuggerAttached()) {
        const std::string name = DumpNameNow();
        int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd >= 0) {
            char line[128];
            std::snprintf(line, sizeof(line), "signal %d at address %p\n", sig, info ? info->si_addr : nullptr);
            WriteText(fd, line);
            void* frames[64];
            int count = backtrace(frames, 64);
            backtrace_symbols_fd(frames, count, fd);
            int maps = ::open("/proc/self/maps", O_RDONLY);
            if (maps >= 0) {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(maps, buf, sizeof(buf))) > 0)
                    if (::write(fd, buf, static_cast<size_t>(n)) < 0) break;
                ::close(maps);
            }
            ::close(fd);
        }
    }
    // Never resume the faulting code: the default action ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

}  // namespace

QString CrashDumpFileName(const std::tm& localTime)
{
    return QString::asprintf("AppDump_%04d%02d%02d-%02d%02d%02d.dmp", localTime.tm_year + 1900,
                             localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                             localTime.tm_sec);
}

void InstallAppCrashFilter()
{
#if defined(VQR_HAVE_CRASHREPORT)
    vqr::platform::installCrashReport(std::string("AppDump_%04d%02d%02d-%02d%02d%02d.dmp"));
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &action, nullptr);
#endif
}
