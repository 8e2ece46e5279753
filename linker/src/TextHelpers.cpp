/*
 * Small UTF-16 helpers that work on single code units and return new text. Lines builds on Split,
 * and the caseless searches build on ToUpper, which follows the C locale in force.
 */
#include "TextHelpers.h"

#include <cwctype>

namespace vqrlinker {

std::vector<std::u16string> Split(const std::u16string& text, const std::u16string& delimiters)
{
    std::vector<std::u16string> out;
    if (text.empty() || delimiters.empty()) return out;
    std::u16string piece;
    for (char16_t c : text) {
        if (delimiters.find(c) != std::u16string::npos) {
            // Adjacent delimiters leave piece empty, so "/a//b" with "/" gives "a" and "b".
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return out;
}

std::u16string ToUpper(const std::u16string& text)
{
    std::u16string out = text;
    for (auto& c : out) c = char16_t(std::towupper(wint_t(c)));
    return out;
}

bool Contains(const std::u16string& text, const std::u16string& pattern, bool caseSensitive)
{
    // An empty pattern is found in any text, so callers must rule it out where that matters.
    if (!caseSensitive) return ToUpper(text).find(ToUpper(pattern)) != std::u16string::npos;
    return text == pattern || text.find(pattern) != std::u16string::npos;
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix, bool caseSensitive)
{
    if (!caseSensitive) return ToUpper(text).find(ToUpper(prefix)) == 0;
    return text.find(prefix) == 0;
}

std::u16string LfToCr(const std::u16string& text)
{
    std::u16string out = text;
    for (auto& c : out)
        if (c == u'\n') c = u'\r';
    return out;
}

std::u16string RemoveChar(const std::u16string& text, char16_t c)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t x : text)
        if (x != c) out.push_back(x);
    return out;
}

std::vector<std::u16string> Lines(const std::u16string& text)
{
    return Split(text, u"\r\n");
}

bool CopyOut(const std::u16string& text, char16_t* buffer, int size)
{
    if (!buffer || size <= 0) return false;
    // The zero needs a unit of its own: a size of 5 takes four units of text, while five are
    // refused whole rather than cut.
    if (text.size() + 1 > size_t(size)) {
        buffer[0] = 0;
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

std::u16string U16(const char* ascii)
{
    std::u16string out;
    for (; ascii && *ascii; ++ascii) out.push_back(char16_t(static_cast<unsigned char>(*ascii)));
    return out;
}

}  // namespace vqrlinker
