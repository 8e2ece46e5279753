// A raster font file: 1-bit glyph bitmaps for ranges of character codes, with an
// advance width byte per code. Every offset is checked against the file at load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace klplay {

class CRasterFont {
public:
    // Bytes of the glyph buffer that drawing scales glyphs into (144 rows of 18 bytes).
    static constexpr int kGlyphBufferSize = 2592;

    explicit CRasterFont(const char* path);
    // From bytes in memory (the same checks); for generated fonts.
    CRasterFont(const uint8_t* data, size_t size);
    virtual ~CRasterFont();

    bool IsLoaded() const { return m_loaded != 0; }
    // Range index holding code, with its glyph size; -1 when none (or not loaded).
    int FindRange(int code, int* width, int* height) const;
    // The code's advance width; *bitmap points at its glyph.
    int GetGlyph(int range, int code, const uint8_t** bitmap) const;
    // Bytes per glyph row, advance and height of code, or of "?" when code is missing;
    // 0 with a null bitmap when neither is in the font.
    int LookUp(int code, int* advance, int* height, const uint8_t** bitmap) const;

    static std::unique_ptr<uint8_t[]> loadFile(const char* path, int* length);

private:
    void Check(const char* path);
    int RangeCount() const;
    int Field16(int range, int offset) const;
    uint32_t Field32(int range, int offset) const;

    std::unique_ptr<uint8_t[]> m_data;
    const uint8_t* m_header = nullptr;
    const uint8_t* m_ranges = nullptr;
    uint8_t m_loaded = 0;
    int32_t m_glyphSize = 0;
    size_t m_size = 0;
};

} // namespace klplay
