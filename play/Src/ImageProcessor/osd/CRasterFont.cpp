/*
 * Holds a whole font in one owned byte block, verifies it once and then answers lookups by
 * pointing into that block. Both constructors pass their bytes to Check, which sets m_loaded only
 * when the header, range table, glyphs and width bytes fit. FindRange tests that flag and gives
 * the range index that GetGlyph takes on trust; LookUp joins the two. Glyph pointers are borrowed
 * and die with the font object.
 */
#include "CRasterFont.h"

#include "Common/SFLog.h"
#include "utils/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;

namespace klplay {

namespace {
const char kMagic[15] = {'t', 'a', 'r', 'v', 'o', ' ', 'u', 'c', 's', ' ', 'f', 'o', 'n', 't', 0};
constexpr int kHeaderSize = 24;
constexpr int kRangeSize = 16;
} // namespace

std::unique_ptr<uint8_t[]> CRasterFont::loadFile(const char* path, int* length)
{
    *length = 0;
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    // The cap of 1 << 30 keeps the size within int, the type of length. An empty file and a failed
    // ftell (-1) are refused here as well.
    if (size <= 0 || size > (1 << 30) || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    // The trailing () zero-fills the block, so after a short read, which is only logged, the tail
    // holds zeros and not indeterminate bytes.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(size)]());
    if (!data) {
        fclose(f);
        return nullptr;
    }
    const size_t got = fread(data.get(), 1, size_t(size), f);
    fclose(f);
    if (got != size_t(size))
        SF_LOG(5, "CRasterFont loadFile, filename: %s, length: %d, ret: %d\n", path, int(size), int(got));
    *length = int(size);
    return data;
}

CRasterFont::CRasterFont(const char* path)
{
    int length = 0;
    m_data = loadFile(path, &length);
    if (!m_data) {
        SF_LOG(5, "CRasterFont::CRasterFont loadFile failed, file path: %s\n", path ? path : "");
        return;
    }
    m_size = size_t(length);
    Check(path);
}

CRasterFont::CRasterFont(const uint8_t* data, size_t size)
{
    if (!data || size == 0 || size > (1u << 30))
        return;
    m_data.reset(new (std::nothrow) uint8_t[size]);
    if (!m_data)
        return;
    memcpy(m_data.get(), data, size);
    m_size = size;
    Check("(memory)");
}

CRasterFont::~CRasterFont() = default;

int CRasterFont::RangeCount() const
{
    return int(ReadLe32(m_header + 20));
}

// Reads a field of a 16-byte range record: first code at 0, end code (exclusive) at 2, glyph width
// at 4, height at 6. Field32 reads the glyph offset at 8 and the width table offset at 12, both
// counted from the start of the file.
int CRasterFont::Field16(int range, int offset) const
{
    const uint8_t* r = m_ranges + range * kRangeSize + offset;
    return ReadLe16(r);
}

uint32_t CRasterFont::Field32(int range, int offset) const
{
    const uint8_t* r = m_ranges + range * kRangeSize + offset;
    return ReadLe32(r);
}

void CRasterFont::Check(const char* path)
{
    const uint8_t* d = m_data.get();
    if (m_size < size_t(kHeaderSize) || memcmp(d, kMagic, sizeof(kMagic)) != 0) {
        SF_LOG(5, "CRasterFont::CRasterFont error magic\n");
        m_data.reset();
        return;
    }
    const uint32_t stored = ReadLe32(d + 16);
    // RangeCount reads through m_header, so it must be set before the count is tested, and is
    // taken back on failure.
    m_header = d;
    const int count = RangeCount();
    if (stored != m_size || count < 1 || count > 255) {
        SF_LOG(5, "CRasterFont::CRasterFont file length verify failed\n");
        m_data.reset();
        m_header = nullptr;
        return;
    }
    m_ranges = d + kHeaderSize;
    // The file is untrusted: the range table, every glyph and every width byte must lie
    // inside it, glyphs must have a height and fit the glyph buffer, ranges ascend.
    bool ok = m_size >= size_t(kHeaderSize) + size_t(count) * kRangeSize;
    if (ok) {
        // Range 0 sets the distance between glyphs for all ranges: 16 x 24 pixels give 48 bytes.
        // Its fields are read only after the table is known to fit.
        const int64_t glyphSize = int64_t(Field16(0, 4)) * Field16(0, 6) / 8;
        ok = glyphSize <= int64_t(m_size);
        m_glyphSize = ok ? int32_t(glyphSize) : 0;
    }
    for (int r = 0; ok && r < count; ++r) {
        const int first = Field16(r, 0), end = Field16(r, 2), w = Field16(r, 4), h = Field16(r, 6);
        const uint64_t codes = uint64_t(end > first ? end - first : 0);
        const uint64_t glyphBytes = uint64_t(w / 8) * h;
        // Width tables are rewritten below: they may not overlap the header or ranges.
        const uint64_t tableEnd = uint64_t(kHeaderSize) + uint64_t(count) * kRangeSize;
        // The order of the && terms matters: end > first comes first, so codes - 1 cannot wrap
        // below. For 95 codes of 48 bytes at offset 40, the last glyph ends at 40 + 94 * 48 + 48 =
        // 4600, which may not pass m_size.
        ok = end > first && h > 0 && glyphBytes <= uint64_t(kGlyphBufferSize) && Field32(r, 12) >= tableEnd &&
             (r == 0 || first >= Field16(r - 1, 2)) &&
             uint64_t(Field32(r, 8)) + (codes - 1) * uint64_t(m_glyphSize) + glyphBytes <= m_size &&
             uint64_t(Field32(r, 12)) + codes <= m_size;
    }
    if (!ok) {
        SF_LOG(5, "CRasterFont::CRasterFont range table out of the file\n");
        m_data.reset();
        m_header = m_ranges = nullptr;
        return;
    }
    m_loaded = 1;
    // Digits get one advance width: the largest of them.
    uint8_t* data = m_data.get();
    for (int r = 0; r < count; ++r) {
        const int first = Field16(r, 0), end = Field16(r, 2);
        if (end > 128)
            continue;
        const uint32_t table = Field32(r, 12);
        // The maximum must be known before the first byte is overwritten, hence two passes. Widths
        // 7, 12 and 11 all become 12, so a changing number keeps its length on screen.
        int widest = 0;
        for (int c = std::max(first, 48); c <= 57 && c < end; ++c)
            widest = std::max(widest, int(data[table + (c - first)]));
        for (int c = std::max(first, 48); c <= 57 && c < end; ++c)
            data[table + (c - first)] = uint8_t(widest);
    }
    SF_LOG(5, "CRasterFont::CRasterFont loadFile success, file path: %s\n", path);
}

// Binary search for the last range whose first code is not above code; it works because Check made
// the ranges ascend without overlap. On a miss, width and height are left untouched.
int CRasterFont::FindRange(int code, int* width, int* height) const
{
    if (!m_loaded)
        return -1;
    int low = 0, high = RangeCount();
    for (;;) {
        const int mid = (low + high) / 2;
        if (mid == low)
            break;
        if (Field16(mid, 0) <= code)
            low = mid;
        else
            high = mid;
    }
    // Range 0 is never compared in the loop, and ranges may have gaps. With [32,127) and
    // [160,256), code 130 ends at range 0 and is refused here since 130 >= 127.
    if (Field16(low, 0) > code || code >= Field16(low, 2))
        return -1;
    if (width)
        *width = Field16(low, 4);
    if (height)
        *height = Field16(low, 6);
    return low;
}

// Does no checks of its own: range must come from FindRange for this same code. Code 65 in a range
// starting at 32, with 48-byte glyphs, lies 33 * 48 = 1584 bytes past the range's glyph offset.
int CRasterFont::GetGlyph(int range, int code, const uint8_t** bitmap) const
{
    const int first = Field16(range, 0);
    *bitmap = m_data.get() + Field32(range, 8) + size_t(code - first) * size_t(m_glyphSize);
    return m_data[Field32(range, 12) + (code - first)];
}

int CRasterFont::LookUp(int code, int* advance, int* height, const uint8_t** bitmap) const
{
    int w = 0, h = 0;
    int range = FindRange(code, &w, &h);
    if (range < 0) {
        // code itself must change, because GetGlyph computes its offsets from it.
        code = '?';
        range = FindRange(code, &w, &h);
    }
    if (range < 0) {
        *advance = *height = 0;
        *bitmap = nullptr;
        return 0;
    }
    *advance = GetGlyph(range, code, bitmap);
    *height = h;
    return w / 8;
}

} // namespace klplay
