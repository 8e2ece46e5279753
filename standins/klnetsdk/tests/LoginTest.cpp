// Login, logout, the login lock, the clock and the per-thread last error, against the
// recorder's service on loopback.
#include "TestSupport.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <set>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// This file's own names, apart from the other test sources built with it.
namespace LoginTest_cpp {
using namespace klnettest;
namespace {

class LoginTest : public ::testing::Test {
protected:
    TempDir tmp;
    Recorder rec{tmp.path(), "SN-LOGIN-01", "s3cret!"};
    LibraryScope scope;
};

TEST_F(LoginTest, AcceptsTheFolderPasswordAndReportsTheSerial)
{
    ServiceProcess svc(rec.dir);
    ASSERT_TRUE(svc.running());
    KLNET_DEVICE_INFO info{};
    int err = -1;
    long h = login(svc.port(), "s3cret!", &err, &info);
    ASSERT_NE(h, 0) << KLNET_GetLastError();
    EXPECT_EQ(err, 0);
    EXPECT_STREQ(info.sSerialNumber, "SN-LOGIN-01");
    EXPECT_EQ(KLNET_Logout(h), 1);
    // The handle is given up: a second logout and any use of it are refused.
    EXPECT_EQ(KLNET_Logout(h), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
    KLNET_DEVICE_TIME t{};
    EXPECT_EQ(KLNET_GetDeviceTime(h, &t), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_HANDLE);
}

TEST_F(LoginTest, MissingPasswordFileMeansTheFactoryPassword)
{
    fs::remove(rec.dir / "password");
    ServiceProcess svc(rec.dir);
    EXPECT_EQ(login(svc.port(), "s3cret!"), 0);
    long h = login(svc.port(), "888888");
    EXPECT_NE(h, 0);
    KLNET_Logout(h);
}

TEST_F(LoginTest, WrongPasswordsCountDownThenLock)
{
    ServiceProcess svc(rec.dir, {"--login-tries", "3", "--lock-seconds", "300"});
    struct Step {
        const char* password;
        long expectHandle; // 0: refused
        int error;
        int triesLeft;
    };
    const Step steps[] = {
        {"wrong", 0, KLNET_ERR_PASSWORD, 2},
        {"", 0, KLNET_ERR_PASSWORD, 1},
        {"s3cret", 0, KLNET_ERR_LOCKED, 0},   // third wrong try starts the lock
        {"s3cret!", 0, KLNET_ERR_LOCKED, 0},  // right password, but locked
        {"s3cret!", 0, KLNET_ERR_LOCKED, 0},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        KLNET_DEVICE_INFO info{};
        int err = 0;
        long h = login(svc.port(), s.password, &err, &info);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(err, s.error);
        EXPECT_EQ(KLNET_GetLastError(), static_cast<uint32_t>(s.error));
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info)[52], s.triesLeft);
    }
    // The lock is kept by the recorder, not by the service process: a new service (a new
    // forward) still refuses.
    svc.kill(SIGTERM);
    ServiceProcess again(rec.dir, {"--login-tries", "3"});
    int err = 0;
    EXPECT_EQ(login(again.port(), "s3cret!", &err), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_LOCKED));

    // Once the lock time has passed, the right password is accepted and the count restarts.
    writeFile(rec.dir / "net" / "login_state", "failures 0\nlock_until 1\n");
    long h = login(again.port(), "s3cret!", &err);
    EXPECT_NE(h, 0);
    KLNET_Logout(h);
    KLNET_DEVICE_INFO info{};
    EXPECT_EQ(login(again.port(), "nope", &err, &info), 0);
    EXPECT_EQ(info.byLeftLoginTries, 2);
}

TEST_F(LoginTest, SuccessResetsTheWrongTryCount)
{
    ServiceProcess svc(rec.dir, {"--login-tries", "3"});
    EXPECT_EQ(login(svc.port(), "x"), 0);
    EXPECT_EQ(login(svc.port(), "y"), 0);
    long h = login(svc.port(), "s3cret!");
    ASSERT_NE(h, 0);
    KLNET_Logout(h);
    KLNET_DEVICE_INFO info{};
    EXPECT_EQ(login(svc.port(), "z", nullptr, &info), 0);
    EXPECT_EQ(info.byLeftLoginTries, 2);
}

