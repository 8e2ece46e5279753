// The frame index of a file: one entry per indexed frame (its index record and frame
// record), plus the extension records of the maker's key frames. Locked by itself, so the
// indexing thread adds while other threads read.
//
// An entry keeps what changes from frame to frame (offsets, lengths, timestamps, sequence
// number, milliseconds) in 48 bytes; the rest of the records, which a stream repeats frame
// after frame, is kept once in a pool of shapes, and the wall clock (to the second) in a
// pool of its own. The stores grow in blocks that never move.
#pragma once

#include <cstdint>

#include "FileAnalzyer/BlockList.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

class CIndexList {
public:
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
        int64_t frameoffset;
        int64_t payloadoffset;
        int32_t framebodylen;
        int32_t framedatalen;
        int32_t timestamp;
        int32_t frameseq;
        int32_t dts;
        int32_t millisecond;
        uint32_t shape;  // number in m_shapes; kSameEncryptLength set: encryptlen is framebodylen
        uint32_t clock;  // number in m_clocks
    };
    static_assert(sizeof(Entry) == 48, "index entries stay compact");
    // The records without the per-frame fields.
    struct Shape {
        FS_FRAME_RECORD info;
        uint8_t reserved[sizeof(FS_INDEX_INFO::reserved)];
    };
    struct Clock {
        int32_t year, month, day, hour, minute, second;
    };
    // Compared and hashed as bytes: no padding of their own.
    static_assert(sizeof(Shape) == sizeof(FS_FRAME_RECORD) + sizeof(FS_INDEX_INFO::reserved), "shapes are packed");
    static_assert(sizeof(Clock) == 6 * sizeof(int32_t), "clocks are packed");
    static constexpr uint32_t kSameEncryptLength = 0x80000000u;

    const FS_FRAME_RECORD& ShapeOf(const Entry& e) const { return m_shapes[e.shape & ~kSameEncryptLength].info; }
    void Fill(size_t number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info) const;
    // The stored extension record for entry `number`, by exact number or the nearest
    // earlier one; null when there is none.
    const FS_FRAME_EXT* FindExt(int64_t number, bool exact) const;

    CFSMutex m_lock;
    CBlockList<Entry, 12> m_entries;
    CRecordPool<Shape, 6> m_shapes;
    CRecordPool<Clock, 10> m_clocks;
    CBlockList<FS_FRAME_EXT, 8> m_exts;
    CBlockList<int64_t, 10> m_extNumbers;  // entry number of each in m_exts, ascending
};

} // namespace FrameSift
} // namespace Tarvo
