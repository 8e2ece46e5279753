// Keeps a stream's time stamps to the stream's own pacing: a stamp that jumps far from its
// predecessors (a damaged header), or a missing one, is replaced by the predicted next
// stamp, so damage cannot stretch the stream's duration. A new time line that the stream
// keeps to (three stamps in a row that agree with each other) is taken over.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameSift {

class CTimestampGuard {
public:
    // `minPace`: the smallest step counted as the stream's pacing (shorter steps are
    // reordering or jitter); `firstLimit`: the largest jump accepted before a pace is known.
    // Both in the stamps' own unit.
    CTimestampGuard(int64_t minPace, int64_t firstLimit) : m_minPace(minPace), m_firstLimit(firstLimit) {}

    // The stamp to use for the next unit; `has` false when the unit carries none.
    int64_t Check(bool has, int64_t stamp);
    // The last Check replaced the stamp.
    bool Replaced() const { return m_replaced; }
    // The last Check found the stream's first stamp to be the damaged one (the second
    // contradicted it): a unit still pending with the first stamp should take this one.
    bool FirstWasWrong() const { return m_firstWrong; }
    void Reset();

    // Jumps above this many paces contradict the pacing.
    static constexpr int kPaces = 8;
    // Stamps in a row that must agree before a new time line is taken.
    static constexpr int kAgreeing = 3;

private:
    int64_t m_minPace;
    int64_t m_firstLimit;
    bool m_started = false;
    bool m_confirmed = false;   // a second stamp agreed with the first
    bool m_firstWrong = false;
    int64_t m_last = 0;
    int64_t m_pace = 0;
    int64_t m_candidate = 0;
    int m_agreeing = 0;
    bool m_replaced = false;
};

} // namespace FrameSift
} // namespace Tarvo
