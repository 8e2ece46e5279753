/*
 * Gives callers a file object with 32-bit sizes and offsets, plus operations on paths that need no
 * open file. The object owns one FileInternal from construction to destruction; the stream methods
 * forward to it and narrow its 64-bit results. Path operations go to the Detail functions, which
 * pick a file system from the path on each call. The two recursive operations are built here from
 * the single-step ones: one makes parents before children, the other walks a folder with CFileFind
 * and empties it before removing it.
 */
#include "vuzaz3/CFile.h"

#include "../Internal.h"
#include "FileCore.h"
#include "vuzaz3/CFileFind.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace Tarvo {
namespace Vuzaz {

namespace {
const char* const kSource = "src/vuzaz3/file";
}

// Passing false makes FileCore use fseek and ftell instead of their 64-bit forms and issue one
// fread or fwrite per request. The address in who ends up only in log lines.
struct FileInternal : Detail::FileCore {
    explicit FileInternal(const void* who) : Detail::FileCore(false, who) {}
};

CFile::CFile() : m_internal(new FileInternal(this)) {}
CFile::~CFile()
{
    // FileCore's destructor closes a file that is still open and frees loaded contents.
    delete m_internal;
}

bool CFile::open(const char* path, unsigned int flags) { return m_internal->open(path, flags); }
void CFile::close() { m_internal->close(); }
unsigned char* CFile::load(const char* path) { return m_internal->load(path); }
void CFile::unload() { m_internal->unload(); }
int32_t CFile::read(void* buffer, uint32_t size) { return int32_t(m_internal->read(buffer, size)); }
int32_t CFile::write(void const* buffer, uint32_t size) { return int32_t(m_internal->write(buffer, size)); }
void CFile::flush() { m_internal->flush(); }
// A result of 0 means either the start of the file or a failed seek, so the value alone does not
// tell them apart.
uint32_t CFile::seek(int32_t offset, SeekPosition whence) { return uint32_t(m_internal->seek(offset, whence)); }
uint32_t CFile::getPosition() { return m_internal->handle ? uint32_t(m_internal->position) : 0; }
uint32_t CFile::getLength() { return uint32_t(m_internal->getLength()); }
char* CFile::gets(char* buffer, int32_t size) { return m_internal->gets(buffer, size); }
int32_t CFile::puts(const char* text) { return int32_t(m_internal->puts(text)); }
bool CFile::isOpen() { return m_internal->handle != nullptr; }
int32_t CFile::writev(const io_vec* vector, int32_t count) { return int32_t(m_internal->writev(vector, count)); }
bool CFile::setvbuf(char* buffer, IOMode mode, unsigned int size) { return m_internal->setvbuf(buffer, int(mode), size); }
bool CFile::resv1() { return false; }
bool CFile::resv2() { return false; }
bool CFile::resv3() { return false; }
bool CFile::resv4() { return false; }

bool CFile::rename(const char* oldPath, const char* newPath) { return Detail::fileRename(oldPath, newPath); }
bool CFile::remove(const char* path) { return Detail::fileRemove(path); }
bool CFile::makeDirectory(const char* path) { return Detail::fileMakeDirectory(path); }
bool CFile::removeDirectory(const char* path) { return Detail::fileRemoveDirectory(path); }
bool CFile::statFS(const char* path, uint64_t& available, uint64_t& total, uint64_t& free)
{
    return Detail::fileStatFS(path, available, total, free);
}
bool CFile::access(const char* path, int mode) { return Detail::fileAccess(path, mode); }
bool CFile::stat(const char* path, FileInfo& info) { return Detail::fileStat(path, info); }

bool CFile::makeDirectoryRecursively(const char* path)
{
    if (path == nullptr || *path == '\0') {
        VZ_LOG(3, kSource, "the path is unvalid");
        return false;
    }
    std::string p = path;
    // Without this, "/a/b/" would be made as "/a/b" by the loop, and the last call would then fail
    // because it exists. The size test keeps a lone "/" intact.
    if (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    // For "/a/b/c" the loop makes "/a" and "/a/b", and the call after it makes "/a/b/c". Results
    // in the loop are ignored because a parent that already exists makes mkdir fail; only the last
    // folder decides the return value.
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '/' && i > 0) {
            makeDirectory(p.substr(0, i).c_str());
        }
    }
    return makeDirectory(p.c_str());
}

namespace {
// True when path (without a trailing '/') names a symbolic link on the default file system.
bool isLink(const std::string& path)
{
    std::string p = path;
    // lstat follows a link whose path ends in '/', so the slashes have to go first.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    if (chooseFileSystem(p.c_str()) != FileDefaultOpt::instance()) {
        return false;
    }
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
} // namespace

bool CFile::removeDirectoryRecursively(const char* path, bool removeSelf)
{
    if (path == nullptr || *path == '\0') {
        VZ_LOG(3, kSource, "the path is unvalid");
        return false;
    }
    std::string p = path;
    std::string pattern;
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0) {
        pattern = p;
    } else if (p.back() == '/') {
        pattern = p + "*";
    } else {
        pattern = p + "/*";
    }
    if (pattern.size() > 1023) {
        pattern.resize(1023);
    }
    const std::string folder = pattern.substr(0, pattern.size() - 1); // ends in '/'
    // A link to a folder is removed as a link: its target is never walked.
    if (isLink(folder)) {
        if (!removeSelf) {
            return true;
        }
        std::string link = folder;
        link.pop_back();
        return remove(link.c_str());
    }
    CFileFind find;
    if (!find.findFile(pattern.c_str())) {
        VZ_LOG(3, kSource, "the path does not exist");
        return false;
    }
    // Failures on single entries are not reported here; whatever is left makes the final
    // removeDirectory fail on a folder that is not empty.
    do {
        const std::string name = find.getFileName();
        if (name == "." || name == "..") {
            // In a do-while loop, continue still evaluates findNextFile, so the search moves on.
            continue;
        }
        const std::string entry = find.getFilePath();
        if (find.isDirectory() && !isLink(entry)) {
            removeDirectoryRecursively(entry.c_str(), true);
        } else {
            remove(entry.c_str());
        }
    } while (find.findNextFile());
    find.close();
    if (!removeSelf) {
        return true;
    }
    return removeDirectory(folder.c_str());
}

} // namespace Vuzaz
} // namespace Tarvo
