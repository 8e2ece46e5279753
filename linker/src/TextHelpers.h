// Text helpers of the link library, on UTF-16 text.
#pragma once

#include <string>
#include <vector>

namespace vqrlinker {

// Pieces of text between any of the delimiter characters; empty pieces never appear.
std::vector<std::u16string> Split(const std::u16string& text, const std::u16string& delimiters);
// Whether pattern occurs in text (equal texts included); without caseSensitive both are
// compared in upper case.
bool Contains(const std::u16string& text, const std::u16string& pattern, bool caseSensitive);
// Whether text starts with prefix; without caseSensitive compared in upper case.
bool StartsWith(const std::u16string& text, const std::u16string& prefix, bool caseSensitive);
std::u16string ToUpper(const std::u16string& text);
std::u16string LfToCr(const std::u16string& text);
std::u16string RemoveChar(const std::u16string& text, char16_t c);
// The lines of adb output, whichever of LF, CR LF or CR CR LF ends them; empty lines dropped.
std::vector<std::u16string> Lines(const std::u16string& text);
// Copies text with its terminating zero into buffer when it fits size units; otherwise the
// buffer gets the empty text (when size > 0) and the result is false.
bool CopyOut(const std::u16string& text, char16_t* buffer, int size);
// A literal as UTF-16 (ASCII only).
std::u16string U16(const char* ascii);

}  // namespace vqrlinker
