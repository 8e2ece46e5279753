/*
 * Keeps the frame index in memory in compact form and answers queries on it. Add splits a record
 * into a small entry with the values that change from frame to frame, a clock and a shape that
 * frames can share, and for some video frames an extra record in a separate list; Fill puts index
 * and frame record together again. An entry's number is its position in m_entries. The public
 * methods take m_lock, while Fill and FindExt expect it to be held already.
 */
#include "FileAnalzyer/IndexList.h"

#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

bool FrameMatchesFilter(const FS_FRAME_RECORD& r, int filter)
{
    if (filter == FS_FILTER_ALL) return true;
    if (r.frametype == FS_FRAME_VIDEO) {
        if ((filter & FS_FILTER_I) && r.framesubtype == 0) return true;
        if ((filter & FS_FILTER_P) && r.framesubtype == 1) return true;
        if ((filter & FS_FILTER_B) && r.framesubtype == 2) return true;
        return false;
    }
    if (r.frametype == FS_FRAME_AUDIO) return (filter & FS_FILTER_AUDIO) != 0;
    if (r.frametype == FS_FRAME_DATA) return (filter & FS_FILTER_DATA) != 0;
    return false;
}

// Add asks this both when it stores an extra record and when it undoes that, so the answer must
// depend on the record alone.
bool CIndexList::NeedsExt(const FS_FRAME_RECORD& r)
{
    if (r.frametype != FS_FRAME_VIDEO || (r.streamtype != 8 && r.streamtype != 13)) return false;
    const int s = r.framesubtype;
    return s == 0 || s == 8 || s == 18 || s == 19 || s == 20;
}

namespace {
// Pointers of a stored record point into memory that is gone once the call returns: the
// index keeps none of them.
void DropPointers(FS_FRAME_EXT& e)
{
    e.digtalsignatureencdecptr = nullptr;
    e.itemB0data = nullptr;
    e.itemB1data = nullptr;
}
} // namespace

// index->index is written only on success. Until the entry itself is stored the number is not
// taken, so a failed call leaves no gap and the next frame gets the same number.
int CIndexList::Add(FS_INDEX_INFO* index, const FS_FRAME_RECORD* info, const FS_FRAME_EXT* ext)
{
    if (!index || !info) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    if (info->valid != 0 && info->valid != 4 && info->valid != 8) return FS_ERR_PARAM;
    const int64_t number = static_cast<int64_t>(m_entries.size());

    Entry e;
    e.frameoffset = index->frameoffset;
    e.payloadoffset = index->payloadoffset;
    e.framebodylen = info->framebodylen;
    e.framedatalen = info->framedatalen;
    e.timestamp = info->timestamp;
    e.frameseq = info->frameseq;
    e.dts = info->dts;
    e.millisecond = info->millisecond;

    const Clock clock{info->year, info->month, info->day, info->hour, info->minute, info->second};
    e.clock = m_clocks.Intern(clock);
    if (e.clock == m_clocks.kNone) return FS_ERR_NO_MEMORY;

    Shape shape;
    std::memcpy(&shape.info, info, sizeof shape.info);
    std::memcpy(shape.reserved, index->reserved, sizeof shape.reserved);
    FS_FRAME_RECORD& r = shape.info;
    // Pointers and the values already held in the entry or the clock are cleared, so that frames
    // differing only in these can share one shape.
    r.framebody = nullptr;
    r.framedata = nullptr;
    r.framebodylen = r.framedatalen = r.timestamp = r.frameseq = r.dts = r.millisecond = 0;
    r.year = r.month = r.day = r.hour = r.minute = r.second = 0;
    // An encrypted length equal to the body length would make a new shape for each frame size. It
    // is stored as 0 plus a flag bit instead: with both at 5120, Fill sees the flag and puts 5120
    // back. The comparison uses info because r.framebodylen is already 0.
    const bool sameLength = r.encryptlen == info->framebodylen;
    if (sameLength) r.encryptlen = 0;
    e.shape = m_shapes.Intern(shape);
    // A shape number that reaches into the flag's bit could not be told from a flagged one, so it
    // counts as out of room.
    if (e.shape == m_shapes.kNone || (e.shape & kSameEncryptLength)) return FS_ERR_NO_MEMORY;
    if (sameLength) e.shape |= kSameEncryptLength;

    if (NeedsExt(*info)) {
        FS_FRAME_EXT x{};
        if (ext) std::memcpy(&x, ext, sizeof x);
        DropPointers(x);
        // m_extNumbers and m_exts run in parallel, so a failure in the second list takes the
        // number back out of the first. Numbers only grow, which keeps the list sorted for the
        // search in FindExt.
        if (!m_extNumbers.push_back(number)) return FS_ERR_NO_MEMORY;
        if (!m_exts.push_back(x)) {
            m_extNumbers.pop_back();
            return FS_ERR_NO_MEMORY;
        }
    }
    if (!m_entries.push_back(e)) {
        // The extra record went in before the entry and must go again, or it would belong to
        // whichever frame gets this number next.
        if (NeedsExt(*info)) {
            m_extNumbers.pop_back();
            m_exts.pop_back();
        }
        return FS_ERR_NO_MEMORY;
    }
    index->index = number;
    return FS_OK;
}

