// Access units of an H.264 Annex B stream, with or without access unit delimiters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace klplay::test {

struct AccessUnit {
    size_t begin;
    size_t end;
    bool intra;
};

inline std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& b)
{
    // A picture begins at an access unit delimiter; in a stream without them, at a
    // parameter set or SEI that follows a slice, or at a slice whose first macroblock is 0
    // that follows a slice.
    std::vector<AccessUnit> units;
    bool afterSlice = false;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
            continue;
        }
        const size_t start = i > 0 && b[i - 1] == 0 ? i - 1 : i;
        const int type = b[i + 3] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool begins = type == 9 || units.empty() ||
                            (afterSlice && (type == 6 || type == 7 || type == 8 || (slice && (b[i + 4] & 0x80))));
        if (begins) {
            if (!units.empty()) {
                units.back().end = start;
            }
            units.push_back(AccessUnit{start, b.size(), false});
        }
        if (type == 5) {
            units.back().intra = true;
        }
        afterSlice = slice;
        i += 3;
    }
    return units;
}

} // namespace klplay::test
