// Access units of an H.264 Annex B stream that carries access unit delimiters.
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
    std::vector<AccessUnit> units;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
            continue;
        }
        const size_t start = i > 0 && b[i - 1] == 0 ? i - 1 : i;
        const int type = b[i + 3] & 0x1F;
        if (type == 9) {
            if (!units.empty()) {
                units.back().end = start;
            }
            units.push_back(AccessUnit{start, b.size(), false});
        } else if (type == 5 && !units.empty()) {
            units.back().intra = true;
        }
        i += 3;
    }
    return units;
}

} // namespace klplay::test