void CIndexList::Fill(size_t number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info) const
{
    const Entry& e = m_entries[number];
    // The flag bit has to be masked off before the number can serve as a position.
    const Shape& shape = m_shapes[e.shape & ~kSameEncryptLength];
    if (info) {
        std::memcpy(info, &shape.info, sizeof *info);
        info->framebodylen = e.framebodylen;
        info->framedatalen = e.framedatalen;
        info->timestamp = e.timestamp;
        info->frameseq = e.frameseq;
        info->dts = e.dts;
        info->millisecond = e.millisecond;
        if (e.shape & kSameEncryptLength) info->encryptlen = e.framebodylen;
        const Clock& c = m_clocks[e.clock];
        info->year = c.year;
        info->month = c.month;
        info->day = c.day;
        info->hour = c.hour;
        info->minute = c.minute;
        info->second = c.second;
    }
    if (index) {
        index->payloadoffset = e.payloadoffset;
        index->frameoffset = e.frameoffset;
        index->index = static_cast<int64_t>(number);
        std::memcpy(index->reserved, shape.reserved, sizeof index->reserved);
    }
}

// With extra records at 0, 25 and 50, number 30 ends with lo = 2: the exact search finds nothing,
// as 25 is not 30, and the other returns the record of 25. The pointer leads into m_exts, so it is
// to be copied while the lock is held.
const FS_FRAME_EXT* CIndexList::FindExt(int64_t number, bool exact) const
{
    // The first stored number above `number`.
    size_t lo = 0, hi = m_extNumbers.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_extNumbers[mid] <= number) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return nullptr;
    if (exact && m_extNumbers[lo - 1] != number) return nullptr;
    return &m_exts[lo - 1];
}

int CIndexList::GetEntry(int64_t number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!index || !info) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    if (m_entries.empty()) return FS_ERR_LIST_EMPTY;
    if (number < 0 || number >= static_cast<int64_t>(m_entries.size())) return FS_ERR_INDEX_NUMBER;
    Fill(static_cast<size_t>(number), index, info);
    // ext is left untouched here, and also below when no extra record is found, so the caller's
    // earlier contents remain.
    if (!ext || m_exts.empty() || info->frametype != FS_FRAME_VIDEO ||
        (info->streamtype != 8 && info->streamtype != 13))
        return FS_OK;
    const int s = info->framesubtype;
    if (s == 0 || s == 18 || s == 19 || s == 20) {
        // Frame 0 searches from -1 in the other branch and finds nothing.
        if (const FS_FRAME_EXT* x = FindExt(number, true)) std::memcpy(ext, x, sizeof *ext);
    } else if (const FS_FRAME_EXT* x = FindExt(number - 1, false)) {
        // The nearest earlier frame that stored one.
        std::memcpy(ext, x, sizeof *ext);
        // Only the caller's copy changes; the stored record keeps its distance.
        if (ext->videoframesubtype == 19) ext->refdistance = 0;
    }
    return FS_OK;
}

int CIndexList::GetCount(int filter, int* count)
{
    if (!count) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    int n = 0;
    // The filter looks at type and subtype, which are in the shape, so no record has to be rebuilt
    // for counting.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (FrameMatchesFilter(ShapeOf(m_entries[i]), filter)) ++n;
    *count = n;
    return FS_OK;
}

int CIndexList::GetAll(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count)
{
    if (!count) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    int matching = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (FrameMatchesFilter(ShapeOf(m_entries[i]), filter)) ++matching;
    // With 40 matches and a maxCount of 10, count becomes 10; a negative maxCount gives 0. Either
    // array may be null, and then only the other is filled.
    const int n = maxCount < matching ? (maxCount < 0 ? 0 : maxCount) : matching;
    *count = n;
    int copied = 0;
    // Both passes run under one lock, so the list cannot change between counting and copying.
    for (size_t i = 0; i < m_entries.size() && copied < n; ++i) {
        if (!FrameMatchesFilter(ShapeOf(m_entries[i]), filter)) continue;
        Fill(i, indexes ? &indexes[copied] : nullptr, infos ? &infos[copied] : nullptr);
        ++copied;
    }
    return copied < n ? FS_ERR_PARAM : FS_OK;
}

int64_t CIndexList::Size()
{
    CFSAutoMutexLock lock(m_lock);
    return static_cast<int64_t>(m_entries.size());
}

size_t CIndexList::MemoryBytes()
{
    CFSAutoMutexLock lock(m_lock);
    // The extra records and their numbers are separate lists, so both are added.
    return m_entries.MemoryBytes() + m_shapes.MemoryBytes() + m_clocks.MemoryBytes() + m_exts.MemoryBytes() +
           m_extNumbers.MemoryBytes();
}

} // namespace FrameSift
} // namespace Tarvo
