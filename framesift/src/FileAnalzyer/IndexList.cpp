#include "FileAnalzyer/IndexList.h"

#include <cstring>
#include <new>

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

bool CIndexList::NeedsExt(const FS_FRAME_RECORD& r)
{
    if (r.frametype != FS_FRAME_VIDEO || (r.streamtype != 8 && r.streamtype != 13)) return false;
    const int s = r.framesubtype;
    return s == 0 || s == 8 || s == 18 || s == 19 || s == 20;
}

namespace {
// Pointers of a stored record point into memory that is gone once the call returns: the
// index keeps none of them.
void DropPointers(FS_FRAME_RECORD& r)
{
    r.framebody = nullptr;
    r.framedata = nullptr;
}
void DropPointers(FS_FRAME_EXT& e)
{
    e.digtalsignatureencdecptr = nullptr;
    e.itemB0data = nullptr;
    e.itemB1data = nullptr;
}

template <typename V>
bool MakeRoom(V& v)
{
    if (v.size() < v.capacity()) return true;
    try {
        v.reserve(v.capacity() == 0 ? CIndexList::kFirstCapacity : v.capacity() * 2);
    } catch (...) {
        return false;
    }
    return true;
}
} // namespace

int CIndexList::Add(FS_INDEX_INFO* index, const FS_FRAME_RECORD* info, const FS_FRAME_EXT* ext)
{
    if (!index || !info) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    if (info->valid != 0 && info->valid != 4 && info->valid != 8) return FS_ERR_PARAM;
    const bool needsExt = NeedsExt(*info);
    if (!MakeRoom(m_entries)) return FS_ERR_NO_MEMORY;
    if (needsExt && !MakeRoom(m_exts)) return FS_ERR_NO_MEMORY;
    const int64_t number = static_cast<int64_t>(m_entries.size());
    index->index = number;
    Entry e;
    e.index = *index;
    e.info = *info;
    DropPointers(e.info);
    if (needsExt) {
        FS_FRAME_EXT x{};
        if (ext) x = *ext;
        DropPointers(x);
        try {
            m_extSlots[number] = m_exts.size();
        } catch (...) {
            return FS_ERR_NO_MEMORY;
        }
        m_exts.push_back(x);
    }
    m_entries.push_back(e);
    return FS_OK;
}

int CIndexList::GetEntry(int64_t number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!index || !info) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    if (m_entries.empty()) return FS_ERR_LIST_EMPTY;
    if (number < 0 || number >= static_cast<int64_t>(m_entries.size())) return FS_ERR_INDEX_NUMBER;
    const Entry& e = m_entries[static_cast<size_t>(number)];
    *info = e.info;
    *index = e.index;
    if (!ext || m_extSlots.empty() || e.info.frametype != FS_FRAME_VIDEO ||
        (e.info.streamtype != 8 && e.info.streamtype != 13))
        return FS_OK;
    const int s = e.info.framesubtype;
    if (s == 0 || s == 18 || s == 19 || s == 20) {
        auto it = m_extSlots.find(number);
        if (it != m_extSlots.end()) *ext = m_exts[it->second];
    } else {
        // The nearest earlier frame that stored one.
        auto it = m_extSlots.lower_bound(number);
        if (it != m_extSlots.begin()) {
            --it;
            *ext = m_exts[it->second];
            if (ext->videoframesubtype == 19) ext->refdistance = 0;
        }
    }
    return FS_OK;
}

int CIndexList::GetCount(int filter, int* count)
{
    if (!count) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    int n = 0;
    for (const Entry& e : m_entries)
        if (FrameMatchesFilter(e.info, filter)) ++n;
    *count = n;
    return FS_OK;
}

int CIndexList::GetAll(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count)
{
    if (!count) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_lock);
    int matching = 0;
    for (const Entry& e : m_entries)
        if (FrameMatchesFilter(e.info, filter)) ++matching;
    const int n = maxCount < matching ? (maxCount < 0 ? 0 : maxCount) : matching;
    *count = n;
    int copied = 0;
    for (const Entry& e : m_entries) {
        if (copied >= n) break;
        if (!FrameMatchesFilter(e.info, filter)) continue;
        if (infos) infos[copied] = e.info;
        if (indexes) indexes[copied] = e.index;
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
    return m_entries.capacity() * sizeof(Entry) + m_exts.capacity() * sizeof(FS_FRAME_EXT) +
           m_extSlots.size() * (sizeof(int64_t) + sizeof(size_t) + 4 * sizeof(void*));
}

} // namespace FrameSift
} // namespace Tarvo
