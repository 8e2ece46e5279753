#pragma once
// A crash report written when the program dies of a fatal signal.
//
// Once installed, SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT run a handler (on an
// alternate stack, so a stack overflow is reported too) that writes a text report: the
// signal, its code and faulting address, the instruction pointer, the time, the program,
// a backtrace and a copy of /proc/self/maps. Then it restores the default action and
// raises the signal again, so the process ends as it would have without the handler (the
// faulting code is never resumed, and the exit status names the signal).
//
// Nothing is written while a debugger is attached (TracerPid in /proc/self/status): the
// debugger gets the signal as usual.
//
// The handler only does what is safe in a signal handler: the file name is prepared when
// the report is installed, the crash time is formatted with integer arithmetic, the
// report is written with write(2), and the backtrace machinery is loaded at install.
// When two threads crash at once, the first writes the report and the other waits.
//
// The report is a new file of mode 0600, opened so that it never follows a link planted at
// its name and never overwrites a file there: a name in use gets "_1", "_2", ... before its
// extension.

#include <ctime>
#include <functional>
#include <string>

namespace vqr::platform {

// Installs the handlers. `fileName` is the report's path (a relative one is taken from the
// current directory at the time of the crash, as the Windows build did). It may hold up to
// six integer conversions ("%d", "%02d", "%04d", ...), filled in order with the local
// year, month, day, hour, minute and second of the crash; "%%" is a '%'. For example
// "AppDump_%04d%02d%02d-%02d%02d%02d.dmp". The local time is the crash's UTC time plus
// the UTC offset in force at install. False (and nothing installed) for an empty name,
// other conversions, more than six of them, or a name longer than 4000 bytes.
// Installing again replaces the name.
bool installCrashReport(const std::string& fileName);

// As above, with the name made now by `fileNameMaker` and used as it is (no conversions).
bool installCrashReport(std::function<std::string()> fileNameMaker);

// Puts back the signal actions that were there before installCrashReport.
void uninstallCrashReport();

// Gives the calling thread an alternate signal stack of its own, so that a stack overflow
// on it is reported too (the thread that installs gets one already; other threads still
// get their reports without it, except for a stack overflow). The stack is released when
// the thread ends.
bool prepareCrashReportThread();

// The file name the handler would make from `pattern` for the moment `utcSeconds`
// at `utcOffsetSeconds` from UTC; empty when the pattern is refused. The handler uses
// the same code.
std::string formatCrashFileName(const std::string& pattern, std::time_t utcSeconds, long utcOffsetSeconds);

}  // namespace vqr::platform
