// A raster font file from the input, then text from the input's last bytes drawn with it
// at a size from the input, read back as a mask.
#include "CRasterFont.h"
#include "CSFCdc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Last 3 bytes: font size, text length; the text sits before them.
    const int fontSize = data[size - 1];
    const size_t textLength = std::min<size_t>(data[size - 2], size - 3);
    const size_t fontLength = size - 3 - textLength;
    const std::string text(reinterpret_cast<const char*>(data + fontLength), textLength);
    klplay::CRasterFont font(data, fontLength);
    const int width = 64 + (data[size - 3] & 63) * 8, height = 48;
    klplay::CSFCdc dc(width, height, &font);
    dc.setFontSize(fontSize);
    int extent[2];
    dc.getTextExtent(extent, text.c_str(), 1024);
    uint8_t glyph[klplay::CRasterFont::kGlyphBufferSize];
    for (int code : {int('A'), int('?'), 0x4E2D, fontSize * 300})
        dc.getCharBitmap(code, extent, glyph);
    dc.drawText(klplay::CRect(-3, 2, width + 5, height - 1), text.c_str(), 1024);
    std::vector<uint8_t> mask(size_t(width) * height / 8);
    dc.getBitmapBits(klplay::CRect(0, 0, width, height), mask.data());
    return 0;
}
