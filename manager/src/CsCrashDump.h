#pragma once
// The program's crash dump: on a fatal signal a report (signal, address, backtrace, memory
// map) is written to "AppDump_%04d%02d%02d-%02d%02d%02d.dmp" (local time of the crash) in
// the current directory, unless a debugger is attached; then the signal's default action
// ends the process (the faulting code is never resumed).
#include <QString>
#include <ctime>

// The dump file name for a local time.
QString CrashDumpFileName(const std::tm& localTime);

// Installs the handler (the unhandled-exception filter of the program).
void InstallAppCrashFilter();
