/*
 * Finds the picture size in a JPEG buffer by walking its markers. It waits for the start-of-image
 * marker FF D8, jumps over segments by their length field, and takes height and width from the
 * first marker in the range C0 to C3. No state is kept between calls.
 */
#include "ESParse/JPEGESParser.h"

namespace Tarvo {
namespace FrameSift {

CJPEGESParser::~CJPEGESParser() = default;

bool CJPEGESParser::GetPicSize(const uint8_t* p, int n, int* width, int* height)
{
    if (!p || n <= 0 || !width || !height) return false;
    bool started = false;
    int pos = 0;
    while (pos + 3 < n) {
        if (p[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t m = p[pos + 1];
        if (m == 0xD8) {
            started = true;
            pos += 2;
            continue;
        }
        if (!started) {
            ++pos;
            continue;
        }
        if (m >= 0xC0 && m <= 0xC3) {
            const int segLength = (p[pos + 2] << 8) | p[pos + 3];
            // The size occupies offsets 5 to 8 from the marker, so the length must reach 7 and the
            // segment must end inside the buffer before those bytes are read.
            if (segLength < 5 || pos + 2 + segLength > n) return false;
            const int precision = p[pos + 4];
            if (precision < 1 || precision > 16 || segLength < 6 + 1) return false;
            *height = (p[pos + 5] << 8) | p[pos + 6];
            if (segLength < 7) return false;
            *width = (p[pos + 7] << 8) | p[pos + 8];
            return true;
        }
        if (m == 0xD9) {
            pos += 2;
            continue;
        }
        if (m >= 0xC4 && m <= 0xFE) {
            const int segLength = (p[pos + 2] << 8) | p[pos + 3];
            pos += 2 + segLength;
            continue;
        }
        ++pos;
    }
    return false;
}

} // namespace FrameSift
} // namespace Tarvo