TEST_F(LoginTest, WrongUserIsAWrongTry)
{
    ServiceProcess svc(rec.dir, {"--login-tries", "3"});
    KLNET_DEVICE_INFO info{};
    int err = 0;
    EXPECT_EQ(KLNET_Login("127.0.0.1", svc.port(), "root", "s3cret!", &info, &err), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_PASSWORD));
    EXPECT_EQ(info.byLeftLoginTries, 2);
}

TEST_F(LoginTest, RecorderAskingForRestartRefusesWithError9)
{
    writeFile(rec.dir / "net" / "restart_required", "");
    ServiceProcess svc(rec.dir);
    KLNET_DEVICE_INFO info{};
    int err = 0;
    EXPECT_EQ(login(svc.port(), "s3cret!", &err, &info), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_RESTART));
    EXPECT_EQ(err, 9);
    EXPECT_EQ(info.byLeftLoginTries, 0);
}

TEST_F(LoginTest, BadArgumentsAreRefusedBeforeConnecting)
{
    int err = 0;
    KLNET_DEVICE_INFO info{};
    EXPECT_EQ(KLNET_Login(nullptr, 1234, "admin", "x", &info, &err), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_INVALID_ARG));
    EXPECT_EQ(KLNET_Login("127.0.0.1", 0, "admin", "x", &info, &err), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_INVALID_ARG));
    EXPECT_EQ(KLNET_Login("127.0.0.1", 70000, "admin", "x", &info, &err), 0);
    EXPECT_EQ(KLNET_Login("127.0.0.1", 1234, nullptr, "x", &info, &err), 0);
    EXPECT_EQ(KLNET_Login("127.0.0.1", 1234, "admin", nullptr, &info, &err), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    EXPECT_EQ(KLNET_SetConnectTime(0, 1), 0);
    EXPECT_EQ(KLNET_SetConnectTime(100, 0), 0);
}

TEST(LoginNoInit, CallsBeforeInitFailWithNotInit)
{
    int err = 0;
    EXPECT_EQ(KLNET_Login("127.0.0.1", 1, "admin", "x", nullptr, &err), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_NOT_INIT));
    EXPECT_EQ(KLNET_Logout(1), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_NOT_INIT);
    EXPECT_EQ(KLNET_StopPlayBack(1), 0);
    EXPECT_EQ(KLNET_FindNextFile(1, 10, nullptr, 0, nullptr, 10), -1);
    KLNET_Cleanup(); // harmless without init
}

TEST_F(LoginTest, ClockIsSetAndReadBack)
{
    ServiceProcess svc(rec.dir);
    long h = login(svc.port(), "s3cret!");
    ASSERT_NE(h, 0);
    const KLNET_DEVICE_TIME cases[] = {
        makeTime(2020, 2, 29, 23, 59, 30),
        makeTime(2031, 7, 1, 0, 0, 0),
        makeTime(1999, 12, 31, 12, 34, 56),
    };
    for (const auto& want : cases) {
        ASSERT_EQ(KLNET_SetDeviceTime(h, &want), 1) << KLNET_GetLastError();
        KLNET_DEVICE_TIME got{};
        ASSERT_EQ(KLNET_GetDeviceTime(h, &got), 1);
        // The recorder's clock runs on: allow the seconds that pass during the test.
        std::tm a{}, b{};
        a.tm_year = want.nYear - 1900, a.tm_mon = want.nMonth - 1, a.tm_mday = want.nDay;
        a.tm_hour = want.nHour, a.tm_min = want.nMinute, a.tm_sec = want.nSecond, a.tm_isdst = -1;
        b.tm_year = got.nYear - 1900, b.tm_mon = got.nMonth - 1, b.tm_mday = got.nDay;
        b.tm_hour = got.nHour, b.tm_min = got.nMinute, b.tm_sec = got.nSecond, b.tm_isdst = -1;
        double diff = std::difftime(std::mktime(&b), std::mktime(&a));
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 3);
    }
    // The clock is the recorder's (its clock_offset file), shared with its other faces.
    EXPECT_TRUE(fs::exists(rec.dir / "clock_offset"));
    ServiceProcess other(rec.dir);
    long h2 = login(other.port(), "s3cret!");
    KLNET_DEVICE_TIME got{};
    ASSERT_EQ(KLNET_GetDeviceTime(h2, &got), 1);
    EXPECT_EQ(got.nYear, 1999);
    EXPECT_EQ(got.nMonth, 12);
    KLNET_Logout(h2);
    KLNET_Logout(h);
}

