/*
 * Offers the same file operations as CFile with 64-bit sizes and offsets, over the same FileCore
 * run in its large mode. Most stream methods forward directly; write also flushes the stream, so
 * its result covers the way to the operating system and not just the buffer. Path operations call
 * the same Detail functions as CFile, so both classes reach the same file system for a given path.
 */
#include "vuzaz3/CLfsFile.h"

#include "FileCore.h"
#include "../Internal.h"

#include <cerrno>
#include <cstring>

namespace Tarvo {
namespace Vuzaz {

// Passing true selects fseek64 and ftell64 and splits reads and writes into pieces of at most
// 2147483647 bytes.
struct LfsFileInternal : Detail::FileCore {
    explicit LfsFileInternal(const void* who) : Detail::FileCore(true, who) {}
};

CLfsFile::CLfsFile() : m_internal(new LfsFileInternal(this)) {}
CLfsFile::~CLfsFile()
{
    delete m_internal;
}

bool CLfsFile::open(const char* path, unsigned int flags) { return m_internal->open(path, flags); }
void CLfsFile::close() { m_internal->close(); }
unsigned char* CLfsFile::load(const char* path) { return m_internal->load(path); }
void CLfsFile::unload() { m_internal->unload(); }
// Returns -1 without an open file; a count below size means the stream stopped early, at the end
// of the file or on an error.
int64_t CLfsFile::read(void* buffer, uint64_t size) { return m_internal->read(buffer, size); }
// Each write is pushed through the stream's buffer at once, so that a full disk or a
// failing device shows in the count of the write that met it rather than at close.
int64_t CLfsFile::write(void const* buffer, uint64_t size)
{
    const int64_t n = m_internal->write(buffer, size);
    // With -1 (no open file) or 0 (nothing accepted) there is nothing to flush, and the value goes
    // back unchanged.
    if (n <= 0 || !m_internal->handle) {
        return n;
    }
    if (m_internal->opt->fflush(m_internal->handle) != 0) {
        // errno is saved first because the calls that follow may change it.
        const int e = errno;
        logFilter(3, "Unknown", "src/vuzaz3/file", __func__, __LINE__, "",
                  "CLfsFile::write(): flush failed, errno=%d, errmsg:%s\n", e, std::strerror(e));
        // The caller sees 0 although the stream had accepted n bytes, so a positive result means
        // that the flush succeeded too.
        return 0;
    }
    return n;
}
void CLfsFile::flush() { m_internal->flush(); }
// whence is 0 for the start, 1 for the current position and 2 for the end; other values return 0.
uint64_t CLfsFile::seek(int64_t offset, int whence) { return m_internal->seek(offset, whence); }
uint64_t CLfsFile::getPosition() { return m_internal->handle ? m_internal->position : 0; }
uint64_t CLfsFile::getLength() { return m_internal->getLength(); }
char* CLfsFile::gets(char* buffer, int64_t size) { return m_internal->gets(buffer, size); }
int64_t CLfsFile::puts(const char* text) { return m_internal->puts(text); }
bool CLfsFile::isOpen() { return m_internal->handle != nullptr; }
int64_t CLfsFile::writev(const io_vec* vector, int32_t count) { return m_internal->writev(vector, count); }
bool CLfsFile::setvbuf(char* buffer, IOMode mode, unsigned int size) { return m_internal->setvbuf(buffer, int(mode), size); }
bool CLfsFile::resv1() { return false; }
bool CLfsFile::resv2() { return false; }
bool CLfsFile::resv3() { return false; }
bool CLfsFile::resv4() { return false; }

bool CLfsFile::rename(const char* oldPath, const char* newPath) { return Detail::fileRename(oldPath, newPath); }
bool CLfsFile::remove(const char* path) { return Detail::fileRemove(path); }
bool CLfsFile::makeDirectory(const char* path) { return Detail::fileMakeDirectory(path); }
bool CLfsFile::removeDirectory(const char* path) { return Detail::fileRemoveDirectory(path); }
bool CLfsFile::statFS(const char* path, uint64_t& available, uint64_t& total, uint64_t& free)
{
    return Detail::fileStatFS(path, available, total, free);
}
bool CLfsFile::access(const char* path, int mode) { return Detail::fileAccess(path, mode); }
bool CLfsFile::stat(const char* path, FileInfo& info) { return Detail::fileStat(path, info); }

} // namespace Vuzaz
} // namespace Tarvo
