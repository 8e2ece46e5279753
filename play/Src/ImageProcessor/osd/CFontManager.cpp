/*
 * Keeps one owned font per path and hands out the last one requested. GetGlyph yields no bitmap
 * until LoadFont has run, and one mutex guards both the map and the current pointer.
 */
#include "CFontManager.h"

namespace klplay {

CFontManager* CFontManager::GetInstance()
{
    static CFontManager* manager = new CFontManager(); // lives until the library unloads
    return manager;
}

int CFontManager::LoadFont(const char* path)
{
    const std::string key = path ? path : "";
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = key;
    auto it = m_fonts.find(key);
    if (it == m_fonts.end())
        it = m_fonts.emplace(key, std::make_unique<CRasterFont>(key.c_str())).first;
    // This borrowed pointer stays valid because no entry is ever erased. A font that failed its
    // checks becomes current too, and its lookups yield no glyph.
    m_current = it->second.get();
    return 0;
}

const CRasterFont* CFontManager::GetCurrentFont() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_current;
}

int CFontManager::GetGlyph(int code, int size[2], const uint8_t** bitmap) const
{
    const CRasterFont* font = GetCurrentFont();
    if (!font) {
        size[0] = size[1] = 0;
        *bitmap = nullptr;
        return 0;
    }
    return font->LookUp(code, &size[0], &size[1], bitmap);
}

} // namespace klplay
