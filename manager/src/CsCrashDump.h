#pragma once
// The program's crash dump: on a fatal signal a report (signal, address, backtrace, memory
// map) is written to "AppDump_%04d%02d%02d-%02d%02d%02d.dmp" (local time of the crash) in
// the data folder, private to the user (0600, never through a planted link; a name in use
// gets a suffix), unless a debugger is attached; then the signal's default action ends the
// process (the faulting code is never resumed).
#include <QString>
#include <ctime>

// The dump file name for a local time.
QString CrashDumpFileName(const std::tm& localTime);

// The report's path pattern in a folder (a '%' of the folder itself is kept as it is).
QString CrashDumpPattern(const QString& strFolder);

// Installs the handler (the unhandled-exception filter of the program), writing into the
// folder; false when the folder is empty or the handler cannot be installed.
bool InstallAppCrashFilter(const QString& strFolder);
