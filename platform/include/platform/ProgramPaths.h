#pragma once
#include <string>

namespace vqr::platform {

// The folder that holds the running program (from /proc/self/exe), without a trailing '/'.
std::string programFolder();

// Resolves a program-relative path of the Windows build ("./run_log/x.log", "VQR\\adb.exe")
// against the program folder: '\\' becomes '/', a leading "./" or "/" is dropped, and an
// ".exe" ending is removed.
std::string programRelativePath(const std::string& relative);

// Whether the folder can be written by this process.
bool isWritableFolder(const std::string& folder);

// The user's data folder for this suite ($XDG_DATA_HOME/VQRManager or
// $HOME/.local/share/VQRManager), private to the user (made 0700 and checked to be the
// user's own, see PrivateFiles.h). Empty when neither variable names an absolute folder
// or the folder cannot be made private: there is no shared fallback.
std::string userDataFolder();

// The program folder when writable, otherwise the user's data folder (empty as above).
std::string writableDataFolder();

// The user's data folder's path as userDataFolder() gives it, without making the folder.
std::string userDataFolderPath();

// Where a part of the suite whose own folder is `own` (a library's) writes its files: `own`
// when writable, else the program folder when writable, else the user's data folder. That
// one is made (as userDataFolder() makes it) only with `make`, by a caller that writes there
// now: a folder nobody writes into is never made. No trailing '/'; empty when there is none.
std::string dataFolderFor(const std::string& own, bool make);

}  // namespace vqr::platform
