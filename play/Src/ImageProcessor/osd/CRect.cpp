/*
 * Intersects, tests and moves rectangles; an invalid operand is only logged, and the arithmetic
 * still runs on it.
 */
#include "CRect.h"

#include "Common/SFLog.h"

#include <algorithm>

namespace klplay {

CRect CRect::operator&(const CRect& o) const
{
    if (!isValid() || !o.isValid())
        SF_LOG(5, "CRect::operator& rect invalid\n");
    // Disjoint inputs come out inverted: spans 0-10 and 20-30 give left 20, right 10, which clear
    // turns into the all-zero rectangle.
    CRect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
    if (!r.isValid())
        r.clear();
    return r;
}

CRect& CRect::operator&=(const CRect& o)
{
    *this = *this & o;
    return *this;
}

bool CRect::intersects(const CRect& o) const
{
    if (!isValid() || !o.isValid())
        SF_LOG(5, "CRect::intersects rect invalid\n");
    if (isNull() || o.isNull())
        return false;
    return std::max(left, o.left) <= std::min(right, o.right) && std::max(top, o.top) <= std::min(bottom, o.bottom);
}

void CRect::offset(int dx, int dy)
{
    if (!isValid())
        SF_LOG(5, "CRect::offset rect invalid\n");
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
}

} // namespace klplay
