// A block of memory backed by an anonymous memory file (memfd), mapped on demand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

class CSFFileMemory {
public:
    CSFFileMemory();
    virtual ~CSFFileMemory();
    CSFFileMemory(const CSFFileMemory&) = delete;
    CSFFileMemory& operator=(const CSFFileMemory&) = delete;

    // 1 when a mapping of `size` bytes was created. An existing one is not closed first.
    int SFCreateFileMapping(uint64_t size);
    void* SFMapViewOfFile(uint64_t offset, size_t length);
    void SFUnmapViewOfFile(void* address);
    void SFCloseFileMapping();
    bool IsCreated() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    // Views by address, so an unmap knows its length.
    static constexpr int kMaxViews = 8;
    void* m_views[kMaxViews] = {};
    size_t m_viewLengths[kMaxViews] = {};
};

} // namespace klplay
