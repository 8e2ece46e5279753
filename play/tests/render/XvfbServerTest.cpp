// The private Xvfb of the render tests must not outlive a test program that ends without
// its destructors (a sanitizer's report, a crash): left behind, such servers piled up.
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

namespace klplay {
namespace test {
// This file's own names, apart from the other test sources built with it.
namespace XvfbServerTest_cpp {
namespace {

// Gone, or a zombie its new parent has not reaped yet.
bool Ended(pid_t pid)
{
    if (kill(pid, 0) != 0) {
        return errno == ESRCH;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

TEST(XvfbServer, EndsWithAProgramThatExitsWithoutItsDestructors)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        auto* server = new XvfbServer; // left as a sanitizer's abort leaves it
        const pid_t pid = server->Start() ? server->Pid() : -1;
        const ssize_t written = write(fds[1], &pid, sizeof pid);
        _exit(written == sizeof pid ? 0 : 1);
    }
    close(fds[1]);
    pid_t server = -1;
    const ssize_t got = read(fds[0], &server, sizeof server);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(got, ssize_t(sizeof server));
    if (server <= 0) {
        GTEST_SKIP() << "Xvfb could not start";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);   // a hang guard only
    while (!Ended(server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool ended = Ended(server);
    if (!ended) {
        kill(server, SIGKILL);
    }
    EXPECT_TRUE(ended) << "Xvfb " << server << " outlived its program";
}

} // namespace
}  // namespace XvfbServerTest_cpp
} // namespace test
} // namespace klplay
