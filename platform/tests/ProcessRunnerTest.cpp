/*
 * Runs real shell scripts through ProcessRunner and checks how each run ends, what output is
 * captured and what the child process inherits. Most tests build options with shell(), adjust them
 * and look at the ProcessResult; those that stop a run or overlap two of them start run() on
 * another thread and use OutputWatch to learn that the child is up. Pipe and pseudo-terminal modes
 * are both covered. Short deadlines appear only where a timeout is expected, while kHangGuard
 * merely keeps a stuck run from lasting forever.
 */
#include "platform/ProcessRunner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace ProcessRunnerTest_cpp {
using namespace vqr::platform;
using End = ProcessResult::End;
using namespace std::chrono_literals;

namespace {

ProcessOptions shell(const std::string& script)
{
    ProcessOptions o;
    // The script is a single argument after -c, so blanks and quotes in it are read by the shell
    // alone.
    o.argv = {"/bin/sh", "-c", script};
    return o;
}

// A run that should end at once is limited only against a hang.
constexpr auto kHangGuard = std::chrono::minutes(5);
// A deadline the tests expect to pass: far longer than a loaded machine needs to start a
// shell and let it print, so that the child's output always comes before it.
constexpr auto kDeadline = std::chrono::seconds(3);

ProcessResult runShell(const std::string& script)
{
    ProcessRunner runner;
    return runner.run(shell(script));
}

// True when the process is gone (or only a zombie waiting for its new parent).
bool processGone(pid_t pid)
{
    const auto limit = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < limit) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // The stat file vanishes once the process has been reaped; opening it then fails, getline
        // reads nothing, and that counts as gone.
        if (!std::getline(stat, line)) return true;
        // The command name stands in parentheses and may itself contain blanks or ')', so the last
        // ')' is the safe mark. In "123 (a) b) Z 1" it is at index 9, and the state letter is at
        // 11.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Waits until a chunk seen by onOutput makes the collected text contain `marker`.
class OutputWatch {
public:
    // The returned function keeps a pointer to this watch, so the watch must outlive the run. The
    // tests declare it before the future from std::async, whose destructor waits for the run to
    // finish.
    std::function<void(std::string_view)> callback()
    {
        return [this](std::string_view chunk) {
            // The chunks arrive on the thread that called run, while waitFor looks at the text
            // from the test's thread.
            std::lock_guard<std::mutex> lock(m_);
            text_.append(chunk);
            cv_.notify_all();
        };
    }
    bool waitFor(const std::string& marker)
    {
        std::unique_lock<std::mutex> lock(m_);
        // The whole collected text is searched, so a marker split over two chunks is found, and
        // one that came before the wait began ends it at once.
        return cv_.wait_for(lock, kHangGuard, [&] { return text_.find(marker) != std::string::npos; });
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_);
        return text_;
    }

private:
    // Guards text_, which only grows: a marker from an earlier run would satisfy a later wait, so
    // each watched run needs its own watch.
    std::mutex m_;
    std::condition_variable cv_;
    std::string text_;
};

}  // namespace

TEST(ProcessRunner, ReportsExitCodeAndMergesStdoutWithStderr)
{
    struct Case { const char* script; int code; const char* output; } cases[] = {
        {"exit 0", 0, ""},
        {"echo out; echo err >&2; echo out2", 0, "out\nerr\nout2\n"},
        {"echo partial; exit 3", 3, "partial\n"},
        {"exit 255", 255, ""},
    };
    for (const auto& c : cases) {
        auto r = runShell(c.script);
        EXPECT_EQ(r.end, End::Exited) << c.script;
        EXPECT_EQ(r.exitCode, c.code) << c.script;
        EXPECT_EQ(r.output, c.output) << c.script;
        // An exit with 255 is still End::Exited, but ok() holds only for exit code 0.
        EXPECT_EQ(r.ok(), c.code == 0) << c.script;
    }
}

