// vqr-adbsim: an "adb" that serves simulated recorders from folders, for tests and for
// running the suite with no recorder attached. See standins/README.md for the layout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimRecorder.h"
#include "SimShell.h"

using namespace adbsim;

namespace {

// Found through the process's own link, so the files beside the program are located whatever the
// working directory. If the link cannot be read, the current folder stands in.
fs::path SelfFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : exe.parent_path();
}

// A variable that is set but empty counts as unset, so the sim folder beside the program is used
// then too.
fs::path Root()
{
    if (const char* r = std::getenv("VQR_SIM_ROOT"); r && *r) return r;
    return SelfFolder() / "sim";
}

// The backslash is escaped as well, otherwise Unescape could not tell a real tab from the two
// characters backslash and t.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Inverse of Escape. A backslash before any other character yields that character, which is how a
// doubled one becomes single; a lone backslash at the very end is kept.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// One line per invocation, the arguments separated by tabs (escaped), one write.
void LogArgv(const fs::path& root, int argc, char** argv)
{
    std::error_code ec;
    fs::create_directories(root, ec);
    std::string line;
    // The program name in argv[0] is left out; the tab goes in front of each argument but the
    // first, so a run without arguments logs an empty line.
    for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + Escape(argv[i]);
    line += "\n";
    // With O_APPEND and a single write, simulators running at the same time add whole lines
    // instead of overwriting each other's. If the file cannot be opened, the command goes on
    // unlogged.
    const int fd = ::open((root / "argv.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

// For remarks that must not appear in the answer, since callers parse what is printed as adb's own
// output.
void Note(const fs::path& root, const std::string& text)
{
    std::ofstream out(root / "adbsim.log", std::ios::app);
    out << text << "\n";
}

// Writes straight to descriptor 1 and loops because a pipe may take only part of the text. main
// ignores SIGPIPE, so a reader that has gone away shows up here as a failed write and ends the
// loop instead of killing the process.
void Print(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
}

std::string ReadStandardInput()
{
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        // Checked after appending, so the text can pass 1 MiB by at most one buffer of 4096 bytes.
        if (text.size() > (1u << 20)) break;   // a shell session here is a few lines
    }
    return text;
}

// Messages go to standard output like every other answer. The code is handed back so that a caller
// can print and leave in one return statement.
int Fail(const std::string& message, int code = 1)
{
    Print(message);
    return code;
}

// Scripted behaviour: <root>/script.txt, one rule a line, tab-separated key=value fields:
//   match=<text>  the rule applies when the arguments (joined by blanks) contain it
//   delay_ms=N    wait before answering
//   hang=1        never answer (until killed)
//   error=<text>  print "error: <text>" and fail (exit 1) without acting
//   output=<text> print this instead of acting (\n, \r, \t, \\ escapes)
//   exit=N        exit status (with output=, or after acting)
//   huge=N        print N bytes of filler before the answer
//   times=N       apply the rule N times only
//   wait_absent=1 wait until the addressed recorder is unplugged (its state reads "absent"),
//                 then act: a command caught by the unplugging, however long the test takes
struct Rule {
    // The has... flags tell a field that was left out from one given as empty or 0: exit=0 must
    // still override a failing status, and an empty output= must still keep the command from
    // acting.
    bool hit = false;
    int delayMs = 0;
    bool hang = false;
    bool waitAbsent = false;
    bool hasError = false, hasOutput = false, hasExit = false;
    std::string error, output;
    int exitCode = 0;
    long long huge = 0;
};

// The first line that matches and has uses left decides; later lines are not looked at. With
// times=1 on one rule and a second rule below with the same match, the first call gets the upper
// rule and the following calls get the lower one.
Rule FindRule(const fs::path& root, const std::string& joined)
{
    Rule rule;
    std::ifstream in(root / "script.txt");
    std::string line;
    int index = 0;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, because the number names the counter file of a
        // times= rule. Inserting a line above such a rule therefore gives it a different counter.
        ++index;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::map<std::string, std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) {
            const size_t eq = field.find('=');
            // Fields are split at real tabs before unescaping, so a \t inside a value survives.
            // Only the first equals sign separates key and value, so the value may contain more of
            // them.
            if (eq != std::string::npos) f[field.substr(0, eq)] = Unescape(field.substr(eq + 1));
        }
        if (!f.count("match") || joined.find(f["match"]) == std::string::npos) continue;
        if (f.count("times")) {
            // Each adb call is a new process, so the uses are counted on disk. With times=2 the
            // calls find 0 and then 1 and apply the rule; the third finds 2 and moves on to the
            // next line.
            const fs::path counter = root / "run" / ("script-count-" + std::to_string(index));
            const int used = std::atoi(ReadText(counter).c_str());
            if (used >= std::atoi(f["times"].c_str())) continue;
            WriteText(counter, std::to_string(used + 1));
        }
        rule.hit = true;
        if (f.count("delay_ms")) rule.delayMs = std::atoi(f["delay_ms"].c_str());
        if (f.count("hang")) rule.hang = f["hang"] == "1";
        if (f.count("wait_absent")) rule.waitAbsent = f["wait_absent"] == "1";
        if (f.count("error")) { rule.hasError = true; rule.error = f["error"]; }
        if (f.count("output")) { rule.hasOutput = true; rule.output = f["output"]; }
        if (f.count("exit")) { rule.hasExit = true; rule.exitCode = std::atoi(f["exit"].c_str()); }
        if (f.count("huge")) rule.huge = std::atoll(f["huge"].c_str());
        break;
    }
    return rule;
}

