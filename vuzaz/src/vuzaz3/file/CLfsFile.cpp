#include "vuzaz3/CLfsFile.h"

#include "FileCore.h"

namespace Tarvo {
namespace Vuzaz {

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
int64_t CLfsFile::read(void* buffer, uint64_t size) { return m_internal->read(buffer, size); }
int64_t CLfsFile::write(void const* buffer, uint64_t size) { return m_internal->write(buffer, size); }
void CLfsFile::flush() { m_internal->flush(); }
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
