// The simulated adb itself: scripting, failure forms, terminal-only progress, forwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <thread>

#include "AdbExecutor.h"
#include "CSEXecCmd.h"
#include "SimFixture.h"
#include "VQR9LinkerImpl.h"
#include "platform/ProcessRunner.h"

// This file's own names, apart from the other test sources built with it.
namespace SimulatorTest_cpp {
using namespace linker_test;
using namespace vqrlinker;
namespace {

// A hang guard of minutes for the stand-in's runs, far past anything a loaded machine needs.
constexpr int kHangGuardMs = 300000;

class Simulator : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveSim()) GTEST_SKIP() << "the simulated adb is not built";
        ::setenv("VQR_SIM_ROOT", SimRoot().c_str(), 1);
        ::setenv("VQR_SIM_OWNER_PID", std::to_string(::getpid()).c_str(), 1);
        std::filesystem::remove_all(SimRoot() + "/recorders");
        std::filesystem::remove(SimRoot() + "/script.txt");
        std::filesystem::remove_all(SimRoot() + "/run");
        dir = MakeRecorder("SIM-1", "VQR9");
        // The stand-in's answers are waited for however slow a loaded machine makes them;
        // tests of the time-outs themselves use an executor of their own without the floor.
        adb = std::make_shared<ProcessAdbExecutor>(SimAdb(), kHangGuardMs);
        impl = VQR9LinkerImpl(adb, nullptr);
    }
    void TearDown() override { std::filesystem::remove(SimRoot() + "/script.txt"); }

    void Script(const std::string& rules) { WriteAll(SimRoot() + "/script.txt", rules); }

    vqr::platform::ProcessResult Raw(std::vector<std::string> args, bool terminal = false,
                                     std::vector<std::string> env = {})
    {
        vqr::platform::ProcessOptions o;
        o.argv = {SimAdb()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.pseudoTerminal = terminal;
        o.extraEnv = std::move(env);
        o.timeout = std::chrono::milliseconds(kHangGuardMs);
        vqr::platform::ProcessRunner r;
        return r.run(o);
    }

    std::string dir;
    std::shared_ptr<ProcessAdbExecutor> adb;
    VQR9LinkerImpl impl;
};

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Running, not merely waiting to be reaped.
bool Running(int pid)
{
    if (::kill(pid, 0) != 0) return false;
    const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
    return status.find("State:\tZ") == std::string::npos;
}