// Every folder under recorders is a recorder, named by its serial. Folder iteration has no fixed
// order, so the list is sorted to keep answers repeatable; if the folder is missing the list is
// empty.
std::vector<std::string> RecorderSerials(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "recorders", ec))
        if (e.is_directory(ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// These two states hide a recorder from adb altogether. Others, such as offline, stay visible in
// the devices list, and main refuses them later with their own message.
bool Listed(const SimRecorder& r)
{
    const std::string s = r.State();
    return s != "absent" && s != "mtp-only";
}

// Progress marks, printed only to a terminal (as adb does).
void Progress(const std::string& what)
{
    // Output captured through a pipe or file must stay free of these marks, since each one ends in
    // a carriage return and would garble the text.
    if (!::isatty(1)) return;
    for (int p : {0, 50, 100}) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "[%3d%%] %s\r", p, what.c_str());
        Print(buf);
    }
    Print("\n");
}

// ---- forwards ----

fs::path RunFolder(const fs::path& root) { return root / "run"; }

// Checked before signalling a pid taken from a file: the service may have ended and its number may
// now belong to an unrelated process. A link that cannot be read counts as not ours.
bool IsOurService(int pid)
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe.filename() == "vqr-recordersvc";
}

// Whether the process is still this simulator: a forward's service process writes its pid
// file before it executes the service.
bool IsStartingService(int pid)
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // The emptiness test matters when both links are unreadable: two empty paths would compare
    // equal.
    return !exe.empty() && exe == self;
}

