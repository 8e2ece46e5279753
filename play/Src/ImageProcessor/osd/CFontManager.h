// The process-wide holder of the current raster font. Fonts are kept by path for the
// life of the library, so a drawing context never loses the font it uses.
#pragma once

#include "CRasterFont.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace klplay {

class CFontManager {
public:
    static CFontManager* GetInstance();

    // Makes the font of path current, loading it on its first use; 0.
    int LoadFont(const char* path);
    const CRasterFont* GetCurrentFont() const;
    // Bytes per glyph row of code (or of "?"); size becomes (advance, height). 0 with a
    // null bitmap when there is no font or no glyph.
    int GetGlyph(int code, int size[2], const uint8_t** bitmap) const;

private:
    CFontManager() = default;

    mutable std::mutex m_lock;
    std::map<std::string, std::unique_ptr<CRasterFont>> m_fonts;
    const CRasterFont* m_current = nullptr;
    std::string m_path;
};

} // namespace klplay