bool Connects(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TEST_F(Simulator, DeviceListAndStates)
{
    MakeRecorder("SIM-2", "VQR9");
    MakeRecorder("SIM-3", "VQR9");
    WriteAll(SimRoot() + "/recorders/SIM-2/state", "offline\n");
    WriteAll(SimRoot() + "/recorders/SIM-3/state", "absent\n");
    const auto r = Raw({"devices"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, "List of devices attached\nSIM-1\tdevice\nSIM-2\toffline\n\n");
    EXPECT_FALSE(Raw({"-s", "SIM-2", "shell", "id"}).ok());
    EXPECT_EQ(Raw({"-s", "SIM-3", "shell", "id"}).output, "error: device 'SIM-3' not found\n");
    EXPECT_EQ(Raw({"-s", "../x", "shell", "id"}).output, "error: device '../x' not found\n");
}

TEST_F(Simulator, ScriptedFailuresAreReadAsFailures)
{
    // A hang ends at the run's time-out, with a failure code.
    Script("match=getprop sys.boot_completed\thang=1\n");
    auto timed = std::make_shared<ProcessAdbExecutor>(SimAdb());
    CSEXecCmd cmd(timed);
    std::u16string out;
    uint32_t err = 0;
    EXPECT_FALSE(cmd.ExecAdbCommand({"-s", "SIM-1", "shell", "getprop sys.boot_completed"}, &out, &err, true, 300));
    EXPECT_EQ(err, uint32_t(kRunTimedOut));
    EXPECT_EQ(VQR9LinkerImpl(timed, nullptr).GetDeviceStatus(u"SIM-1"), -1);   // 3 s time-out in the command layer

    // adb's own error text and status.
    Script("match=forward\terror=cannot bind listener: Address already in use\n");
    EXPECT_FALSE(impl.Forward(u"SIM-1", 40001, 37777));
    Script("match=devices\toutput=* daemon not running\\n* failed to start daemon\\n\texit=0\n");
    std::u16string list;
    EXPECT_EQ(impl.EnumAllDevice(&list), 4);

    // A delayed answer within the time-out is fine.
    Script("match=getprop ro.build.display.id\tdelay_ms=200\n");
    char16_t v[64];
    EXPECT_EQ(impl.getDeviceVersion(u"SIM-1", v, 64), 0);

    // Applied a limited number of times.
    Script("match=getprop sys.usb.state\toutput=garbage\\n\ttimes=1\n");
    EXPECT_EQ(impl.GetUsbState(u"SIM-1"), -1);
    EXPECT_EQ(impl.GetUsbState(u"SIM-1"), -1);   // "adb" now, not garbage
    WriteAll(dir + "/props/sys.usb.state", "mtp\n");
    EXPECT_EQ(impl.GetUsbState(u"SIM-1"), 0);
}

// The storage-mode switch answered after a recorder's command time-out: with the recorder
// time-outs the switch fails (a minute late, it cannot be in time); with the floor the
// suite's simulated recorders use, an answer 3.5 s late is waited for.
TEST_F(Simulator, StorageSwitchAnsweredAfterTheCommandTimeOut)
{
    Script("match=shell rediriziza setMSDC\tdelay_ms=60000\ttimes=1\n"
           "match=shell rediriziza setMSDC\tdelay_ms=3500\n");
    VQR9LinkerImpl timed(std::make_shared<ProcessAdbExecutor>(SimAdb()), nullptr);
    EXPECT_NE(timed.setMsdc(u"SIM-1", u"888888", false), 0);
    EXPECT_EQ(impl.setMsdc(u"SIM-1", u"888888", false), 0);
    EXPECT_EQ(impl.GetUsbState(u"SIM-1"), 0);
    EXPECT_NE(ReadAll(dir + "/events.log").find("setMSDC"), std::string::npos);

    // The floor raises only shorter time-outs, and none comes from a bad setting.
    ::setenv("VQR_ADB_MIN_TIMEOUT_MS", "250000", 1);
    EXPECT_EQ(AdbTimeoutFloorFromEnvironment(), 250000);
    for (const char* bad : {"", "-5", "0", "12x", "x"}) {
        ::setenv("VQR_ADB_MIN_TIMEOUT_MS", bad, 1);
        EXPECT_EQ(AdbTimeoutFloorFromEnvironment(), 0) << bad;
    }
    ::unsetenv("VQR_ADB_MIN_TIMEOUT_MS");
    EXPECT_EQ(AdbTimeoutFloorFromEnvironment(), 0);
}

TEST_F(Simulator, HugeOutputIsDrainedWithoutStalling)
{
    // 20 MB of output: read while adb runs, so it ends on its own rather than at the
    // time-out; what is kept is capped.
    Script("match=getprop ro.product.model\thuge=20000000\n");
    CSEXecCmd cmd(adb);
    std::u16string out;
    uint32_t err = 99;
    EXPECT_TRUE(cmd.ExecAdbCommand({"-s", "SIM-1", "shell", "getprop ro.product.model"}, &out, &err, true, 20000));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(out.size(), size_t(4u << 20));
    char16_t model[260];
    int size = 260;
    EXPECT_FALSE(impl.GetProductModel(u"SIM-1", model, &size));   // does not fit the buffer
}

TEST_F(Simulator, LineEndsOfEveryKindAreRead)
{
    ASSERT_TRUE(impl.CheckPassword(u"SIM-1", u"888888"));
    for (const char* end : {"lf", "crlf", "crcrlf"}) {
        WriteAll(dir + "/line_end", end);
        WriteAll(dir + "/battery", "42\n");
        char16_t text[8];
        int level = 0;
        EXPECT_TRUE(impl.getBatteryLevel(u"SIM-1", u"888888", text, &level, false)) << end;
        EXPECT_EQ(level, 42) << end;
        KLZFY_INFO info{};
        EXPECT_EQ(impl.GetZFYINFO(u"SIM-1", info, false), 0) << end;
        EXPECT_EQ(std::u16string(info.unitname), u"n") << end;
        EXPECT_EQ(std::u16string(info.serialno), u"SIM-1") << end;
        EXPECT_TRUE(impl.CheckPassword(u"SIM-1", u"888888")) << end;
    }
}

TEST_F(Simulator, ProgressMarksOnlyOnATerminal)
{
    WriteAll(SimRoot() + "/push.txt", "data");
    const auto piped = Raw({"-s", "SIM-1", "push", SimRoot() + "/push.txt", "sdcard/osd.txt"});
    ASSERT_TRUE(piped.ok()) << piped.output;
    EXPECT_EQ(piped.output.find("%]"), std::string::npos);
    const auto tty = Raw({"-s", "SIM-1", "push", SimRoot() + "/push.txt", "sdcard/osd.txt"}, true);
    ASSERT_TRUE(tty.ok()) << tty.output;
    EXPECT_NE(tty.output.find("[100%] sdcard/osd.txt"), std::string::npos);
    EXPECT_EQ(ReadAll(dir + "/storage/osd.txt"), "data");
}

TEST_F(Simulator, ForwardStartsTheServiceAndKillServerEndsIt)
{
    const std::string service = vqr::platform::programFolder() + "/VQR/vqr-recordersvc";
    if (::access(service.c_str(), X_OK) != 0) GTEST_SKIP() << "the recorder service is not built";
    const int port = FreePort();
    const std::string portArg = "tcp:" + std::to_string(port);
    auto r = Raw({"-s", "SIM-1", "forward", portArg, "tcp:37777"}, false, {"VQR_SIM_SERVICE=1"});
    ASSERT_TRUE(r.ok()) << r.output;
    const int pid = std::atoi(ReadAll(SimRoot() + "/run/forward-" + std::to_string(port) + ".pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Connects(port));
    EXPECT_NE(Raw({"forward", "--list"}).output.find("SIM-1 " + portArg + " tcp:37777"), std::string::npos);
    // The same forward again is fine; the port held by something else is not.
    EXPECT_TRUE(Raw({"-s", "SIM-1", "forward", portArg, "tcp:37777"}, false, {"VQR_SIM_SERVICE=1"}).ok());
    MakeRecorder("SIM-2", "VQR9");
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    const int other = FreePort();
    a.sin_port = htons(uint16_t(other));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(blocker, 1);
    vqrlinker::CSEXecCmd cmd(adb);
    uint32_t err = 0;
    ::setenv("VQR_SIM_SERVICE", "1", 1);
    EXPECT_FALSE(cmd.ExecAdbCommand({"-s", "SIM-2", "forward", "tcp:" + std::to_string(other), "tcp:37777"}, &err, 3000));
    EXPECT_EQ(err, uint32_t(kRunAdbFailed));
    ::unsetenv("VQR_SIM_SERVICE");
    ::close(blocker);

    EXPECT_TRUE(Raw({"kill-server"}).ok());
    bool gone = false;
    // Until it has ended (a hang guard of five minutes only).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!gone && std::chrono::steady_clock::now() < limit) {
        gone = !Running(pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(std::filesystem::exists(SimRoot() + "/run/forward-" + std::to_string(port) + ".pid"));
}

// A forward's service outlives adb (as adb's own server does) but not the process the
// test run names as its owner: a killed test program leaves no service behind.
TEST_F(Simulator, ServiceEndsWhenItsOwnerHasGone)
{
    const std::string service = vqr::platform::programFolder() + "/VQR/vqr-recordersvc";
    if (::access(service.c_str(), X_OK) != 0) GTEST_SKIP() << "the recorder service is not built";
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    const int port = FreePort();
    auto r = Raw({"-s", "SIM-1", "forward", "tcp:" + std::to_string(port), "tcp:37777"}, false,
                 {"VQR_SIM_SERVICE=1", "VQR_SIM_OWNER_PID=" + std::to_string(owner)});
    ASSERT_TRUE(r.ok()) << r.output;
    const int pid = std::atoi(ReadAll(SimRoot() + "/run/forward-" + std::to_string(port) + ".pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Connects(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Running(pid)) << "the owner is still there";
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    bool gone = false;
    // Until it has ended (a hang guard of five minutes only).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!gone && std::chrono::steady_clock::now() < limit) {
        gone = !Running(pid);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(Raw({"kill-server"}).ok());
}
}  // namespace SimulatorTest_cpp
