// The default file system over the C library and the operating system, and the table of
// path prefixes bound to other file systems.
#include "vuzaz3/IFileSystem.h"

#include "../Internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Tarvo {
namespace Vuzaz {

IFileSystem::~IFileSystem() = default;

int IFileSystem::writev(int, const io_vec*, int)
{
    return 0;
}

int IFileSystem::fseek64(void*, int64_t, int)
{
    // FileCore::seek takes a negative result as failure, so a file system that does not override
    // this call refuses seeks in large mode.
    return -1;
}

int64_t IFileSystem::ftell64(void*)
{
    return -1;
}

namespace {

// An empty prefix marks a free slot; a used slot has a non-null fs, which the table does not own.
struct HookEntry {
    char prefix[256];
    IFileSystem* fs;
};

// The lock guards all entries. The loops over them start at 1, so 31 of the 32 slots are usable.
struct HookTable {
    std::mutex lock;
    HookEntry entries[32] = {};
};

HookTable& hookTable()
{
    // Created on first use and never destroyed, so the table still works while the process is
    // exiting.
    static HookTable* t = new HookTable;
    return *t;
}

// Copies of a Search share one DIR pointer, and nothing closes it automatically: findclose does,
// or findfirst when there is no match.
struct Search {
    DIR* dir = nullptr;
    std::string folder;   // folder to list ("." when the pattern has none)
    std::string wildcard; // last component of the pattern
};

// Maps handles to open searches. Handles count up from 1, so they do not clash with the -1 that
// reports failure, and a closed handle is not given out again.
struct SearchTable {
    std::mutex lock;
    std::map<long, Search> searches;
    long next = 1;
};

SearchTable& searchTable()
{
    static SearchTable* t = new SearchTable;
    return *t;
}

void fillFromStat(FileInfo* info, const struct stat& st)
{
    // The values are whole seconds; st_ctime is the time of the last status change on POSIX
    // systems.
    info->creationTime = int64_t(st.st_ctime);
    info->accessTime = int64_t(st.st_atime);
    info->modificationTime = int64_t(st.st_mtime);
}

// Find attributes of an entry, from its own status (a symbolic link is never a directory).
uint32_t findAttributes(const std::string& name, const struct stat& st)
{
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) {
        a |= fileAttrDirectory;
    } else if (S_ISREG(st.st_mode)) {
        a |= fileAttrArchive;
    } else if (!S_ISLNK(st.st_mode)) {
        a |= fileAttrSystem;
    }
    // Only the owner's write bit counts: mode 0444 is read-only and 0644 is not.
    if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode)) {
        a |= fileAttrReadOnly;
    }
    // A name such as ".profile" is hidden, while the folder entries "." and ".." are not.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        a |= fileAttrHidden;
    }
    return a;
}

// Reads on from where the directory stream stands until an entry matches, and returns false at the
// end. info is rewritten only for a match.
bool nextMatch(Search& s, FileInfo* info)
{
    while (struct dirent* e = readdir(s.dir)) {
        // FNM_PERIOD demands an explicit dot for a leading dot, so "*.txt" skips ".a.txt". "*" and
        // "*.*" bypass this and accept every entry, including names without a dot as well as "."
        // and "..", which callers that recurse must skip.
        if (fnmatch(s.wildcard.c_str(), e->d_name, FNM_PERIOD) != 0 &&
            !(s.wildcard == "*" || s.wildcard == "*.*")) {
            continue;
        }
        const std::string full = s.folder + "/" + e->d_name;
        struct stat st;
        std::memset(info, 0, sizeof(*info));
        std::strncpy(info->name, e->d_name, sizeof(info->name) - 1);
        // If the entry vanished after readdir, lstat fails and the entry is still reported, with
        // its name and zeros in the other fields.
        if (lstat(full.c_str(), &st) == 0) {
            info->attributes = findAttributes(e->d_name, st);
            fillFromStat(info, st);
            info->size = uint64_t(uint32_t(st.st_size));
        }
        return true;
    }
    return false;
}

} // namespace

