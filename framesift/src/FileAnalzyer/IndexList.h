// The frame index of a file: one entry per indexed frame (its index record and frame
// record), plus the extension records of the maker's key frames. Locked by itself, so the
// indexing thread adds while other threads read.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

class CIndexList {
public:
    static constexpr size_t kFirstCapacity = 1024;

    CIndexList() = default;
    virtual ~CIndexList() = default;
    CIndexList(const CIndexList&) = delete;
    CIndexList& operator=(const CIndexList&) = delete;

    // 6 when `valid` is not 0, 4 or 8 (not indexed), 13 out of memory; else writes the new
    // entry's number into index->index and stores a copy.
    int Add(FS_INDEX_INFO* index, const FS_FRAME_RECORD* info, const FS_FRAME_EXT* ext);
    // 6 null pointers, 14 nothing ever added, 17 number out of range.
    int GetEntry(int64_t number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext);
    int GetCount(int filter, int* count);
    int GetAll(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count);
    int64_t Size();
    // Bytes held by the index (for the memory figures).
    size_t MemoryBytes();

    static bool NeedsExt(const FS_FRAME_RECORD& r);

private:
    struct Entry {
        FS_INDEX_INFO index;
        FS_FRAME_RECORD info;
    };
    CFSMutex m_lock;
    std::vector<Entry> m_entries;
    std::vector<FS_FRAME_EXT> m_exts;
    std::map<int64_t, size_t> m_extSlots;
};

} // namespace FrameSift
} // namespace Tarvo