TEST(ProcessRunner, ArgumentsReachTheProgramUntouchedByAnyShell)
{
    ProcessRunner runner;
    ProcessOptions o;
    // The "sh" after the script becomes $0, so "$@" starts at "a b". Each argument is printed in
    // brackets, which makes the empty last one visible as [].
    o.argv = {"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh",
              "a b", "$HOME", "; rm -rf /", "*", ""};
    auto r = runner.run(o);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "[a b][$HOME][; rm -rf /][*][]");
}

TEST(ProcessRunner, EnvironmentAndWorkingDirectory)
{
    ProcessRunner runner;
    auto o = shell("echo \"$VQR_T1|$VQR_T2|$(pwd)\"");
    // VQR_T1 must win over the value set in our own environment, and of the two VQR_T2 entries the
    // later one holds.
    o.extraEnv = {"VQR_T1=one", "VQR_T2=first", "VQR_T2=second"};
    o.workingDirectory = "/";
    ::setenv("VQR_T1", "inherited", 1);
    auto r = runner.run(o);
    ::unsetenv("VQR_T1");
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "one|second|/\n");

    // The inherited environment is there unless overridden.
    ::setenv("VQR_T3", "kept", 1);
    r = runner.run(shell("echo \"$VQR_T3\""));
    ::unsetenv("VQR_T3");
    EXPECT_EQ(r.output, "kept\n");
}

TEST(ProcessRunner, ProgramWithoutSlashIsSearchedOnPath)
{
    ProcessRunner runner;
    ProcessOptions o;
    // Without a slash the name has to be looked up on PATH, as execvp does.
    o.argv = {"sh", "-c", "echo found"};
    auto r = runner.run(o);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "found\n");
}

TEST(ProcessRunner, FailureToStartIsNotAnExitCode)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vqr-runner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto notExecutable = (dir / "plain.txt").string();
    std::ofstream(notExecutable) << "#!/bin/sh\necho no\n";
    ::chmod(notExecutable.c_str(), 0644);

    // Each row fails at a different point: a missing path, a name not found on PATH, a file with
    // no execute bit, a missing working folder although the program exists, and an empty argument
    // list.
    struct Case { std::vector<std::string> argv; std::string dir; const char* text; } cases[] = {
        {{"/nonexistent/vqr-program"}, "", "No such file"},
        {{"vqr-no-such-program-on-path"}, "", "No such file"},
        {{notExecutable}, "", "Permission denied"},
        {{"/bin/sh", "-c", "true"}, "/nonexistent/folder", "No such file"},
        {{}, "", "no program"},
    };
    for (const auto& c : cases) {
        ProcessRunner runner;
        ProcessOptions o;
        o.argv = c.argv;
        o.workingDirectory = c.dir;
        auto r = runner.run(o);
        const std::string what = c.argv.empty() ? "(empty)" : c.argv[0];
        EXPECT_EQ(r.end, End::FailedToStart) << what;
        // A child's exit status lies in 0 to 255, so -1 cannot be mistaken for one.
        EXPECT_EQ(r.exitCode, -1) << what;
        EXPECT_FALSE(r.ok()) << what;
        EXPECT_NE(r.error.find(c.text), std::string::npos) << what << ": " << r.error;
    }
    std::filesystem::remove_all(dir);
}

TEST(ProcessRunner, TenMegabytesAreDrainedWhileTheChildRuns)
{
    constexpr size_t size = 10u << 20;
    size_t seen = 0, chunks = 0;
    ProcessRunner runner;
    // A pipe holds far less than this, so the child would block for good if its output were read
    // only after it had exited.
    auto o = shell("head -c 10485760 /dev/zero | tr '\\0' 'x'; echo; echo tail >&2");
    o.onOutput = [&](std::string_view chunk) {
        seen += chunk.size();
        ++chunks;
    };
    auto r = runner.run(o);
    ASSERT_TRUE(r.ok()) << r.error;
    // The 6 extra bytes are the line end from the bare echo and the five of "tail" with its own.
    EXPECT_EQ(r.output.size(), size + 6);
    EXPECT_EQ(seen, size + 6);
    EXPECT_GT(chunks, 1u);
    EXPECT_FALSE(r.outputTruncated);
    EXPECT_EQ(r.output.find_first_not_of('x'), size);
    EXPECT_EQ(r.output.substr(size), "\ntail\n");
}

