/*
 * Creates a memory file of a fixed size and hands out shared, writable views of it, recording each
 * view's address and length in a table of kMaxViews slots. A mapping has to exist before a view
 * can be made. Closing unmaps the views still in the table.
 */
#include "SF_Platform/CSFFileMemory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace klplay {

CSFFileMemory::CSFFileMemory() = default;

CSFFileMemory::~CSFFileMemory()
{
    SFCloseFileMapping();
}

int CSFFileMemory::SFCreateFileMapping(uint64_t size)
{
    if (size == 0) {
        return 0;
    }
    const int fd = ::memfd_create("klplay-block", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return 0;
    }
    // The old descriptor is replaced only once the new file has its size, so a failure above
    // leaves the existing mapping usable.
    if (m_fd >= 0) {
        // The caller left a mapping open: keep the views valid, forget the old file.
        ::close(m_fd);
    }
    m_fd = fd;
    m_size = size;
    return 1;
}

void* CSFFileMemory::SFMapViewOfFile(uint64_t offset, size_t length)
{
    if (m_fd < 0 || offset > m_size) {
        return nullptr;
    }
    // Length 0 means the rest of the file: with size 10000 and 4096-byte pages, offset 4096 gives
    // 5904 bytes. Offset 10000 leaves nothing and is refused below.
    if (length == 0) {
        length = size_t(m_size - offset);
    }
    if (length == 0 || offset + length > m_size || (offset % uint64_t(::sysconf(_SC_PAGESIZE))) != 0) {
        return nullptr;
    }
    int slot = -1;
    // A slot is found before mapping, so a view that could not be recorded, and later unmapped, is
    // never made.
    for (int i = 0; i < kMaxViews; ++i) {
        if (m_views[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        return nullptr;
    }
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, off_t(offset));
    if (p == MAP_FAILED) {
        return nullptr;
    }
    m_views[slot] = p;
    m_viewLengths[slot] = length;
    return p;
}

void CSFFileMemory::SFUnmapViewOfFile(void* address)
{
    if (address == nullptr) {
        return;
    }
    for (int i = 0; i < kMaxViews; ++i) {
        if (m_views[i] == address) {
            ::munmap(address, m_viewLengths[i]);
            m_views[i] = nullptr;
            m_viewLengths[i] = 0;
            return;
        }
    }
}

void CSFFileMemory::SFCloseFileMapping()
{
    for (int i = 0; i < kMaxViews; ++i) {
        if (m_views[i]) {
            ::munmap(m_views[i], m_viewLengths[i]);
            m_views[i] = nullptr;
            m_viewLengths[i] = 0;
        }
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = 0;
}

} // namespace klplay
