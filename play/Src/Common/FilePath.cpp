/*
 * Sorts paths by their text alone, without touching the disk, and creates the parent folders of a
 * file.
 */
#include "Common/FilePath.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace klplay {

int GetPathType(const char* path)
{
    if (path == nullptr) {
        return kPathUnknown;
    }
    if (std::strstr(path, "efs://") != nullptr) {
        return kPathEFS;
    }
    static const char kDisk[] = "/mnt/ide";
    if (std::strncmp(path, kDisk, sizeof kDisk - 1) == 0) {
        const char* p = path + sizeof kDisk - 1;
        // "/mnt/idea1/x" passes as a recorder disk, while "/mnt/idea/x" has no digits and falls
        // through to local.
        if (std::islower(static_cast<unsigned char>(*p))) {
            ++p;
            const char* digits = p;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                ++p;
            }
            if (p > digits && *p == '/') {
                return kPathRecorderDisk;
            }
        }
    }
    return kPathLocal;
}

bool IsUNCPath(const char* path)
{
    return path != nullptr && path[0] == '\\' && path[1] == '\\';
}

int CreateFileDirectory(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        return 0;
    }
    if (IsUNCPath(path)) {
        return 1;
    }
    std::string walk(path, strnlen(path, 1023));
    // Starting at 1 skips a leading slash, which would give an empty prefix. "/a/b/c.avi" makes
    // "/a", then "/a/b"; the last part has no separator after it and is left alone.
    for (size_t i = 1; i < walk.size(); ++i) {
        const char c = walk[i];
        if (c != '/' && c != '\\') {
            continue;
        }
        // Changed in place, so later prefixes carry forward slashes too.
        walk[i] = '/';
        const std::string prefix = walk.substr(0, i);
        struct stat st;
        if (stat(prefix.c_str(), &st) != 0) {
            mkdir(prefix.c_str(), 0777);
        }
    }
    return 1;
}

} // namespace klplay
