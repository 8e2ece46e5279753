// UTF-16 texts for the trace log: conversions to and from UTF-8, and printf-style
// formatting of a UTF-16 format string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "netlog/Utf16.h"

namespace NET_LOG_PRIVATE {

// Formats a UTF-16 printf-style format into UTF-8 text of at most maxBytes bytes (cut at
// a character boundary). Conversions: "%s", "%ls", "%ws" and "%c" take UTF-16 (char16_t*
// and char16_t); "%S", "%hs", "%C" and "%hc" take narrow UTF-8 text and char; "%n" is
// refused (its argument is consumed, nothing is stored); the numeric conversions follow
// the C library. A null string argument prints "(null)".
std::string FormatWide(const char16_t* format, va_list& args, size_t maxBytes);

// Cuts UTF-8 text to at most maxBytes bytes without splitting a character.
void CutUtf8(std::string& text, size_t maxBytes);

}  // namespace NET_LOG_PRIVATE
