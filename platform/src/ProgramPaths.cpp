/*
 * Finds paths beside the executable and a folder that the program may write to. The folder choices
 * start from the caller's folder or the program's own and fall back to a per-user one under
 * XDG_DATA_HOME or HOME. There an empty string means no usable folder, so callers must test for
 * it.
 */
#include "platform/ProgramPaths.h"
#include "platform/PrivateFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vqr::platform {

std::string programFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}

// For example ".\tools\conv.exe" becomes "./tools/conv.exe", then "tools/conv.exe", then
// "tools/conv" under the program's folder.
std::string programRelativePath(const std::string& relative)
{
    std::string p = relative;
    for (auto& c : p)
        if (c == '\\') c = '/';
    if (p.rfind("./", 0) == 0)
        p.erase(0, 2);
    while (!p.empty() && p.front() == '/')
        p.erase(0, 1);
    const std::string exe = ".exe";
    if (p.size() > exe.size() && p.compare(p.size() - exe.size(), exe.size(), exe) == 0)
        p.erase(p.size() - exe.size());
    return programFolder() + "/" + p;
}

bool isWritableFolder(const std::string& folder)
{
    // Creating a file in a folder needs search permission as well as write permission.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string userDataFolderPath()
{
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home && home[0] == '/')
        base = std::string(home) + "/.local/share";
    else
        return {};   // never a shared folder such as /tmp
    return base + "/VQRManager";
}

std::string userDataFolder()
{
    std::string dir = userDataFolderPath();
    if (dir.empty() || !makePrivateFolder(dir)) return {};
    return dir;
}

std::string writableDataFolder()
{
    std::string folder = programFolder();
    return isWritableFolder(folder) ? folder : userDataFolder();   // empty: no private folder
}

std::string dataFolderFor(const std::string& own, bool make)
{
    std::string folder = own;
    // Stops at one character, so the root folder "/" is not trimmed to an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!folder.empty() && isWritableFolder(folder)) return folder;
    folder = programFolder();
    if (isWritableFolder(folder)) return folder;
    // Without `make` the path is only worked out, and nothing is created on disk.
    return make ? userDataFolder() : userDataFolderPath();
}

}  // namespace vqr::platform
