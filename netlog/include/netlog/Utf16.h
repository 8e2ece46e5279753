// UTF-8 and UTF-16 conversions shared by the trace log and the modules that link it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace NET_LOG_PRIVATE {

// UTF-16 to UTF-8; an unpaired surrogate becomes '?'.
std::string Utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed byte sequence becomes '?'.
std::u16string Utf8ToUtf16(std::string_view text);
// Length of a zero-terminated UTF-16 text (0 for null).
size_t U16Length(const char16_t* text);

}  // namespace NET_LOG_PRIVATE
