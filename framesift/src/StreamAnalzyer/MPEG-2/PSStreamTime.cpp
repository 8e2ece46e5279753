#include "StreamAnalzyer/MPEG-2/PSStreamShared.h"

namespace Tarvo {
namespace FrameSift {

namespace {
// The length of a month (1..12), by the shared calendar check.
int DaysIn(int y, int m)
{
    int days = 31;
    while (days > 28 && IsDayPastMonthEnd(y, m, days)) --days;
    return days;
}
void CarryUp(FSDateTime& t)
{
    if (t.millisecond >= 1000) {
        t.second += t.millisecond / 1000;
        t.millisecond %= 1000;
    }
    if (t.second >= 60) {
        t.minute += t.second / 60;
        t.second %= 60;
    }
    if (t.minute >= 60) {
        t.hour += t.minute / 60;
        t.minute %= 60;
    }
    while (t.hour >= 24) {
        t.hour -= 24;
        ++t.day;
    }
    // A date-time without a month (no descriptor yet) has no calendar to carry through.
    if (t.month < 1 || t.month > 12) return;
    // Days carried past the month's end go into the next month (an advance over more than
    // one day keeps its days rather than restarting at the 1st).
    while (IsDayPastMonthEnd(t.year, t.month, t.day)) {
        t.day -= DaysIn(t.year, t.month);
        if (t.day < 1) t.day = 1;
        if (++t.month > 12) {
            t.month = 1;
            ++t.year;
        }
    }
}
} // namespace

void AdvanceDateTime(FSDateTime& t, uint32_t ms)
{
    t.millisecond += static_cast<int32_t>(ms % 1000);
    t.second += static_cast<int32_t>(ms / 1000 % 60);
    const uint32_t minutes = ms / 60000;
    t.minute += static_cast<int32_t>(minutes % 60);
    t.hour += static_cast<int32_t>(minutes / 60 % 24);
    t.day += static_cast<int32_t>(minutes / 1440);
    CarryUp(t);
}

void CPSStream::AdvanceByTimestamp(int kind, uint32_t t, FSDateTime& dt)
{
    const uint32_t last = m_lastTs[kind];
    const uint32_t delta = t >= last ? t - last : t + 1 - last;
    m_accum[kind] += delta;
    dt = m_iFrameTime;
    dt.millisecond = m_iFrameTime.millisecond + static_cast<int32_t>(m_accum[kind] % 1000);
    if (m_accum[kind] >= 1000) dt.second = m_iFrameTime.second + static_cast<int32_t>(m_accum[kind] / 1000);
    CarryUp(dt);
}

} // namespace FrameSift
} // namespace Tarvo
