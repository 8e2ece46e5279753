/*
 * Hands out picture buffers from a fixed table of slots and allocates their memory on demand.
 * SetFrameSize fixes the padded dimensions, then GetRefFrame looks for a slot whose state word is
 * free and whose reference count is 0, and gives it memory of the current size if asked. The
 * decoder changes the state through the record's pointer, while ChangeRefCount tracks the other
 * holders. When nothing is free, the pool may grow by one slot for a later call. Slot 0 is never
 * handed out.
 */
#include "PlayMethod/CRefFramePool.h"

#include "Common/SFLog.h"

#include <cstdlib>
#include <cstring>

namespace klplay {

namespace {

int32_t loadState(const int32_t& word)
{
    // The decoder holds a plain pointer to this word, so the array cannot be of std::atomic;
    // atomic_ref gives atomic access to the plain integer.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}

void storeState(int32_t& word, int32_t value)
{
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}

size_t bufferSize(int w, int h)
{
    // Room for one luma and two half-size chroma planes. For w 1920 and h 1120 that is 2080 * 1280
    // + 2 * (1040 * 640) + 128 = 3993728 bytes.
    return size_t(w + 160) * size_t(h + 160) + 2 * (size_t(w / 2 + 80) * size_t(h / 2 + 80)) + 128;
}

} // namespace

CRefFramePool::CRefFramePool()
{
    // Must come before Init, which frees each pY and would otherwise free an uninitialised
    // pointer.
    std::memset(m_records, 0, sizeof(m_records));
    for (int i = 0; i < kSlots; ++i) {
        m_state[i] = 2;
        m_refCount[i].store(0);
    }
    Init();
}

CRefFramePool::~CRefFramePool()
{
    Release();
}

int32_t CRefFramePool::State(int index) const
{
    return index >= 0 && index < kSlots ? loadState(m_state[index]) : -1;
}

void CRefFramePool::Init()
{
    for (int i = 0; i < kSlots; ++i) {
        AlignedFree(m_records[i].pY);
        std::memset(&m_records[i], 0, sizeof(m_records[i]));
        m_records[i].pState = &m_state[i];
        m_records[i].nIndex = i;
        storeState(m_state[i], 2);
        m_refCount[i].store(0);
    }
    m_nActive.store(5);
    m_nWidth.store(0);
    m_nHeight.store(0);
}

int CRefFramePool::SetFrameSize(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return -1;
    }
    const int w = (width + 15) & ~15;
    // Adds 32 lines, then rounds up to a multiple of 16: 1080 becomes 1120.
    const int h = (height + 32 + 15) & ~15;
    if (w != m_nWidth.load() || h != m_nHeight.load()) {
        const int active = m_nActive.load();
        // Only the decoder states are freed. Reference counts stay, so a picture still held keeps
        // its old buffer until GetRefFrame can replace it.
        for (int i = 0; i < active; ++i) {
            storeState(m_state[i], 2);
        }
    }
    m_nWidth.store(w);
    m_nHeight.store(h);
    return 1;
}

void CRefFramePool::ResetStates()
{
    const int active = m_nActive.load();
    for (int i = 0; i < active; ++i) {
        storeState(m_state[i], 2);
    }
}

int CRefFramePool::HasFrameSize() const
{
    return m_nWidth.load() > 0 && m_nHeight.load() > 0 ? 1 : 0;
}

void CRefFramePool::SetActiveSlots(int count)
{
    if (count < 1) {
        count = 1;
    }
    if (count > kSlots) {
        count = kSlots;
    }
    if (count != m_nActive.load()) {
        for (int i = 0; i < kSlots; ++i) {
            // 0 counts as free: GetRefFrame rewrites it to 2.
            storeState(m_state[i], 0);
        }
    }
    m_nActive.store(count);
}

void CRefFramePool::SetSpareLimit(int limit)
{
    m_nSpareLimit.store(limit < 2 ? 2 : (limit > 12 ? 12 : limit));
}

uint8_t* CRefFramePool::AlignedAlloc(size_t size)
{
    void* p = nullptr;
    if (posix_memalign(&p, 64, size) != 0) {
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

void CRefFramePool::AlignedFree(uint8_t* p)
{
    std::free(p);
}

bool CRefFramePool::Allocate(int slot)
{
    const int w = m_nWidth.load();
    const int h = m_nHeight.load();
    SF_REF_FRAME& r = m_records[slot];
    AlignedFree(r.pY);
    r.pY = r.pU = r.pV = nullptr;
    uint8_t* memory = AlignedAlloc(bufferSize(w, h));
    if (memory == nullptr) {
        r.nStrideY = r.nStrideU = r.nStrideV = 0;
        r.nLinesY = r.nLinesU = r.nLinesV = 0;
        return false;
    }
    r.pY = memory;
    // Since w and h are multiples of 16, both plane sizes are multiples of 64, so all three planes
    // keep the 64-byte alignment of the block.
    r.pU = memory + size_t(w + 160) * size_t(h + 160);
    r.pV = r.pU + size_t(w / 2 + 80) * size_t(h / 2 + 80);
    r.nStrideY = w + 32;
    r.nStrideU = r.nStrideV = w / 2 + 32;
    r.nLinesY = h + 32;
    r.nLinesU = r.nLinesV = h / 2 + 32;
    return true;
}

SF_REF_FRAME* CRefFramePool::GetRefFrame(const uint8_t* inUse, int allocate)
{
    const int active = m_nActive.load();
    const int w = m_nWidth.load();
    const int h = m_nHeight.load();
    for (int i = 1; i < active; ++i) {
        int32_t state = loadState(m_state[i]);
        if (state == 0) {
            storeState(m_state[i], 2);
            state = 2;
        }
        if (state != 2 || m_refCount[i].load() != 0) {
            continue;
        }
        SF_REF_FRAME& r = m_records[i];
        if (r.pY != nullptr && inUse != nullptr && inUse >= r.pY && inUse <= r.pU) {
            continue;
        }
        // Without allocate, the record may have no memory or memory of an earlier size.
        if (!allocate) {
            return &r;
        }
        if (r.pY != nullptr && r.nStrideY == w + 32 && r.nLinesY == h + 32) {
            return &r;
        }
        if (!Allocate(i)) {
            SF_LOG(2, "No enough memory for Decode\n");
            return nullptr;
        }
        return &r;
    }
    if (!allocate) {
        return nullptr;
    }
    int held = 0;
    for (int i = 1; i < active; ++i) {
        // Counts slots the decoder does not keep as references, such as those waiting for display.
        // With a limit of 2, one such slot lets the pool grow and two do not.
        if (loadState(m_state[i]) != 1) {
            ++held;
        }
    }
    if (m_nMode.load() == 1) {
        m_nSpareLimit.store(12);
    }
    const int limit = m_nSpareLimit.load() + (inUse != nullptr ? 1 : 0);
    if (held >= limit) {
        return nullptr;
    }
    if (active < kSlots) {
        // The call still returns null; the added slot can be found by the next one.
        m_nActive.store(active + 1);
    }
    return nullptr;
}

int CRefFramePool::ChangeRefCount(int index, int add)
{
    if (index < 1 || index >= m_nActive.load()) {
        return -1;
    }
    if (add) {
        m_refCount[index].fetch_add(1);
    } else {
        int count = m_refCount[index].load();
        // Stops at 0, so a surplus release cannot make the count negative. A failed exchange
        // reloads count before the next test.
        while (count > 0 && !m_refCount[index].compare_exchange_weak(count, count - 1)) {
        }
    }
    return 1;
}

void CRefFramePool::Release()
{
    // Frees memory whatever the reference counts say, so no picture may be in use by then. Init
    // makes the pool usable again.
    for (int i = 0; i < kSlots; ++i) {
        AlignedFree(m_records[i].pY);
        std::memset(&m_records[i], 0, sizeof(m_records[i]));
        m_records[i].pState = &m_state[i];
        m_records[i].nIndex = i;
        m_refCount[i].store(0);
    }
    m_nWidth.store(0);
    m_nHeight.store(0);
    m_nActive.store(0);
}

} // namespace klplay