TEST(ProcessRunner, CaptureIsBoundedButTheRestStillReachesTheCallback)
{
    size_t seen = 0;
    ProcessRunner runner;
    auto o = shell("head -c 3000000 /dev/zero");
    // The limit cuts only the stored copy. Reading must go on past 1000 bytes, or the child would
    // block on a full pipe and never exit.
    o.maxCapture = 1000;
    o.onOutput = [&](std::string_view chunk) { seen += chunk.size(); };
    auto r = runner.run(o);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output.size(), 1000u);
    EXPECT_TRUE(r.outputTruncated);
    EXPECT_EQ(seen, 3000000u);
}

TEST(ProcessRunner, HangPastTheDeadlineKillsTheWholeGroup)
{
    ProcessRunner runner;
    // The background sleep is a grandchild: it must die with the child.
    auto o = shell("sleep 600 & echo $!; wait");
    o.timeout = kDeadline;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = runner.run(o);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.end, End::TimedOut);
    EXPECT_FALSE(r.ok());
    // The sleep lasts 600 seconds, so a return within 300 can only come from the deadline.
    EXPECT_LT(took, 300s);   // returned long before the child would have
    // std::stoi throws on an empty string, so missing output has to end the test here.
    ASSERT_FALSE(r.output.empty());
    const pid_t grandchild = std::stoi(r.output);
    EXPECT_TRUE(processGone(grandchild));
}

TEST(ProcessRunner, SilenceTimeout)
{
    {
        ProcessRunner runner;
        auto o = shell("echo a; sleep 0.05; echo b; exec sleep 60");
        o.silenceTimeout = kDeadline;
        auto r = runner.run(o);
        EXPECT_EQ(r.end, End::TimedOut);
        EXPECT_EQ(r.output, "a\nb\n");
        // Both time limits report End::TimedOut; only the error text tells that silence was the
        // cause.
        EXPECT_NE(r.error.find("no output"), std::string::npos);
    }
    {
        // Output keeps coming: the run outlasts the silence limit and ends normally.
        ProcessRunner runner;
        // Four seconds of output, a line every tenth of a second, past a 3 s limit.
        auto o = shell("i=0; while [ $i -lt 40 ]; do echo $i; sleep 0.1; i=$((i+1)); done");
        // The 40 lines take about 4 seconds in all, more than the limit of 3, so the run passes
        // only if each line starts the silence count anew.
        o.silenceTimeout = kDeadline;
        auto r = runner.run(o);
        EXPECT_TRUE(r.ok()) << endName(r.end) << " " << r.error;
    }
}

TEST(ProcessRunner, ChildKilledBySignal)
{
    struct Case { const char* script; int signal; } cases[] = {
        {"echo before; kill -TERM $$", SIGTERM},
        {"kill -KILL $$", SIGKILL},
        {"kill -SEGV $$", SIGSEGV},
    };
    for (const auto& c : cases) {
        auto r = runShell(c.script);
        EXPECT_EQ(r.end, End::Signalled) << c.script;
        EXPECT_EQ(r.signal, c.signal) << c.script;
        EXPECT_FALSE(r.ok());
    }
    // What the child printed before the signal ended it is still delivered.
    EXPECT_EQ(runShell("echo before; kill -TERM $$").output, "before\n");
}

TEST(ProcessRunner, ChildStartsWithDefaultSignalHandling)
{
    // Even when we ignore SIGTERM, the child must not inherit that.
    struct sigaction ignore{}, old{};
    // An ignored signal stays ignored across exec, so the runner has to restore the default for
    // the child. Otherwise the shell would live through its own kill and print "survived".
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &old);
    auto r = runShell("kill -TERM $$; echo survived");
    ::sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(r.end, End::Signalled);
    EXPECT_EQ(r.output, "");
}

