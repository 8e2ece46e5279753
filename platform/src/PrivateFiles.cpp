/*
 * Makes folders and files that belong to the current user and are closed to others, and replaces
 * files as a whole. Both make functions open the path first and then test owner and mode on the
 * descriptor, so what is tested is what was opened even if the path changes meanwhile. Failures
 * pass through fail(), which fills the optional text.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vqr::platform {

namespace {

bool fail(std::string* error, const std::string& text)
{
    // The caller may pass null when it needs no text. The result is always false, so a failing
    // branch can return it directly.
    if (error) *error = text;
    return false;
}

std::string errnoText(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

}  // namespace

bool makePrivateFolder(const std::string& path, std::string* error)
{
    if (path.empty()) return fail(error, "no folder given");
    // Missing parents first, each made private (a parent that exists is left as it is).
    std::string prefix;
    size_t at = 0;
    // Starting after the first character skips the root's '/': "/a/b/c" makes "/a", then "/a/b",
    // and the last part follows below.
    while ((at = path.find('/', at + 1)) != std::string::npos) {
        prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(error, errnoText(prefix, errno));
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, errnoText(path, errno));
    // O_NOFOLLOW refuses a link as the last part of the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Copied before building the text, which could change errno.
        const int err = errno;
        return fail(error, err == ELOOP || err == ENOTDIR ? path + ": not a folder (a link or a file)"
                                                          : errnoText(path, err));
    }
    // 077 covers the bits of group and others: a folder with 0755 is reset to 0700, while one with
    // 0500 is left alone.
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        fail(error, errnoText(path, errno));
    } else if (st.st_uid != ::geteuid()) {
        ok = fail(error, path + ": belongs to another user");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ok = fail(error, errnoText(path, errno));
    }
    ::close(fd);
    return ok;
}

bool makePrivateFile(const std::string& path, std::string* error)
{
    // Without O_TRUNC, existing content is kept. O_NONBLOCK keeps the open from waiting on a pipe
    // that has no reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        return fail(error, err == ELOOP ? path + ": is a link" : errnoText(path, err));
    }
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        fail(error, errnoText(path, errno));
    } else if (!S_ISREG(st.st_mode)) {
        ok = fail(error, path + ": not a regular file");
    } else if (st.st_uid != ::geteuid()) {
        ok = fail(error, path + ": belongs to another user");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        ok = fail(error, errnoText(path, errno));
    }
    ::close(fd);
    return ok;
}

bool writePrivateFile(const std::string& path, std::string_view data, std::string* error)
{
    const size_t slash = path.rfind('/');
    // The temporary file goes beside the target, because rename() works only within one file
    // system. For "/x" the folder is empty and the name becomes "/.x." plus the random part.
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return fail(error, path + ": no file name");
    std::string temp = folder + "/." + base + ".XXXXXX";
    // mkostemp() writes the chosen name into its argument, so it needs a writable, terminated
    // array.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);   // 0600, a new file of its own
    if (fd < 0) return fail(error, errnoText(folder, errno));
    temp = name.data();
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = fail(error, errnoText(temp, n < 0 ? errno : EIO));
        else done += static_cast<size_t>(n);
    }
    // The data reaches the disk before the rename, so after a power loss the name does not point
    // to half-written content.
    if (ok && ::fsync(fd) != 0) ok = fail(error, errnoText(temp, errno));
    if (::close(fd) != 0 && ok) ok = fail(error, errnoText(temp, errno));
    // Readers see the old file or the new one, never a mixture. A link at the path is replaced
    // itself, not followed.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = fail(error, errnoText(path, errno));
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace vqr::platform
