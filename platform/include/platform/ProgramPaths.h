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
// ~/.local/share/VQRManager), created when missing.
std::string userDataFolder();

// The program folder when writable, otherwise the user's data folder.
std::string writableDataFolder();

}  // namespace vqr::platform
