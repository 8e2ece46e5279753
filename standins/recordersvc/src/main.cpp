// vqr-recordersvc: the service port of a simulated recorder.
//
//   vqr-recordersvc --listen 127.0.0.1:<port> --recorder <root>/recorders/<serial>
//                   [--login-tries N] [--lock-seconds N] [--user NAME] [--path-prefix TEXT]
//
// Port 0 picks a free port. Once listening, prints "LISTENING <port>" on its standard output.
// With VQR_SIM_OWNER_PID set (a test names its own process), the service ends once that
// process has gone, so a test that is killed leaves no service behind.
#include "Service.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns 2 so that main can end with "return usage(...)"; a socket that cannot be opened, bound
// or listened on gives 1 instead.
int usage(const char* why)
{
    std::fprintf(stderr,
                 "vqr-recordersvc: %s\n"
                 "usage: vqr-recordersvc --listen <address>:<port> --recorder <folder>\n"
                 "       [--login-tries N] [--lock-seconds N] [--user NAME] [--path-prefix TEXT]\n",
                 why);
    return 2;
}

// Accepts a whole decimal number within lo..hi and leaves out untouched on failure, so a default
// held there survives.
bool parseInt(const char* s, int lo, int hi, int& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // An empty text leaves *end at 0 and is caught only by end == s; "12x" stops at the x and is
    // caught by *end.
    if (errno || !end || *end || end == s || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// Ends the process when the owner has gone; polled, since the owner is no parent of ours.
void watchOwner()
{
    const char* text = std::getenv("VQR_SIM_OWNER_PID");
    int owner = 0;
    // Without a usable pid no thread starts and the service runs on unwatched.
    if (!text || !parseInt(text, 1, 1 << 30, owner)) return;
    std::thread([owner] {
        // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists
        // but may not be signalled by us, so it counts as alive.
        while (::kill(owner, 0) == 0 || errno == EPERM)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fprintf(stderr, "vqr-recordersvc: owner %d has gone, ending\n", owner);
        // Ends at once without running static destructors, which other threads could still be
        // relying on.
        std::_Exit(0);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    watchOwner();
    std::string listen, folder;
    recordersvc::ServiceOptions opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Steps i onto the option's value, so the loop's own ++i moves to the next option; null
        // when nothing follows.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        // A missing value makes the condition false, so the option falls through the whole chain
        // to the "unknown or incomplete" branch.
        if (a == "--listen" && (v = value())) listen = v;
        else if (a == "--recorder" && (v = value())) folder = v;
        else if (a == "--login-tries" && (v = value())) {
            if (!parseInt(v, 1, 255, opt.loginTries)) return usage("bad --login-tries");
        } else if (a == "--lock-seconds" && (v = value())) {
            if (!parseInt(v, 0, 86400 * 365, opt.lockSeconds)) return usage("bad --lock-seconds");
        } else if (a == "--user" && (v = value())) opt.user = v;
        else if (a == "--path-prefix" && (v = value())) opt.pathPrefix = v;
        else return usage(("unknown or incomplete option " + a).c_str());
    }
    if (listen.empty() || folder.empty()) return usage("--listen and --recorder are required");
    if (opt.pathPrefix.size() > 1024) return usage("--path-prefix is too long");
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // gives port 8080 and host "[::1]", which becomes "::1" below.
    size_t colon = listen.rfind(':');
    int port = 0;
    if (colon == std::string::npos || !parseInt(listen.c_str() + colon + 1, 0, 65535, port))
        return usage("bad --listen address");
    std::string host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return usage("the recorder folder does not exist");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup can delay or redirect the start.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
        return usage("the listen address must be a numeric address");
    int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    int one = 1;
    // Lets a restarted service bind its port while old connections still linger in TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "vqr-recordersvc: cannot listen on %s: %s\n", listen.c_str(), std::strerror(errno));
        ::freeaddrinfo(res);
        return 1;
    }
    ::freeaddrinfo(res);
    // Large enough for either address family; getsockname fills in the port the system chose when
    // 0 was asked for.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int actual = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    // Declared before the service, so it is destroyed after it.
    recordersvc::RecorderFolder recorder(std::filesystem::absolute(folder), opt);
    recordersvc::Service service(recorder);
    std::printf("LISTENING %d\n", actual);
    // Standard output is fully buffered on a pipe, so without the flush a waiting reader would not
    // see the line while the service runs.
    std::fflush(stdout);
    std::fprintf(stderr, "vqr-recordersvc: recorder %s on %s:%d\n", recorder.serial().c_str(), host.c_str(), actual);
    return service.run(fd);
}
