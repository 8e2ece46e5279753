/*
 * Cuts a buffer into units that each keep their leading 00 00 01, with m_pos remembering where the
 * next call goes on.
 */
#include "VideoDecode/SvacNalSplitter.h"

namespace klplay {

bool SvacNalSplitter::FindStart(size_t from, size_t* at) const
{
    if (m_length < 5) {
        return false;
    }
    // A start code counts only with two more bytes behind it; a later one stays part of the
    // preceding unit.
    for (size_t p = from; p + 5 <= m_length; ++p) {
        if (m_data[p] == 0 && m_data[p + 1] == 0 && m_data[p + 2] == 1) {
            *at = p;
            return true;
        }
    }
    return false;
}

bool SvacNalSplitter::Next(const uint8_t** unit, int* unitLength)
{
    for (;;) {
        size_t start = 0;
        if (!FindStart(m_pos, &start)) {
            m_pos = m_length;
            return false;
        }
        size_t end = m_length;
        size_t next = 0;
        // Searching from start + 3 keeps the unit's own start code from being found again.
        if (FindStart(start + 3, &next)) {
            end = next;
        }
        m_pos = end;
        // A start code followed at once by the next one carries nothing: skipped.
        if (end - start > 3) {
            *unit = m_data + start;
            *unitLength = int(end - start);
            return true;
        }
    }
}

} // namespace klplay
