// An interlocked 32-bit counter.
#pragma once

#include <atomic>
#include <cstdint>

namespace klplay {

// Wraps an atomic integer: Increment and Decrement return the new value, so exactly one caller
// sees a count reach 0, while Exchange returns the old one.
class CSFAtomicCount {
public:
    explicit CSFAtomicCount(int32_t initial = 0) : m_value(initial) {}
    virtual ~CSFAtomicCount() = default;
    CSFAtomicCount(const CSFAtomicCount&) = delete;
    CSFAtomicCount& operator=(const CSFAtomicCount&) = delete;

    int32_t Increment() { return m_value.fetch_add(1) + 1; }
    int32_t Decrement() { return m_value.fetch_sub(1) - 1; }
    int32_t Exchange(int32_t value) { return m_value.exchange(value); }
    // A relaxed snapshot that orders no other memory.
    int32_t GetValue() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_value;
};

} // namespace klplay