TEST(ProcessRunner, StopFromAnotherThread)
{
    ProcessRunner runner;
    OutputWatch watch;
    auto o = shell("echo ready; sleep 60");
    o.onOutput = watch.callback();
    auto pending = std::async(std::launch::async, [&] { return runner.run(o); });
    // The stop must meet a running child. A stop that comes before the run has no effect, and the
    // script would then sleep out its 60 seconds.
    ASSERT_TRUE(watch.waitFor("ready"));
    runner.stop();
    // The wait has a limit, whereas get() alone would block for as long as the run does.
    ASSERT_EQ(pending.wait_for(kHangGuard), std::future_status::ready);
    auto r = pending.get();
    EXPECT_EQ(r.end, End::Stopped);
    EXPECT_EQ(r.output, "ready\n");

    // The runner is usable again, and a stop while idle does not cancel the next run.
    runner.stop();
    auto again = runner.run(shell("echo again"));
    EXPECT_TRUE(again.ok()) << endName(again.end);
    EXPECT_EQ(again.output, "again\n");
}

TEST(ProcessRunner, SecondRunOnTheSameObjectIsRefused)
{
    ProcessRunner runner;
    OutputWatch watch;
    auto o = shell("echo ready; sleep 60");
    o.onOutput = watch.callback();
    auto pending = std::async(std::launch::async, [&] { return runner.run(o); });
    ASSERT_TRUE(watch.waitFor("ready"));
    // A busy runner refuses at once instead of queueing. The first run must not notice: it still
    // ends as Stopped below, by the call to stop.
    auto second = runner.run(shell("echo no"));
    EXPECT_EQ(second.end, End::FailedToStart);
    runner.stop();
    EXPECT_EQ(pending.get().end, End::Stopped);
}

TEST(ProcessRunner, ExceptionFromTheCallbackLeavesNoChildBehind)
{
    ProcessRunner runner;
    // exec keeps the process id, so the number printed by the shell is also that of the sleep
    // which must be gone afterwards.
    auto o = shell("echo $$; exec sleep 60");
    pid_t child = 0;
    o.onOutput = [&](std::string_view chunk) {
        child = std::stoi(std::string(chunk));
        throw std::runtime_error("enough");
    };
    // The exception has to come out of run itself, and only after the child has been dealt with.
    EXPECT_THROW(runner.run(o), std::runtime_error);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(child));
    EXPECT_TRUE(runner.run(shell("true")).ok());   // and the runner is free again
}

TEST(ProcessRunner, TerminalMode)
{
    ProcessRunner runner;
    auto o = shell("test -t 0 && test -t 1 && test -t 2 && echo tty; "
                   "exec 3</dev/tty && echo ctty; "       // it is the controlling terminal
                   "printf '[ 10%%]\\r[ 20%%]\\r\\n'");   // bytes pass unmangled
    o.pseudoTerminal = true;
    auto r = runner.run(o);
    EXPECT_TRUE(r.ok()) << r.error;
    // A terminal normally turns "\n" into "\r\n" on output. Here the lines from echo end in a
    // plain "\n", so that translation must be off.
    EXPECT_EQ(r.output, "tty\nctty\n[ 10%]\r[ 20%]\r\n");

    // The same script on a pipe sees no terminal.
    auto piped = runShell("test -t 1 && echo tty; exit 0");
    EXPECT_EQ(piped.output, "");
}

TEST(ProcessRunner, TerminalModeKeepsTheTailOfLargeOutputAndTheExitCode)
{
    ProcessRunner runner;
    auto o = shell("head -c 2000000 /dev/zero | tr '\\0' 'y'; echo end; exit 7");
    o.pseudoTerminal = true;
    auto r = runner.run(o);
    EXPECT_EQ(r.end, End::Exited);
    EXPECT_EQ(r.exitCode, 7);
    // That is 2000000 bytes plus the four of "end" and its line end. Reading must go on until the
    // terminal is drained, even if the child has already exited.
    ASSERT_EQ(r.output.size(), 2000004u);
    EXPECT_EQ(r.output.substr(2000000), "end\n");
}

