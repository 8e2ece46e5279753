#include "StreamAnalzyer/TimestampGuard.h"

namespace Tarvo {
namespace FrameSift {

namespace {
int64_t Abs(int64_t v) { return v < 0 ? -v : v; }
} // namespace

void CTimestampGuard::Reset()
{
    m_started = m_confirmed = m_firstWrong = false;
    m_last = m_pace = m_candidate = 0;
    m_agreeing = 0;
    m_replaced = false;
}

int64_t CTimestampGuard::Check(bool has, int64_t stamp)
{
    m_replaced = false;
    m_firstWrong = false;
    if (!m_started) {
        if (!has) {
            m_replaced = true;
            return stamp;
        }
        m_started = true;
        m_last = stamp;
        return stamp;
    }
    const int64_t limit = m_pace > 0 ? m_pace * kPaces : m_firstLimit;
    if (has && !m_confirmed) {
        // Nothing vouches for the first stamp but the next ones: it stands when the second
        // or the third agrees with it; when the second and third agree with each other
        // instead, the stream starts again from them.
        if (Abs(stamp - m_last) <= limit) {
            m_confirmed = true;
        } else if (m_agreeing > 0 && Abs(stamp - m_candidate) <= limit) {
            m_confirmed = true;
            m_firstWrong = true;
            m_agreeing = 0;
            m_last = stamp;
            return stamp;
        } else if (m_agreeing > 0) {
            m_confirmed = true;  // three that disagree: keep to the first
        }
    }
    if (has) {
        const int64_t step = stamp - m_last;
        if (Abs(step) <= limit) {
            if (step >= m_minPace && (m_pace == 0 || step < m_pace)) m_pace = step;
            m_last = stamp;
            m_agreeing = 0;
            return stamp;
        }
        // A jump: damage, or the start of a new time line the following stamps keep to.
        if (m_agreeing > 0 && Abs(stamp - m_candidate) <= limit) {
            if (++m_agreeing >= kAgreeing) {
                m_last = stamp;
                m_agreeing = 0;
                return stamp;
            }
        } else {
            m_agreeing = 1;
        }
        m_candidate = stamp;
    }
    m_replaced = true;
    m_last += m_pace;
    return m_last;
}

} // namespace FrameSift
} // namespace Tarvo