// A non-null fs binds prefix to the first free slot; a null fs frees the first slot that holds the
// same prefix. Binding a prefix twice takes two slots, and the earlier slot is the one used until
// it is freed. When no slot is free, the call changes nothing.
void hookFileSystem(const char* prefix, IFileSystem* fs)
{
    if (prefix == nullptr) {
        return;
    }
    HookTable& t = hookTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (fs) {
        for (int i = 1; i < 32; ++i) {
            if (t.entries[i].prefix[0] == '\0') {
                std::strncpy(t.entries[i].prefix, prefix, 255);
                t.entries[i].prefix[255] = '\0';
                t.entries[i].fs = fs;
                return;
            }
        }
        return;
    }
    for (int i = 1; i < 32; ++i) {
        if (t.entries[i].prefix[0] != '\0' && std::strncmp(t.entries[i].prefix, prefix, 256) == 0) {
            t.entries[i].prefix[0] = '\0';
            t.entries[i].fs = nullptr;
            return;
        }
    }
}

// The first matching slot wins, not the longest prefix: with "a:" in slot 1 and "a:b" in slot 2,
// "a:b/x" goes to slot 1. The pointer is used after the lock is released, so a bound file system
// must outlive the files and searches opened through it.
IFileSystem* chooseFileSystem(const char* path)
{
    if (path) {
        HookTable& t = hookTable();
        std::lock_guard<std::mutex> guard(t.lock);
        for (int i = 1; i < 32; ++i) {
            const size_t n = std::strlen(t.entries[i].prefix);
            if (n && std::strncmp(path, t.entries[i].prefix, n) == 0) {
                return t.entries[i].fs;
            }
        }
    }
    return FileDefaultOpt::instance();
}

FileDefaultOpt* FileDefaultOpt::instance()
{
    // Lives until the process ends: files may be closed from exit handlers.
    static FileDefaultOpt* fs = new FileDefaultOpt;
    return fs;
}

// Translates the mode letters into open flags, then wraps the descriptor in a stream. "rb" gives
// O_RDONLY, "wb" gives O_CREAT, O_TRUNC and O_WRONLY, and "ab+" gives O_APPEND, O_CREAT and
// O_RDWR. Only modes without 'r' create a missing file.
void* FileDefaultOpt::fopen(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr || *mode == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    const bool a = std::strchr(mode, 'a') != nullptr;
    const bool r = std::strchr(mode, 'r') != nullptr;
    const bool plus = std::strchr(mode, '+') != nullptr;
    const bool w = std::strchr(mode, 'w') != nullptr;
    int flags = 0;
    if (a) {
        flags |= O_APPEND;
    }
    if (!r) {
        flags |= O_CREAT;
    }
    if (w) {
        flags |= O_TRUNC;
    }
    if (plus) {
        flags |= O_RDWR;
    } else if (!r && (w || a)) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    if (std::strchr(mode, 'e')) {
        flags |= O_CLOEXEC;
    }
    // A created file is readable and writable (the process's umask applies).
    const int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    // fdopen should see only standard letters, so "rbe" is passed on as "rb"; 'e' has already
    // become an open flag.
    std::string streamMode = mode;
    for (char drop : {'e', 'd'}) {
        const size_t p = streamMode.find(drop);
        if (p != std::string::npos) {
            streamMode.erase(p, 1);
        }
    }
    FILE* f = ::fdopen(fd, streamMode.c_str());
    // The stream takes over the descriptor only when fdopen succeeds; until then it has to be
    // closed here.
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    // The buffer must be set before any other operation on the stream. Passing null lets the C
    // library allocate the 16384 bytes itself.
    std::setvbuf(f, nullptr, _IOFBF, 16384);
    return f;
}

int FileDefaultOpt::fclose(void* file)
{
    // A null file gives EOF here, as std::fclose must not receive one.
    return file ? std::fclose(static_cast<FILE*>(file)) : EOF;
}

size_t FileDefaultOpt::fread(void* buffer, size_t size, size_t count, void* file)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

size_t FileDefaultOpt::fwrite(const void* buffer, size_t size, size_t count, void* file)
{
    return std::fwrite(buffer, size, count, static_cast<FILE*>(file));
}

int FileDefaultOpt::fflush(void* file)
{
    return std::fflush(static_cast<FILE*>(file));
}

int FileDefaultOpt::fseek(void* file, long offset, int whence)
{
    return std::fseek(static_cast<FILE*>(file), offset, whence);
}

long FileDefaultOpt::ftell(void* file)
{
    return std::ftell(static_cast<FILE*>(file));
}

char* FileDefaultOpt::fgets(char* buffer, int size, void* file)
{
    return std::fgets(buffer, size, static_cast<FILE*>(file));
}

int FileDefaultOpt::fputs(const char* text, void* file)
{
    // The C library promises only some non-negative value on success; folding it to 0 or -1 lets
    // FileCore::puts test for -1.
    return std::fputs(text, static_cast<FILE*>(file)) < 0 ? -1 : 0;
}

