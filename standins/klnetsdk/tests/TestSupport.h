// Test helpers: temporary simulated recorders and the service process that serves one.
#pragma once

#include "klnetsdk.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace klnettest {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const fs::path& p, const std::string& data)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string sha256Hex(const std::string& data)
{
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        hex += buf;
    }
    return hex;
}

// Bytes that differ from position to position, so that a misplaced block shows.
inline std::string patternBytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "klnetsdk-test-XXXXXX").string();
        char* p = ::mkdtemp(tmpl.data());
        if (p) m_path = p;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A recorder folder <root>/recorders/<serial> with its password.
struct Recorder {
    fs::path dir;
    Recorder(const fs::path& root, const std::string& serial, const std::string& password = "888888")
        : dir(root / "recorders" / serial)
    {
        fs::create_directories(dir / "storage");
        writeFile(dir / "password", password + "\n");
    }
    fs::path add(const std::string& rel, const std::string& bytes) const
    {
        fs::path p = dir / "storage" / rel;
        writeFile(p, bytes);
        return p;
    }
};

// vqr-recordersvc on a free loopback port, started with the command line the simulated adb uses.
class ServiceProcess {
public:
    explicit ServiceProcess(const fs::path& recorderDir, std::vector<std::string> extra = {})
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {KLNET_TEST_SERVICE, "--listen", "127.0.0.1:0", "--recorder",
                                         recorderDir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(pipeFds[1]);
        // Wait for "LISTENING <port>".
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);   // a hang guard only
        while (m_pid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[64];
            ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        ::close(pipeFds[0]);
        if (line.rfind("LISTENING ", 0) == 0) m_port = static_cast<uint16_t>(std::atoi(line.c_str() + 10));
    }
    ~ServiceProcess() { kill(SIGTERM); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    uint16_t port() const { return m_port; }
    bool running() const { return m_pid > 0 && m_port != 0; }
    void kill(int sig)
    {
        if (m_pid > 0) {
            ::kill(m_pid, sig);
            int st;
            ::waitpid(m_pid, &st, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The library initialised for one test; every handle is released by the clean-up.
struct LibraryScope {
    explicit LibraryScope(KLNET_DisconnectCallback cb = nullptr, void* user = nullptr, int timeoutMs = 3000)
    {
        KLNET_Init(cb, user);
        KLNET_SetConnectTime(timeoutMs, 1);
    }
    ~LibraryScope() { KLNET_Cleanup(); }
};

inline long login(uint16_t port, const char* password = "888888", int* error = nullptr,
                  KLNET_DEVICE_INFO* info = nullptr)
{
    KLNET_DEVICE_INFO local{};
    int err = 0;
    long h = KLNET_Login("127.0.0.1", port, "admin", password, info ? info : &local, &err);
    if (error) *error = err;
    return h;
}

inline KLNET_DEVICE_TIME makeTime(int y, int mo, int d, int h, int mi, int s)
{
    return KLNET_DEVICE_TIME{y, mo, d, h, mi, s};
}

// The most a call that must give up by itself may take: a hang guard of minutes, far past
// anything a loaded machine needs, so it shows the call did not hang, never how fast the
// machine is.
constexpr std::chrono::minutes kNoHang{5};

// Waits (polling briefly) until pred holds; the limit only catches a hang.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::minutes(5))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace klnettest
