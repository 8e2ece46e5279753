// The log file stage: appends every passed line to the configured file, with rotation by
// size or by day into dated, numbered archives and a cap on the number kept.
#include "../Internal.h"
#include "vuzaz3/CFile.h"
#include "vuzaz3/CFileFind.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/IFileSystem.h"
#include "vuzaz3/TGuard.h"
#include "KeepForProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvo {
namespace Vuzaz {
namespace Detail {

namespace {

const char* const kSource = "src/vuzaz3/logfile";

// One process-wide record of the settings and the open file. The logFile functions take lock
// before touching it; helpers that receive it as a parameter rely on their caller holding that
// lock.
struct LogFileState {
    CMutex lock;
    // settings
    std::string path;
    std::string searchPattern;
    long long sizeLimit = 0;
    int maxFiles = 0;
    bool oldWay = true;
    bool byDay = false;
    // file state: every line goes out with one write(2), no stdio buffer in between
    int file = -1;
    // Running size of the current file, compared with sizeLimit so that not every line needs a
    // stat.
    long long written = 0;
    // False until the first line after a path is set; that line decides whether an existing file
    // is continued or archived.
    bool firstWriteDone = false;
    SystemTimeEx fileDate{};
};

LogFileState& fileState()
{
    static LogFileState* s = KeepForProcess(new LogFileState);
    return *s;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

long long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

std::string searchDirectory(const std::string& pattern)
{
    const size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
}

// Gives the archive name for a date with the highest number found in the folder plus one. With
// numbers 0 and 3 present for that day, next becomes 4, so gaps are not refilled.
std::string archiveName(LogFileState& s, const SystemTimeEx& date)
{
    int next = 0;
    CFileFind find;
    const std::string scan = s.path + "_%04d-%02d-%02d_%d";
    if (find.findFile(s.searchPattern.c_str())) {
        do {
            const std::string full = find.getFilePath();
            if (full.find(s.path) == std::string::npos) {
                // In a do-while, continue still evaluates the condition, so the search moves on to
                // the next entry.
                continue;
            }
            int y = 0, m = 0, d = 0, index = 0;
            // The archive names are the log path plus a fixed suffix.
            if (full.compare(0, s.path.size(), s.path) == 0 &&
                std::sscanf(full.c_str() + s.path.size(), "_%d-%d-%d_%d", &y, &m, &d, &index) == 4 &&
                y == date.year && m == date.month && d == date.day && index + 1 > next) {
                next = index + 1;
            }
        } while (find.findNextFile());
    } else {
        std::fprintf(stderr, "[%s:%d]no such logpath\n", kSource, __LINE__);
    }
    (void)scan;
    char suffix[64];
    std::string name;
    // Never move onto an existing file: rename() would replace it silently.
    for (;; ++next) {
        std::snprintf(suffix, sizeof(suffix), "_%04d-%02d-%02d_%d", date.year, date.month, date.day, next);
        name = s.path + suffix;
        if (!fileExists(name)) {
            break;
        }
    }
    return name;
}

// Removes at most one file per call, the one modified longest ago, once more than maxFiles match.
// Callers run it after the rename and before a new log is created, so the live log isn't counted:
// with maxFiles 5, the sixth archive makes the oldest go.
void purge(LogFileState& s)
{
    // 0 keeps every archive.
    if (s.maxFiles == 0) {
        return;
    }
    CFileFind find;
    if (!find.findFile(s.searchPattern.c_str())) {
        std::fprintf(stderr, "[%s:%d]no such logpath\n", kSource, __LINE__);
        return;
    }
    int count = 0;
    std::string oldest;
    int64_t oldestTime = 0;
    do {
        const std::string full = find.getFilePath();
        if (full.find(s.path) == std::string::npos) {
            continue;
        }
        ++count;
        FileInfo info;
        if (CFile::stat(full.c_str(), info) && (oldest.empty() || info.modificationTime < oldestTime)) {
            oldest = full;
            oldestTime = info.modificationTime;
        }
    } while (find.findNextFile());
    find.close();
    if (!oldest.empty() && count > s.maxFiles) {
        CFile::remove(oldest.c_str());
    }
}

enum OpenMode { kAppend, kTruncate };

int openLog(const std::string& path, OpenMode mode)
{
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (mode == kAppend ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved first, because the calls that print the message may change errno.
        const int e = errno;
        std::fprintf(stderr, "[%s:%d]fopen faild,errno:%d, errmesg:%s\n", kSource, __LINE__, e, std::strerror(e));
    }
    return fd;
}

void closeLog(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        // -1 is what tells logFileWrite to open the file again.
        fd = -1;
    }
}

// Writes the whole line unless the file refuses it; the bytes written.
size_t writeAll(int fd, const char* p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        // write may take only part of the line; the loop then carries on from done. An error other
        // than EINTR, or a result of 0, ends it so that it can't spin.
        const ssize_t k = ::write(fd, p + done, n - done);
        if (k > 0) {
            done += size_t(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

bool sameDate(const SystemTimeEx& a, const SystemTimeEx& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

} // namespace

// Under the lock, settles what happens to an existing file on the first line, opens the log if
// needed, rotates or empties it when due, then writes. A file that can't be opened drops this
// line, and the next call tries again.
void logFileWrite(const char* line, int length, const SystemTimeEx& time)
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    if (s.path.empty() || line == nullptr) {
        return;
    }
    if (!s.firstWriteDone) {
        if (fileExists(s.path)) {
            if (s.oldWay) {
                // The old way goes on in the existing file, so its present size counts towards the
                // limit.
                s.written = fileSize(s.path);
            } else {
                const std::string archive = archiveName(s, time);
                if (std::rename(s.path.c_str(), archive.c_str()) != 0) {
                    const int e = errno;
                    std::fprintf(stderr, "[%s:%d]rename faild,errno:%d, errmesg:%s\n", kSource, __LINE__, e,
                                std::strerror(e));
                } else {
                    purge(s);
                }
            }
        }
        s.firstWriteDone = true;
    }
    bool openedNow = false;
    if (s.file < 0) {
        s.file = openLog(s.path, kAppend);
        if (s.file < 0) {
            return;
        }
        // logFileClose keeps the count, so the size is read from disk only when nothing has been
        // counted yet.
        if (s.written == 0) {
            s.written = fileSize(s.path);
        }
        openedNow = true;
        s.fileDate = time;
    }
    bool rotate = !s.oldWay && s.byDay && s.fileDate.year != 0 && !openedNow && !sameDate(time, s.fileDate);
    // A size limit of 0 means no limit, in every mode.
    if (s.sizeLimit > 0 && s.sizeLimit <= s.written) {
        // The old way empties the file in place and keeps no archive. The test comes before the
        // write: with a limit of 1024 and 1000 bytes written, a 100-byte line still goes in, and
        // the next line finds 1100 and acts.
        if (s.oldWay) {
            closeLog(s.file);
            s.file = openLog(s.path, kTruncate);
            s.written = 0;
            if (s.file < 0) {
                return;
            }
        } else if (!openedNow) {
            rotate = true;
        }
    }
    if (rotate) {
        // Dated by the day the file was opened, not by the line that starts the rotation, so a
        // line after midnight archives the file under the previous day.
        const std::string archive = archiveName(s, s.fileDate);
        closeLog(s.file);
        if (std::rename(s.path.c_str(), archive.c_str()) == 0) {
            purge(s);
            s.fileDate = time;
            s.file = openLog(s.path, kTruncate);
            s.written = 0;
        } else {
            const int e = errno;
            std::fprintf(stderr, "[%s:%d]rename faild,errno:%d, errmesg:%s\n", kSource, __LINE__, e, std::strerror(e));
            // The log kept its name, so writing goes on at its end. fileDate and written are left
            // alone, which makes the next line try the rotation again.
            s.file = openLog(s.path, kAppend);
        }
        if (s.file < 0) {
            return;
        }
    }
    const size_t n = writeAll(s.file, line, size_t(length > 0 ? length : 0));
    s.written += (long long)n;
}

// Drops all state of the former file before looking at the new path, so a null, empty or rejected
// path leaves file logging off.
void logFileSetPath(const char* path)
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    std::string p = path ? path : "";
    closeLog(s.file);
    s.written = 0;
    s.firstWriteDone = false;
    s.fileDate = SystemTimeEx{};
    s.path.clear();
    s.searchPattern.clear();
    if (p.empty()) {
        return;
    }
    const char last = p.back();
    if (last == '/' || last == '\\') {
        std::fprintf(stderr, "[%s:%d]logDir is invalid\n", kSource, __LINE__);
        return;
    }
    if (p.find('/') == std::string::npos) {
        p = "./" + p;
    }
    s.path = p;
    // The folder of the file, listed in full.
    s.searchPattern = searchDirectory(p) + "*";
}

void logFileSetSizeLimit(long long bytes)
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    s.sizeLimit = bytes > 0 ? bytes : 0;
}

void logFileSetOldWay()
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    s.oldWay = true;
}

// sizeLimit is not touched, so a limit set earlier still rotates the file within a day.
void logFileSetByDay(bool byDay, int maxFiles)
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    s.byDay = byDay;
    s.maxFiles = maxFiles;
    s.oldWay = false;
}

void logFileSetBySize(long long bytes, int maxFiles)
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    s.sizeLimit = bytes > 0 ? bytes : 0;
    s.maxFiles = maxFiles;
    s.oldWay = false;
}

// The path stays set: the next line reopens the file for appending and does not archive it.
void logFileClose()
{
    LogFileState& s = fileState();
    TGuard<CMutex> guard(s.lock);
    closeLog(s.file);
}

// Pair with logFileUnlock on the same thread; in between, lines from other threads wait in
// logFileWrite.
void logFileLock()
{
    fileState().lock.enter();
}

void logFileUnlock()
{
    fileState().lock.leave();
}

} // namespace Detail
} // namespace Vuzaz
} // namespace Tarvo