int FileDefaultOpt::rename(const char* oldPath, const char* newPath)
{
    return std::rename(oldPath, newPath);
}

int FileDefaultOpt::remove(const char* path)
{
    // On POSIX systems this removes an empty folder as well as a file.
    return std::remove(path);
}

long FileDefaultOpt::findfirst(const char* pattern, FileInfo* info)
{
    if (pattern == nullptr || info == nullptr) {
        return -1;
    }
    const std::string p = pattern;
    const size_t slash = p.rfind('/');
    Search s;
    if (slash == std::string::npos) {
        s.folder = ".";
        s.wildcard = p;
    } else {
        s.folder = slash == 0 ? "/" : p.substr(0, slash);
        s.wildcard = p.substr(slash + 1);
    }
    // A pattern that ends in '/' names nothing to match.
    if (s.wildcard.empty()) {
        return -1;
    }
    s.dir = opendir(s.folder.c_str());
    if (s.dir == nullptr) {
        return -1;
    }
    // The first match is sought before the search is registered, so a folder without one yields no
    // handle and its stream is closed here.
    if (!nextMatch(s, info)) {
        closedir(s.dir);
        return -1;
    }
    SearchTable& t = searchTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const long handle = t.next++;
    t.searches[handle] = s;
    return handle;
}

int FileDefaultOpt::findnext(long handle, FileInfo* info)
{
    SearchTable& t = searchTable();
    Search s;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.searches.find(handle);
        if (it == t.searches.end() || info == nullptr) {
            return -1;
        }
        // The copy lets readdir run without the table lock. Its DIR pointer is the registered one,
        // so the progress made here carries over to the next call.
        s = it->second;
    }
    // One search is used by one thread at a time.
    return nextMatch(s, info) ? 0 : -1;
}

int FileDefaultOpt::findclose(long handle)
{
    SearchTable& t = searchTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.searches.find(handle);
    if (it == t.searches.end()) {
        return -1;
    }
    closedir(it->second.dir);
    // Erasing the entry makes a second findclose on the same handle return -1 instead of closing
    // the stream twice.
    t.searches.erase(it);
    return 0;
}

int FileDefaultOpt::mkdir(const char* path)
{
    // The umask is taken off these bits: with 022 the folder gets 0755.
    return ::mkdir(path, 0777);
}

int FileDefaultOpt::rmdir(const char* path)
{
    return ::rmdir(path);
}

int FileDefaultOpt::statfs(const char* path, uint64_t* available, uint64_t* total, uint64_t* free)
{
    struct statvfs st;
    if (path == nullptr || statvfs(path, &st) != 0) {
        return -1;
    }
    // Block counts are scaled to bytes by the fragment size: 1000 blocks of 4096 give 4096000.
    // available leaves out blocks reserved for privileged users, while free includes them. Each
    // output pointer may be null.
    if (available) {
        *available = uint64_t(st.f_bavail) * st.f_frsize;
    }
    if (total) {
        *total = uint64_t(st.f_blocks) * st.f_frsize;
    }
    if (free) {
        *free = uint64_t(st.f_bfree) * st.f_frsize;
    }
    return 0;
}

int FileDefaultOpt::access(const char* path, int mode)
{
    return ::access(path, mode);
}

int FileDefaultOpt::stat(const char* path, FileInfo* info)
{
    struct stat st;
    // Unlike the lstat used in searches, this follows a symbolic link and describes its target.
    const int r = ::stat(path, &st);
    // With a null info the call only tells whether the path can be examined.
    if (r != 0 || info == nullptr) {
        return r;
    }
    std::memset(info, 0, sizeof(*info));
    std::strncpy(info->name, path, sizeof(info->name) - 1);
    // Here attributes holds the raw st_mode, not the fileAttr flags that a search fills in, so the
    // two must not be tested alike.
    info->attributes = uint32_t(st.st_mode);
    fillFromStat(info, st);
    info->size = uint64_t(st.st_size);
    return 0;
}

int FileDefaultOpt::writev(int, const io_vec*, int)
{
    return -1;
}

int FileDefaultOpt::fseek64(void* file, int64_t offset, int whence)
{
    return fseeko(static_cast<FILE*>(file), off_t(offset), whence);
}

int64_t FileDefaultOpt::ftell64(void* file)
{
    return int64_t(ftello(static_cast<FILE*>(file)));
}

} // namespace Vuzaz
} // namespace Tarvo
