// Writes raster font files for tests: ranges of codes with generated glyphs.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace imgtest {

struct FontRange {
    uint16_t first, end, width, height;
    // Advance width of a code; glyph byte of (code, byte index).
    std::function<uint8_t(int)> advance = [](int) { return uint8_t(8); };
    std::function<uint8_t(int, int)> glyph = [](int code, int i) { return uint8_t(code * 37 + i * 11); };
};

inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    Put16(v, at, x);
    Put16(v, at + 2, x >> 16);
}

// Glyphs are stored with the first range's glyph size, as the readers expect.
inline std::vector<uint8_t> BuildFont(const std::vector<FontRange>& ranges)
{
    std::vector<uint8_t> f(24 + 16 * ranges.size(), 0);
    memcpy(f.data(), "tarvo ucs font", 15);
    Put32(f, 20, uint32_t(ranges.size()));
    const size_t glyphSize = ranges.empty() ? 0 : size_t(ranges[0].width) * ranges[0].height / 8;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const FontRange& g = ranges[r];
        const size_t base = 24 + 16 * r;
        Put16(f, base, g.first);
        Put16(f, base + 2, g.end);
        Put16(f, base + 4, g.width);
        Put16(f, base + 6, g.height);
        Put32(f, base + 8, uint32_t(f.size()));
        const size_t own = size_t(g.width / 8) * g.height;
        for (int c = g.first; c < g.end; ++c) {
            const size_t at = f.size();
            f.resize(at + std::max(glyphSize, own), 0);
            for (size_t i = 0; i < own; ++i)
                f[at + i] = g.glyph(c, int(i));
        }
        Put32(f, base + 12, uint32_t(f.size()));
        for (int c = g.first; c < g.end; ++c)
            f.push_back(g.advance(c));
    }
    Put32(f, 16, uint32_t(f.size()));
    return f;
}

} // namespace imgtest
