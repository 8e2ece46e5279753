/*
 * Wraps one POSIX descriptor, where -1 means no file is open, and turns Windows-style open
 * arguments into open() flags. SFCreateFile drops the file held before, and the destructor closes
 * the last one. Reads, writes and seeks share the descriptor's single position. The static helpers
 * work on a path alone and need no object.
 */
#include "SF_Platform/CSFFile.h"

#include "Common/SFLog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klplay {

CSFFile::CSFFile() = default;

CSFFile::~CSFFile()
{
    SFCloseFile();
}

int CSFFile::SFCreateFile(const char* path, uint32_t access, uint32_t /*shareMode*/, uint32_t creation,
                          uint32_t /*flags*/)
{
    // Closing comes first, so a failed open leaves the object with no file, not with the earlier
    // one.
    SFCloseFile();
    if (path == nullptr) {
        SF_LOG(2, "CreateFile Failed. errCode:%d\n", EINVAL);
        return 0;
    }
    int mode = O_RDONLY;
    if ((access & kGenericRead) && (access & kGenericWrite)) {
        mode = O_RDWR;
    } else if (access & kGenericWrite) {
        mode = O_WRONLY;
    }
    // The creation flags are added to the access mode: write access with kCreateAlways gives
    // O_WRONLY | O_CREAT | O_TRUNC. kOpenExisting takes the default and adds nothing, so a missing
    // file fails.
    switch (creation) {
    case kCreateNew: mode |= O_CREAT | O_EXCL; break;
    case kCreateAlways: mode |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: mode |= O_CREAT; break;
    case kTruncateExisting: mode |= O_TRUNC; break;
    default: break;
    }
    const int fd = ::open(path, mode | O_CLOEXEC, 0644);
    if (fd < 0) {
        SF_LOG(2, "CreateFile Failed. errCode:%d\n", errno);
        return 0;
    }
    m_fd = fd;
    return 1;
}

void CSFFile::SFCloseFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

uint32_t CSFFile::SFReadFile(void* buffer, uint32_t count)
{
    if (m_fd < 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, count - done);
        // A signal may interrupt the call before any byte moves, and that is retried. End of file
        // or another error ends the loop with what has arrived: asking for 100 bytes with 60 left
        // returns 60.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += uint32_t(n);
    }
    return done;
}

uint32_t CSFFile::SFWriteFile(const void* buffer, uint32_t count)
{
    if (m_fd < 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        // write() may take fewer bytes than offered, so the next turn continues at `done`. A
        // result below `count` tells the caller that writing stopped early.
        const ssize_t n = ::write(m_fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += uint32_t(n);
    }
    return done;
}

int CSFFile::SFSeekFile(int64_t offset, int origin)
{
    if (m_fd < 0) {
        return 0;
    }
    if (origin == 2) {
        ::lseek(m_fd, -offset, SEEK_END);
    } else {
        ::lseek(m_fd, offset, origin == 1 ? SEEK_CUR : SEEK_SET);
    }
    return 1;
}

int CSFFile::SFGetFileSize(uint32_t* high, uint32_t* low)
{
    if (m_fd < 0) {
        return 0;
    }
    // The size is found by seeking to the end, and the position stays there afterwards. A size of
    // 0x100000010 comes back as high 1, low 16.
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    const uint64_t size = end < 0 ? 0 : uint64_t(end);
    if (high) {
        *high = uint32_t(size >> 32);
    }
    if (low) {
        *low = uint32_t(size);
    }
    return 1;
}

int CSFFile::SFIsInvalid() const
{
    return m_fd < 0 ? 1 : 0;
}

int CSFFile::SFCreateDirectory(const char* path)
{
    if (path == nullptr) {
        return 0;
    }
    // A directory that already exists also gives 0, and missing parents are not created.
    return ::mkdir(path, 0755) == 0 ? 1 : 0;
}

int CSFFile::SFStat(const char* path, int64_t* size, int64_t* modified)
{
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) {
        return -1;
    }
    if (size) {
        *size = int64_t(st.st_size);
    }
    if (modified) {
        *modified = int64_t(st.st_mtime);
    }
    return 0;
}

int CSFFile::SFAccess(const char* path, int mode)
{
    return path != nullptr && ::access(path, mode) == 0 ? 1 : 0;
}

} // namespace klplay