TEST(ProcessRunner, TerminalModeTimeoutAndStop)
{
    {
        ProcessRunner runner;
        auto o = shell("echo waiting; sleep 60");
        o.pseudoTerminal = true;
        o.timeout = kDeadline;
        auto r = runner.run(o);
        EXPECT_EQ(r.end, End::TimedOut);
        // Being cut off by the deadline does not lose what was printed before it.
        EXPECT_EQ(r.output, "waiting\n");
    }
    {
        ProcessRunner runner;
        OutputWatch watch;
        auto o = shell("echo ready; sleep 60");
        o.pseudoTerminal = true;
        o.onOutput = watch.callback();
        auto pending = std::async(std::launch::async, [&] { return runner.run(o); });
        ASSERT_TRUE(watch.waitFor("ready"));
        runner.stop();
        EXPECT_EQ(pending.get().end, End::Stopped);
    }
}

TEST(ProcessRunner, ExitEndsTheRunEvenWhenADaemonKeepsTheOutputOpen)
{
    // A child that leaves a background process holding its stdout (as a tool that
    // starts a server does): the run ends when the child exits.
    for (bool terminal : {false, true}) {
        ProcessRunner runner;
        // The sleep inherits the output, so end of file does not come when the shell exits. Its
        // process id is printed so that the test can kill it afterwards.
        auto o = shell("sleep 60 & echo $!");
        o.pseudoTerminal = terminal;
        o.timeout = kHangGuard;
        auto r = runner.run(o);
        EXPECT_TRUE(r.ok()) << endName(r.end) << " terminal " << terminal;
        ASSERT_FALSE(r.output.empty());
        ::kill(std::stoi(r.output), SIGKILL);
    }
}

TEST(ProcessRunner, ChildrenInheritNoDescriptorOfOtherRuns)
{
    // While one run is in progress (its pipe open here), another run's child must hold
    // only its standard descriptors, in both modes; nor does it get a descriptor some
    // other code opened without close-on-exec.
    int stray[2];
    // Plain pipe() sets no close-on-exec flag, so these two descriptors would pass into a child
    // unless the runner closes them there.
    ASSERT_EQ(::pipe(stray), 0);
    for (bool terminal : {false, true}) {
        ProcessRunner longRunner;
        OutputWatch watch;
        auto longRun = shell("echo ready; sleep 60");
        longRun.pseudoTerminal = terminal;
        longRun.onOutput = watch.callback();
        auto pending = std::async(std::launch::async, [&] { return longRunner.run(longRun); });
        ASSERT_TRUE(watch.waitFor("ready"));

        // With the outer loop this gives four pairings of pipe and terminal for the long run and
        // the one beside it.
        for (bool innerTerminal : {false, true}) {
            ProcessRunner runner;
            auto o = shell("ls /proc/$$/fd");
            o.pseudoTerminal = innerTerminal;
            auto r = runner.run(o);
            ASSERT_TRUE(r.ok()) << r.error;
            std::istringstream lines(r.output);
            // ls writes one name per line to a pipe but may use columns on a terminal. Splitting
            // at white space and joining again makes both give "0 1 2 ".
            std::string fd, all;
            while (lines >> fd) all += fd + " ";
            EXPECT_EQ(all, "0 1 2 ") << "terminal " << terminal << "/" << innerTerminal;
        }

        // And a short run beside the long one sees its end at once.
        auto t0 = std::chrono::steady_clock::now();
        auto shortRun = runShell("echo quick");
        EXPECT_TRUE(shortRun.ok());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, kHangGuard);

        longRunner.stop();
        EXPECT_EQ(pending.get().end, End::Stopped);
    }
    ::close(stray[0]);
    ::close(stray[1]);
}