TEST_F(LoginTest, InvalidTimesAreRefused)
{
    ServiceProcess svc(rec.dir);
    long h = login(svc.port(), "s3cret!");
    ASSERT_NE(h, 0);
    const KLNET_DEVICE_TIME bad[] = {
        makeTime(2021, 13, 1, 0, 0, 0), makeTime(2021, 2, 29, 0, 0, 0), makeTime(2021, 4, 31, 0, 0, 0),
        makeTime(2021, 1, 1, 24, 0, 0), makeTime(2021, 1, 1, 0, 60, 0), makeTime(2021, 1, 1, 0, 0, -1),
        makeTime(0, 0, 0, 0, 0, 0),
    };
    for (const auto& t : bad) {
        EXPECT_EQ(KLNET_SetDeviceTime(h, &t), 0);
        EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_INVALID_ARG);
    }
    EXPECT_EQ(KLNET_SetDeviceTime(h, nullptr), 0);
    EXPECT_FALSE(fs::exists(rec.dir / "clock_offset"));
    // The login still works after the refusals.
    KLNET_DEVICE_TIME now{};
    EXPECT_EQ(KLNET_GetDeviceTime(h, &now), 1);
    KLNET_Logout(h);
}

TEST_F(LoginTest, LastErrorIsKeptPerThread)
{
    ServiceProcess svc(rec.dir);
    std::atomic<int> phase{0};
    uint32_t otherSeen = 12345;
    std::thread other([&] {
        EXPECT_EQ(KLNET_Logout(987654), 0); // this thread: invalid handle
        phase = 1;
        waitFor([&] { return phase.load() == 2; });
        otherSeen = KLNET_GetLastError();
    });
    waitFor([&] { return phase.load() == 1; });
    int err = 0;
    EXPECT_EQ(login(svc.port(), "bad", &err), 0); // this thread: password
    phase = 2;
    other.join();
    EXPECT_EQ(otherSeen, KLNET_ERR_INVALID_HANDLE);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_PASSWORD);
}

TEST(LoginConcurrency, EightThreadsLogInToEightRecordersAtOnce)
{
    TempDir tmp;
    LibraryScope scope;
    constexpr int kCount = 8;
    std::vector<std::unique_ptr<Recorder>> recs;
    std::vector<std::unique_ptr<ServiceProcess>> svcs;
    for (int i = 0; i < kCount; ++i) {
        recs.push_back(std::make_unique<Recorder>(tmp.path(), "SN-" + std::to_string(i), "pw" + std::to_string(i)));
        svcs.push_back(std::make_unique<ServiceProcess>(recs.back()->dir));
        ASSERT_TRUE(svcs.back()->running());
    }
    std::vector<long> handles(kCount);
    std::vector<std::string> serials(kCount);
    std::vector<int> clockOk(kCount);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            waitFor([&] { return ready.load() == kCount; });
            std::string pw = "pw" + std::to_string(i);
            KLNET_DEVICE_INFO info{};
            int err = 0;
            handles[i] = KLNET_Login("127.0.0.1", svcs[i]->port(), "admin", pw.c_str(), &info, &err);
            serials[i] = info.sSerialNumber;
            KLNET_DEVICE_TIME t = makeTime(2024, 1, 1 + i, 8, 0, 0);
            clockOk[i] = handles[i] && KLNET_SetDeviceTime(handles[i], &t);
        });
    }
    for (auto& t : threads) t.join();
    std::set<long> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(handles[i], 0);
        EXPECT_EQ(serials[i], "SN-" + std::to_string(i));
        EXPECT_TRUE(clockOk[i]);
        KLNET_DEVICE_TIME t{};
        ASSERT_EQ(KLNET_GetDeviceTime(handles[i], &t), 1);
        EXPECT_EQ(t.nDay, 1 + i); // each handle reached its own recorder
    }
    for (long h : handles) EXPECT_EQ(KLNET_Logout(h), 1);
}

TEST(LoginConnect, ClosedPortFailsAtOnceWithConnectError)
{
    LibraryScope scope(nullptr, nullptr, 5000);
    // A port that was just free: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    EXPECT_EQ(login(ntohs(a.sin_port), "x", &err), 0);
    EXPECT_EQ(err, static_cast<int>(KLNET_ERR_CONNECT));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kNoHang);
}

