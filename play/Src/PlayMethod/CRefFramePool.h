// The picture buffers the software decoders write into. A buffer is free when its
// decoder state word says so and no queued or shown entry holds it (reference count 0).
#pragma once

#include "PlayMethod/IGetRefFrame.h"

#include <atomic>
#include <cstdint>

namespace klplay {

// Keeps three parallel arrays under one slot index: the record with its plane pointers, the
// decoder's state word and the reference count. Records point into m_state, so the pool must stay
// at one address, and copying is disabled. The counters are atomic one by one, but no lock covers
// a whole operation: GetRefFrame does not reserve the slot it returns, which stays free until its
// state or count changes.
class CRefFramePool {
public:
    static constexpr int kSlots = 85;

    CRefFramePool();
    virtual ~CRefFramePool();
    CRefFramePool(const CRefFramePool&) = delete;
    CRefFramePool& operator=(const CRefFramePool&) = delete;

    void Init();
    int SetFrameSize(int width, int height);
    void ResetStates();
    int HasFrameSize() const;
    void SetActiveSlots(int count);
    void SetMode(int avSyncType) { m_nMode.store(avSyncType); }
    void SetSpareLimit(int limit);
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate);
    int ChangeRefCount(int index, int add);
    void Release();

    int ActiveSlots() const { return m_nActive.load(); }
    int SpareLimit() const { return m_nSpareLimit.load(); }
    int Width() const { return m_nWidth.load(); }
    int Height() const { return m_nHeight.load(); }
    int RefCount(int index) const { return index >= 0 && index < kSlots ? m_refCount[index].load() : -1; }
    int32_t State(int index) const;
    SF_REF_FRAME* Record(int index) { return index >= 0 && index < kSlots ? &m_records[index] : nullptr; }

private:
    static uint8_t* AlignedAlloc(size_t size);
    static void AlignedFree(uint8_t* p);
    bool Allocate(int slot);

    SF_REF_FRAME m_records[kSlots];
    // Plain integers because records expose their addresses; the alignment serves the atomic
    // access.
    alignas(4) int32_t m_state[kSlots];
    std::atomic<int> m_refCount[kSlots];
    std::atomic<int> m_nActive{0};
    std::atomic<int> m_nWidth{0};
    std::atomic<int> m_nHeight{0};
    std::atomic<int> m_nMode{0};
    // SetSpareLimit keeps this within 2 to 12.
    std::atomic<int> m_nSpareLimit{2};
};

} // namespace klplay
