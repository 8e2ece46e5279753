#pragma once
// The current user's processes, read from /proc, and ending the ones that run a given
// executable file. Processes of other users are never listed nor signalled.

#include <string>
#include <vector>

namespace vqr::platform {

struct ProcessInfo {
    int pid;
    std::string name;   // the name it was started under (/proc/<pid>/comm, completed when
                        // the kernel cut it at 15 characters)
    std::string exe;    // the executable's path from /proc/<pid>/exe; empty when unreadable;
                        // ends in " (deleted)" when the file was removed or replaced since
};

// Every process of the current user (real user id) that is running, this one included.
// Zombies (ended, not yet reaped) are left out.
std::vector<ProcessInfo> listOwnProcesses();

// How many of the current user's processes run under `name` (case-sensitive; a trailing
// ".exe" on `name` is ignored). `lastPid`, when given, receives the pid of the last match
// (left alone when nothing matches).
int countProcessesNamed(const std::string& name, int* lastPid = nullptr);

// The current user's processes whose executable is the file at `exePath` (same device and
// inode), or was that path before the file was deleted or replaced. This process is
// never among them.
std::vector<ProcessInfo> processesRunningExe(const std::string& exePath);

// Ends the processes of processesRunningExe(exePath): SIGTERM in the first round, SIGKILL
// in each further round, waiting a little after each for them to go, up to `maxRounds`
// rounds (at least one). Returns how many of them ended.
int terminateProcessesByExe(const std::string& exePath, int maxRounds);

}  // namespace vqr::platform
