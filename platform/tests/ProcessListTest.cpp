#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace ProcessListTest_cpp {
using namespace vqr::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string randomToken(size_t length)
{
    static std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> pick(0, 25);
    std::string token;
    for (size_t i = 0; i < length; ++i) token += char('a' + pick(generator));
    return token;
}

std::string exeOf(pid_t pid)
{
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}

// Our own sleeping children, each running a copy of sleep under a name of its own.
class ProcessListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vqr-plist-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms(0755));
        // Names of this test run only, so that the counts are of this test's children: the
        // name and every name cut from it are unique to this run (a pid alone is not: "vs12"
        // is "vs123" cut).
        name_ = "vs" + std::to_string(::getpid()) + "x" + randomToken(4);
        sleeper_ = copySleep(name_);
    }
    void TearDown() override
    {
        for (pid_t p : children_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    std::string copySleep(const std::string& name)
    {
        auto path = (dir_ / name).string();
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
        return path;
    }

    // Starts `exe 60`; waits until the child really runs it.
    pid_t start(const std::string& exe, bool ignoreTerm = false, uid_t asUser = 0)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
            if (asUser != 0 && ::setuid(asUser) != 0) ::_exit(127);
            const char* argv[] = {exe.c_str(), "60", nullptr};
            ::execv(exe.c_str(), const_cast<char* const*>(argv));
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        children_.push_back(pid);
        const auto want = fs::canonical(exe).string();
        // Until the child has executed (a hang guard of five minutes only).
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (exeOf(pid) != want && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(exeOf(pid), want);
        return pid;
    }

    // How the child ended: the signal that ended it, 0 when it still runs.
    int reap(pid_t pid)
    {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r != pid) return 0;
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

    fs::path dir_;
    std::string name_;
    std::string sleeper_;
    std::vector<pid_t> children_;
};

bool listed(const std::vector<ProcessInfo>& list, pid_t pid)
{
    return std::any_of(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
}

}  // namespace

TEST_F(ProcessListTest, ListsOwnProcessesWithNameAndExecutable)
{
    pid_t a = start(sleeper_);
    auto list = listOwnProcesses();
    auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == a; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->name, name_);
    EXPECT_EQ(it->exe, fs::canonical(sleeper_).string());

    auto self = std::find_if(list.begin(), list.end(), [](const ProcessInfo& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->name, "platform_tests");
}

TEST_F(ProcessListTest, CountsByNameCaseSensitively)
{
    pid_t a = start(sleeper_);
    pid_t b = start(sleeper_);
    start("/bin/sleep");
    const std::string longName = name_ + "-with-a-long-name";   // longer than the kernel keeps
    start(copySleep(longName));
    std::string upper = name_;
    upper[0] = 'V';

    struct Case { std::string name; int count; } cases[] = {
        {name_, 2},
        {name_ + ".exe", 2},
        {upper, 0},
        {name_.substr(0, name_.size() - 1), 0},
        {longName, 1},
        {longName.substr(0, 15), 0},   // the cut name is not the name
    };
    for (const auto& c : cases) EXPECT_EQ(countProcessesNamed(c.name), c.count) << c.name;

    int last = -7;
    EXPECT_EQ(countProcessesNamed(name_, &last), 2);
    EXPECT_TRUE(last == a || last == b) << last;
    last = -7;
    EXPECT_EQ(countProcessesNamed("no-such-process-name", &last), 0);
    EXPECT_EQ(last, -7);
}

TEST_F(ProcessListTest, TerminatesOnlyProcessesOfThatFile)
{
    pid_t a = start(sleeper_);
    pid_t b = start(sleeper_);
    pid_t plain = start("/bin/sleep");
    // Same name, other file: must survive.
    fs::create_directories(dir_ / "other");
    const auto twin = (dir_ / "other" / name_).string();
    fs::copy_file("/bin/sleep", twin);
    pid_t sameName = start(twin);

    auto matches = processesRunningExe(sleeper_);
    EXPECT_EQ(matches.size(), 2u);

    // Reached through a symbolic link, it is the same file.
    const auto link = (dir_ / "link-to-sleeper").string();
    fs::create_symlink(sleeper_, link);
    EXPECT_EQ(terminateProcessesByExe(link, 3), 2);
    EXPECT_EQ(reap(a), SIGTERM);
    EXPECT_EQ(reap(b), SIGTERM);
    EXPECT_EQ(reap(plain), 0);
    EXPECT_EQ(reap(sameName), 0);
    EXPECT_EQ(countProcessesNamed(name_), 1);
}

TEST_F(ProcessListTest, SigkillWhenSigtermIsIgnored)
{
    pid_t stubborn = start(sleeper_, true);
    EXPECT_EQ(terminateProcessesByExe(sleeper_, 1), 0);   // one round: SIGTERM only
    EXPECT_EQ(reap(stubborn), 0);
    EXPECT_EQ(terminateProcessesByExe(sleeper_, 2), 1);
    EXPECT_EQ(reap(stubborn), SIGKILL);
}

TEST_F(ProcessListTest, ProcessOfADeletedOrReplacedFileStillMatchesItsPath)
{
    pid_t old = start(sleeper_);
    fs::remove(sleeper_);
    auto list = listOwnProcesses();
    auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == old; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->exe, (fs::canonical(dir_) / name_).string() + " (deleted)");
    EXPECT_EQ(processesRunningExe(sleeper_).size(), 1u);

    copySleep(name_);   // a new file at the same path
    pid_t fresh = start(sleeper_);
    // A process of another deleted file does not match.
    const auto other = copySleep("vqr-other");
    pid_t otherPid = start(other);
    fs::remove(other);

    EXPECT_EQ(terminateProcessesByExe(sleeper_, 2), 2);
    EXPECT_EQ(reap(old), SIGTERM);
    EXPECT_EQ(reap(fresh), SIGTERM);
    EXPECT_EQ(reap(otherPid), 0);
}

TEST_F(ProcessListTest, NeverTheCallerItselfNorAnUnknownPath)
{
    // A private copy of a helper that ends the processes of its own file: it ends its
    // twin and stays alive itself.
    const auto helper = (dir_ / "selfcheck").string();
    fs::copy_file(fs::path(fs::read_symlink("/proc/self/exe")).parent_path() / "platform-testlib" /
                      "vqr_platform_selfcheck",
                  helper);
    pid_t twin = start(helper);
    pid_t caller = ::fork();
    if (caller == 0) {
        const char* argv[] = {helper.c_str(), "terminate", nullptr};
        ::execv(helper.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status)) << "the caller was killed";
    EXPECT_EQ(WEXITSTATUS(status), 1);   // it ended one process: its twin
    EXPECT_EQ(reap(twin), SIGTERM);

    EXPECT_EQ(terminateProcessesByExe("", 2), 0);
    EXPECT_EQ(terminateProcessesByExe((dir_ / "never-existed").string(), 2), 0);
    for (const auto& p : processesRunningExe(fs::read_symlink("/proc/self/exe").string()))
        EXPECT_NE(p.pid, ::getpid());
}

TEST_F(ProcessListTest, OtherUsersProcessesAreInvisible)
{
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    pid_t foreign = start(sleeper_, false, 65534);
    EXPECT_FALSE(listed(listOwnProcesses(), foreign));
    EXPECT_EQ(countProcessesNamed(name_), 0);
    EXPECT_EQ(terminateProcessesByExe(sleeper_, 2), 0);
    EXPECT_EQ(reap(foreign), 0);
}
}  // namespace ProcessListTest_cpp