TEST(ProcessRunner, ConcurrentRunsEachSeeTheirOwnEnd)
{
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 4; ++t)
        workers.push_back(std::async(std::launch::async, [t] {
            int good = 0;
            for (int i = 0; i < 15; ++i) {
                ProcessRunner runner;
                // The tag differs in each of the 60 runs, such as "2-7" for worker 2 and round 7,
                // so output that strayed from another run would not match.
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                // Rounds 0, 5 and 10 keep the child alive a little longer, so that runs of
                // different length overlap. Odd rounds use a terminal, which makes round 5 both.
                auto o = shell(i % 5 == 0 ? "echo " + tag + "; sleep 0.2" : "echo " + tag);
                o.pseudoTerminal = (i % 2) == 1;
                o.timeout = kHangGuard;
                auto r = runner.run(o);
                if (r.ok() && r.output == tag + "\n") ++good;
            }
            return good;
        }));
    // get() waits for the worker and hands over its count, so the checks are made on the test's
    // own thread.
    for (auto& w : workers) EXPECT_EQ(w.get(), 15);
}

TEST(ProcessRunner, WorksWhenOurOwnStandardDescriptorsAreClosed)
{
    // A program started without stdin/stdout/stderr: the pipe gets descriptors 0..2.
    pid_t pid = ::fork();
    // The descriptors are closed in a forked copy, so the test program keeps its own. The copy
    // reports only through its exit status, and _exit skips the exit handlers and buffers it
    // shares with the parent.
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        ProcessRunner runner;
        // No input was given, so read meets end of input and fails, and "read-something" must not
        // show up in the output. Exit code 4 proves that the script ran to its end.
        auto r = runner.run(shell("echo out; echo err >&2; read x && echo read-something; exit 4"));
        ::_exit(r.end == End::Exited && r.exitCode == 4 && r.output == "out\nerr\n" ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Text handed on standard input reaches the child, ends with end of input, and never
// shows in its argument list.
TEST(ProcessRunner, StandardInputReachesTheChildAndEnds)
{
    struct Case {
        const char* name;
        std::string input;
        bool terminal;
    };
    const Case cases[] = {
        {"short line", "secret-word\n", false},
        {"no newline", "abc", false},
        {"empty", "", false},
        {"larger than a pipe", std::string(1 << 20, 'q'), false},
        {"terminal mode", "secret-word\n", true},
    };
    for (const auto& c : cases) {
        // cat returns only at end of input, so "<end>" shows that the input was closed. The last
        // command prints the shell's argument list with its zero bytes turned into blanks.
        ProcessOptions o = shell("cat; echo \"<end>\"; tr '\\0' ' ' < /proc/$$/cmdline");
        // The 1 MiB case needs writing and reading to take turns: cat stops reading once its own
        // output pipe is full, and a runner that first wrote everything would then wait forever.
        o.standardInput = c.input;
        o.pseudoTerminal = c.terminal;
        o.timeout = kHangGuard;
        ProcessRunner runner;
        const auto r = runner.run(o);
        ASSERT_EQ(r.end, End::Exited) << c.name << " " << r.error;
        EXPECT_EQ(r.exitCode, 0) << c.name;
        const std::string expected = c.input + "<end>\n";
        ASSERT_GE(r.output.size(), expected.size()) << c.name;
        // In terminal mode an echo would show the input twice, and the second copy would stand
        // where "<end>" is expected.
        EXPECT_EQ(r.output.substr(0, expected.size()), expected) << c.name;
        // Searching for an empty string succeeds at the starting position, so the empty case would
        // fail without this check.
        if (!c.input.empty()) {
            EXPECT_EQ(r.output.find(c.input, expected.size()), std::string::npos) << c.name;
        }
    }
}

TEST(ProcessRunner, ChildThatNeverReadsItsInputStillEnds)
{
    // More input than any buffer holds, to a child that closes its input at once.
    ProcessOptions o = shell("exec 0<&-; echo done");
    // These 8 MiB cannot all be delivered. Writing to a pipe without a reader raises SIGPIPE,
    // which by default ends the writer, so the runner must get past that and still report a normal
    // exit.
    o.standardInput = std::string(8 << 20, 'x');
    o.timeout = kHangGuard;
    ProcessRunner runner;
    const auto r = runner.run(o);
    ASSERT_EQ(r.end, End::Exited) << r.error;
    EXPECT_EQ(r.output, "done\n");
}
}  // namespace ProcessRunnerTest_cpp