// Stops the service behind a local port, if there is one, and forgets the forward. It is also used
// for ports that have only a serial file, where just the removal has an effect.
void EndForward(const fs::path& root, int port)
{
    const fs::path pidFile = RunFolder(root) / ("forward-" + std::to_string(port) + ".pid");
    // A missing or unreadable number becomes 0. The pid > 0 tests below depend on that, because
    // kill with 0 or a negative number addresses whole process groups.
    const int pid = std::atoi(ReadText(pidFile).c_str());
    // A service caught between writing its pid file and starting: let it start, then end it.
    for (int i = 0; pid > 0 && i < 200 && ::kill(pid, 0) == 0 && IsStartingService(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked again after the wait above, which lasts at most about a second (200 times 5 ms): only
    // a process that is running the service by now gets a signal.
    if (pid > 0 && IsOurService(pid)) {
        ::kill(pid, SIGTERM);
        // The service has about one second (100 times 10 ms) to end by itself before it is killed.
        // Waiting for the end matters to Forward, which tests right afterwards whether the port is
        // free.
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0 && IsOurService(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::kill(pid, 0) == 0 && IsOurService(pid)) {
            ::kill(pid, SIGKILL);
            for (int i = 0; i < 100 && ::kill(pid, 0) == 0 && IsOurService(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::error_code ec;
    fs::remove(pidFile, ec);
    // The serial file is what makes a forward exist for ForwardPorts, so with it gone the port is
    // no longer listed.
    fs::remove(RunFolder(root) / ("forward-" + std::to_string(port) + ".serial"), ec);
}

std::vector<int> ForwardPorts(const fs::path& root)
{
    std::vector<int> ports;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RunFolder(root), ec)) {
        const std::string n = e.path().filename().string();
        // The prefix has 8 characters and the suffix 7, so a name longer than 15 has something
        // between them. For "forward-8080.serial", atoi starts at offset 8 and stops at the dot,
        // giving 8080; the .pid files are passed over.
        if (n.rfind("forward-", 0) == 0 && n.size() > 15 && n.compare(n.size() - 7, 7, ".serial") == 0)
            ports.push_back(std::atoi(n.c_str() + 8));
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// Tries the bind that the service will need and lets go of the port at once.
bool PortFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without address reuse, connections lingering from a service that has just ended could make
    // the port look taken. A socket still listening there makes the bind fail all the same.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Makes a real connection and closes it, so a service that is already up sees a short, empty
// visit.
bool Connectable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Returns -1 for anything but tcp: and a whole number from 1 to 65535. "tcp:8080" gives 8080;
// "tcp:80x" fails because parsing stops at the x, and "tcp:" fails because it reads as 0.
int ParseTcp(const std::string& arg)
{
    if (arg.rfind("tcp:", 0) != 0) return -1;
    char* end = nullptr;
    const long v = std::strtol(arg.c_str() + 4, &end, 10);
    if (!end || *end || v < 1 || v > 65535) return -1;
    return int(v);
}

int Forward(const fs::path& root, const SimRecorder& rec, int local, int remote)
{
    std::error_code ec;
    fs::create_directories(RunFolder(root), ec);
    const fs::path serialFile = RunFolder(root) / ("forward-" + std::to_string(local) + ".serial");
    const fs::path pidFile = RunFolder(root) / ("forward-" + std::to_string(local) + ".pid");
    bool found = false;
    std::string owner;
    // Extraction stops at the first blank, so only the serial is taken and the remote port stays
    // unread.
    std::istringstream(ReadText(serialFile, &found)) >> owner;   // "<serial> <remote port>"
    if (found) {
        const int pid = std::atoi(ReadText(pidFile).c_str());
        const bool alive = pid > 0 && ::kill(pid, 0) == 0 && IsOurService(pid);
        // A repeated forward succeeds without a restart when the same recorder holds the port and
        // its service is alive, or when no pid file exists because none was started. In other
        // cases the old forward is ended first, which also frees the port for the test below.
        if (owner == rec.Serial() && (alive || !fs::exists(pidFile))) return 0;   // already in place
        EndForward(root, local);
    }
    const char* wanted = std::getenv("VQR_SIM_SERVICE");
    // Only the exact value 0 turns the service off; unset or anything else leaves it on.
    const bool startService = !(wanted && std::string(wanted) == "0");
    if (startService && !PortFree(local)) return Fail("error: cannot bind listener: Address already in use\n");
    // Written before the service is attempted, so the forward is listed and can be removed even
    // when no service runs behind it.
    WriteText(serialFile, rec.Serial() + " " + std::to_string(remote) + "\n");
    if (!startService) {
        Note(root, "forward tcp:" + std::to_string(local) + " for " + rec.Serial() + ": no service started (VQR_SIM_SERVICE=0)");
        return 0;
    }

    const fs::path service = SelfFolder() / "vqr-recordersvc";
    if (::access(service.c_str(), X_OK) != 0) {
        Note(root, "forward tcp:" + std::to_string(local) + " for " + rec.Serial() +
                       ": no service started (vqr-recordersvc not found beside adb)");
        return 0;
    }
    const std::string listen = "127.0.0.1:" + std::to_string(local);
    const std::string folder = rec.Folder().string();
    int sync[2];
    // Nothing is ever written to this pipe. Its write end closes on exec or exit, and that closing
    // is the signal the parent waits for, so the close-on-exec flag is essential.
    if (::pipe2(sync, O_CLOEXEC) != 0) return Fail("error: cannot start the service\n");
    // Forked twice: the middle process opens a new session and exits at once, so the service is
    // adopted by the system, outlives this command and is detached from its terminal.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Exec keeps the process id, so the number written here is the service's own. Writing
            // it before exec means the file is in place by the time the parent sees the pipe
            // close.
            WriteText(pidFile, std::to_string(::getpid()) + "\n");
            // If the service kept the inherited output, a caller reading adb's output to its end
            // would wait for as long as the service lives.
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl(service.c_str(), "vqr-recordersvc", "--listen", listen.c_str(), "--recorder", folder.c_str(),
                    "--path-prefix", "/storage/emulated/0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(sync[1]);
    // The parent has just closed its own write end; while it held one, this read could never reach
    // the end.
    char b;
    while (::read(sync[0], &b, 1) > 0) {}   // ends when the service has started (or failed to)
    ::close(sync[0]);
    int st = 0;
    ::waitpid(child, &st, 0);
    // A started program is not yet a listening one, so the port is polled for about two seconds
    // (200 times 10 ms). The forward stays recorded whether or not it answers in that time.
    for (int i = 0; i < 200 && !Connectable(local); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

// ---- files between host and recorder ----

bool CopyTree(const fs::path& from, const fs::path& to, uintmax_t& bytes)
{
    std::error_code ec;
    // The contents of a folder go directly into the target, without a level for the folder's own
    // name. The byte count is only added to, so callers start it at 0.
    if (fs::is_directory(from, ec)) {
        fs::create_directories(to, ec);
        for (const auto& e : fs::recursive_directory_iterator(from, ec)) {
            // The path below the source is rebuilt below the target: with from=/a and to=/t,
            // /a/b/c.txt is copied to /t/b/c.txt.
            const fs::path target = to / fs::relative(e.path(), from, ec);
            if (e.is_directory(ec)) fs::create_directories(target, ec);
            else {
                fs::create_directories(target.parent_path(), ec);
                fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing, ec);
                // The first file that fails ends the copy; those already copied stay where they
                // are.
                if (ec) return false;
                bytes += e.file_size(ec);
            }
        }
        return true;
    }
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    bytes += fs::file_size(to, ec);
    return true;
}

int CreateRecorder(const fs::path& root, const std::vector<std::string>& args)
{
    if (args.empty()) return Fail("usage: adb sim create SERIAL [--model M] [--password P] [--state S]\n", 2);
    const std::string serial = args[0];
    // The serial becomes a folder name, so a slash or a leading dot is refused; either could lead
    // out of the recorders folder or name a hidden one.
    if (serial.empty() || serial.find('/') != std::string::npos || serial[0] == '.')
        return Fail("adb sim: bad serial\n", 2);
    SimRecorder rec(root / "recorders" / serial, serial);
    std::error_code ec;
    fs::create_directories(rec.Folder() / "storage" / "Record", ec);
    fs::create_directories(rec.Folder() / "fs" / "cache", ec);
    // Options are read in pairs. A last option without a value is not reached, and a pair with an
    // unknown name is passed over.
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--model") rec.SetProp("ro.product.model", args[i + 1]);
        else if (args[i] == "--password") WriteText(rec.Folder() / "password", args[i + 1] + "\n");
        else if (args[i] == "--state") WriteText(rec.Folder() / "state", args[i + 1] + "\n");
    }
    // Defaults fill only what is missing, so creating the same serial again keeps an existing
    // password and identity unless an option has just replaced the password.
    if (!fs::exists(rec.Folder() / "password")) WriteText(rec.Folder() / "password", "888888\n");
    if (!fs::exists(rec.Folder() / "identity"))
        WriteText(rec.Folder() / "identity",
                  "serialno:" + serial + "\npoliceno:000001\nusername:Officer\nunitno:0001\nunitname:Unit\n");
    Print(rec.Folder().string() + "\n");
    return 0;
}

}  // namespace

// Logs the call, reads the global options, applies a scripted rule, then runs the command.
// Commands that concern the server or all recorders come first; the rest share one block that
// settles on a single usable recorder before acting.
int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path root = Root();
    // Done before anything can fail, hang or be scripted, so that tests find every call in the
    // log.
    LogArgv(root, argc, argv);

    std::vector<std::string> args(argv + 1, argv + argc);
    std::string serial;
    // Only a default: a -s option read below replaces it.
    if (const char* s = std::getenv("ANDROID_SERIAL"); s && *s) serial = s;
    size_t i = 0;
    while (i < args.size()) {
        if (args[i] == "-s" && i + 1 < args.size()) {
            serial = args[i + 1];
            i += 2;
        } else if ((args[i] == "-P" || args[i] == "-H" || args[i] == "-L") && i + 1 < args.size()) {
            // These options have no effect here, but their values must be skipped too, or the
            // value would be taken for the command.
            i += 2;
        } else if (args[i] == "-d" || args[i] == "-e" || args[i] == "-a") {
            ++i;
        } else {
            // The first word that is not a global option is the command; options after it belong
            // to that command.
            break;
        }
    }
    if (i >= args.size()) return Fail("adb: no command given\n");
    const std::string cmd = args[i];
    const std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());

    std::string joined;
    // Global options are included, so a rule can be aimed at one recorder by matching "-s" and its
    // serial, provided the caller passes it that way rather than through the environment.
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    const Rule rule = FindRule(root, joined);
    if (rule.hit) {
        if (rule.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delayMs));
        if (rule.hang)
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
        // Needs a serial from -s or the environment; without one the rule does not wait. Comparing
        // just the start of the file lets a line end follow the word.
        if (rule.waitAbsent && !serial.empty() && serial.find('/') == std::string::npos)
            while (ReadText(root / "recorders" / serial / "state").rfind("absent", 0) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (rule.huge > 0) {
            const std::string chunk(65536, 'x');
            // Sent in pieces so a large count needs little memory: huge=100000 prints 65536 bytes
            // and then 34464.
            for (long long left = rule.huge; left > 0; left -= (long long)chunk.size())
                Print(chunk.substr(0, size_t(std::min<long long>(left, (long long)chunk.size()))));
        }
        // Comes before output=, so a rule with both fails with status 1, and its exit= is not
        // used.
        if (rule.hasError) return Fail("error: " + rule.error + "\n");
        if (rule.hasOutput) {
            Print(rule.output);
            return rule.hasExit ? rule.exitCode : 0;
        }
    }

    int status = 0;
    if (cmd == "version") {
        Print("Android Debug Bridge version 1.0.41\nVersion 34.0.0-simulated\n");
    } else if (cmd == "start-server") {
    } else if (cmd == "kill-server") {
        // The services are separate processes that outlive the command that started them, so they
        // have to be ended one by one.
        for (int port : ForwardPorts(root)) EndForward(root, port);
    } else if (cmd == "devices") {
        std::string out = "List of devices attached\n";
        for (const auto& s : RecorderSerials(root)) {
            SimRecorder rec(root / "recorders" / s, s);
            if (Listed(rec)) out += s + "\t" + rec.State() + "\n";
        }
        Print(out + "\n");
    } else if (cmd == "sim" && !rest.empty() && rest[0] == "create") {
        status = CreateRecorder(root, std::vector<std::string>(rest.begin() + 1, rest.end()));
    } else if (cmd == "forward" && !rest.empty() && rest[0] == "--remove-all") {
        for (int port : ForwardPorts(root)) EndForward(root, port);
    } else if (cmd == "forward" && rest.size() == 2 && rest[0] == "--remove") {
        const int port = ParseTcp(rest[1]);
        if (port < 0) return Fail("error: malformed forward arguments\n");
        EndForward(root, port);
    } else if (cmd == "forward" && !rest.empty() && rest[0] == "--list") {
        for (int port : ForwardPorts(root)) {
            std::istringstream in(ReadText(RunFolder(root) / ("forward-" + std::to_string(port) + ".serial")));
            std::string s, remote;
            in >> s >> remote;
            Print(s + " tcp:" + std::to_string(port) + " tcp:" + remote + "\n");
        }
    } else {
        // Commands that need one recorder.
        std::vector<std::string> listed;
        for (const auto& s : RecorderSerials(root)) {
            SimRecorder rec(root / "recorders" / s, s);
            // Only recorders ready for use count towards the choice, so one ready recorder beside
            // an offline one is picked without -s.
            if (Listed(rec) && rec.State() == "device") listed.push_back(s);
        }
        if (serial.empty()) {
            if (listed.empty()) return Fail("error: no devices/emulators found\n");
            if (listed.size() > 1) return Fail("error: more than one device/emulator\n");
            serial = listed[0];
        }
        SimRecorder rec(root / "recorders" / serial, serial);
        if (serial.find('/') != std::string::npos || !rec.Exists() || !Listed(rec))
            return Fail("error: device '" + serial + "' not found\n");
        if (rec.State() == "offline") return Fail("error: device offline\n");
        if (rec.State() != "device") return Fail("error: device unauthorized.\n");

        if (cmd == "get-state") {
            Print("device\n");
        } else if (cmd == "get-serialno") {
            Print(serial + "\n");
        } else if (cmd == "wait-for-device") {
        } else if (cmd == "shell") {
            std::string line;
            // Joined by blanks with no quoting, as adb does, so the recorder's shell splits the
            // text afresh: an argument "a b" after ls arrives as two names.
            for (size_t k = 0; k < rest.size(); ++k) line += (k ? " " : "") + rest[k];
            // No command: the command lines come on standard input, as with adb's shell
            // when its input is not a terminal (how secrets stay out of argument lists).
            if (rest.empty()) line = ReadStandardInput();
            const ShellResult r = RunShell(rec, line);
            std::string out;
            // RunShell ends lines in a plain newline; each is replaced here by the line end this
            // recorder uses.
            const std::string end = rec.LineEnd();
            for (char c : r.output) {
                if (c == '\n') out += end;
                else out.push_back(c);
            }
            Print(out);
            status = r.status;
        } else if (cmd == "forward") {
            if (rest.size() != 2) return Fail("error: malformed forward arguments\n");
            const int local = ParseTcp(rest[0]), remote = ParseTcp(rest[1]);
            if (local < 0 || remote < 0) return Fail("error: cannot parse forward ports\n");
            status = Forward(root, rec, local, remote);
        } else if (cmd == "install") {
            std::string apk;
            // The last word without a leading dash is taken as the package, so flags such as -r
            // are ignored.
            for (const auto& a : rest)
                if (a.empty() || a[0] != '-') apk = a;
            std::error_code ec;
            if (apk.empty()) return Fail("adb: install requires an apk argument\n");
            if (!fs::is_regular_file(apk, ec))
                return Fail("adb: failed to stat " + apk + ": No such file or directory\n");
            // An apk is a zip archive, and those begin with the letters PK; nothing further of the
            // content is checked.
            const std::string head = ReadText(apk).substr(0, 2);
            Print("Performing Streamed Install\n");
            Progress(apk);
            if (head != "PK")
                return Fail("adb: failed to install " + apk +
                            ": Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse " + apk + "]\n");
            fs::create_directories(rec.Folder() / "apks", ec);
            fs::copy_file(apk, rec.Folder() / "apks" / fs::path(apk).filename(), fs::copy_options::overwrite_existing, ec);
            rec.Event("install " + fs::path(apk).filename().string());
            Print("Success\n");
        } else if (cmd == "push" && rest.size() >= 2) {
            // The paths are the last two words, so options in front of them are passed over.
            const std::string local = rest[rest.size() - 2], remote = rest.back();
            std::error_code ec;
            if (!fs::exists(local, ec)) return Fail("adb: error: cannot stat '" + local + "': No such file or directory\n");
            // An empty result means the recorder offers no place for that path, which is reported
            // as a refused permission.
            const fs::path target = rec.Map(remote);
            if (target.empty()) return Fail("adb: error: failed to copy '" + local + "' to '" + remote + "': Permission denied\n");
            uintmax_t bytes = 0;
            Progress(remote);
            if (!CopyTree(local, target, bytes))
                return Fail("adb: error: failed to copy '" + local + "' to '" + remote + "'\n");
            // Only the byte count is measured; the file count, speed and time are fixed text, also
            // for a folder.
            Print(local + ": 1 file pushed, 0 skipped. 10.0 MB/s (" + std::to_string(bytes) + " bytes in 0.001s)\n");
        } else if (cmd == "pull" && !rest.empty()) {
            const std::string remote = rest[0];
            const std::string local = rest.size() > 1 ? rest[1] : fs::path(remote).filename().string();
            const fs::path source = rec.Map(remote);
            std::error_code ec;
            if (source.empty() || !fs::exists(source, ec))
                return Fail("adb: error: failed to stat remote object '" + remote + "': No such file or directory\n");
            fs::path target = local;
            // A file pulled to an existing folder goes inside it under its own name. A folder is
            // left alone here, so CopyTree merges its contents into the target.
            if (fs::is_directory(target, ec) && !fs::is_directory(source, ec)) target /= source.filename();
            uintmax_t bytes = 0;
            Progress(remote);
            if (!CopyTree(source, target, bytes)) return Fail("adb: error: failed to pull '" + remote + "'\n");
            Print(remote + ": 1 file pulled, 0 skipped. 10.0 MB/s (" + std::to_string(bytes) + " bytes in 0.001s)\n");
        } else if (cmd == "reboot") {
            rec.Event("reboot " + (rest.empty() ? std::string() : rest[0]));
        } else {
            return Fail("adb: unknown command " + cmd + "\n");
        }
    }
    // Reached after the command has acted, so exit= changes the reported status but not what was
    // done. Commands that left through Fail keep their own status.
    if (rule.hit && rule.hasExit) return rule.exitCode;
    return status;
}