TEST(LoginConnect, UnansweredConnectGivesUpAfterTimeOutAndTries)
{
    // A listener whose accept queue is full: further handshakes are not answered.
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    // Each filler's handshake has completed (or been left waiting) before the login tries.
    for (int c : fillers) {
        pollfd p{c, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }

    KLNET_Init(nullptr, nullptr);
    KLNET_SetConnectTime(150, 2);
    auto t0 = std::chrono::steady_clock::now();
    int err = 0;
    EXPECT_EQ(login(ntohs(a.sin_port), "x", &err), 0);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    KLNET_Cleanup();
    for (int c : fillers) ::close(c);
    ::close(lfd);
    EXPECT_TRUE(err == static_cast<int>(KLNET_ERR_CONNECT) || err == static_cast<int>(KLNET_ERR_TIMEOUT)) << err;
    EXPECT_GE(elapsed, std::chrono::milliseconds(280)); // both tries waited their time-out
    EXPECT_LT(elapsed, kNoHang);
}

std::mutex g_discMutex;
std::vector<long> g_disconnected;
void onDisconnect(const char*, uint32_t, long handle, void* user)
{
    std::lock_guard<std::mutex> g(g_discMutex);
    if (user == &g_disconnected) g_disconnected.push_back(handle);
}

TEST(LoginDisconnect, LostRecorderIsReportedOnceAndLogoutStillReleasesTheHandle)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-GONE");
    {
        std::lock_guard<std::mutex> g(g_discMutex);
        g_disconnected.clear();
    }
    LibraryScope scope(onDisconnect, &g_disconnected);
    auto svc = std::make_unique<ServiceProcess>(rec.dir);
    long kept = login(svc->port());
    long loggedOut = login(svc->port());
    ASSERT_NE(kept, 0);
    ASSERT_NE(loggedOut, 0);
    EXPECT_EQ(KLNET_Logout(loggedOut), 1); // a logout is no disconnect
    svc->kill(SIGKILL);
    EXPECT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> g(g_discMutex);
        return !g_disconnected.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard<std::mutex> g(g_discMutex);
        EXPECT_EQ(g_disconnected, std::vector<long>{kept});
    }
    KLNET_DEVICE_TIME t{};
    EXPECT_EQ(KLNET_GetDeviceTime(kept, &t), 0);
    EXPECT_EQ(KLNET_GetLastError(), KLNET_ERR_NETWORK);
    EXPECT_EQ(KLNET_Logout(kept), 1);
}

} // namespace

// Logins racing the library's clean-up: each either logs in before the clean-up or is
// refused as not initialised (its session on the recorder is given up, not left behind);
// nothing hangs, and the library works again after a new start.
TEST(LoginRace, CleanupWhileLoginsRunNeverHangsNorLeavesASession)
{
    TempDir tmp;
    Recorder rec(tmp.path(), "SN-RACE");
    ServiceProcess svc(rec.dir);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        KLNET_Init(nullptr, nullptr);
        KLNET_SetConnectTime(3000, 1);
        std::atomic<int> accepted{0}, refused{0}, other{0}, lastOther{0};
        std::atomic<bool> cleaning{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // Each thread logs in over and over until the clean-up refuses it. Once a few
                // logins are through, the threads wait for the clean-up to begin rather than
                // race ahead: on a loaded machine the main thread may come late, and thousands
                // of sessions would exhaust the recorder, not test the race.
                for (;;) {
                    if (accepted.load() >= 4 && !cleaning.load()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    int err = 0;
                    if (login(svc.port(), "888888", &err) != 0) {
                        ++accepted;
                    } else if (err == static_cast<int>(KLNET_ERR_NOT_INIT)) {
                        ++refused;
                        return;
                    } else {
                        lastOther = err;
                        ++other;
                    }
                }
            });
        // The clean-up comes while logins are under way (one has been answered already).
        const bool underWay = waitFor([&] { return accepted.load() + refused.load() + other.load() >= 1; });
        cleaning = true;
        KLNET_Cleanup();
        for (auto& t : threads) t.join();
        ASSERT_TRUE(underWay);
        EXPECT_EQ(other.load(), 0) << "last error " << lastOther.load();
        EXPECT_GE(accepted.load(), 1);
        EXPECT_EQ(refused.load(), 4);   // every thread met the clean-up
    }
    // A new start logs in as before.
    LibraryScope scope;
    long h = login(svc.port());
    EXPECT_NE(h, 0) << KLNET_GetLastError();
    EXPECT_EQ(KLNET_Logout(h), 1);
}
}  // namespace LoginTest_cpp
