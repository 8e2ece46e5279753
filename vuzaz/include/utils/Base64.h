// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

// (n + 2) / 3 * 4 + 1: the encoded length plus the terminating NUL.
INFRACORE_EXPORT int base64EncodeLen(int n);
// Encodes n bytes into dst and terminates the text; returns the bytes written, NUL included.
INFRACORE_EXPORT int base64Encode(char* dst, const void* src, int n);
// Room needed to decode the leading run of alphabet characters of text (NUL included).
INFRACORE_EXPORT int base64DecodeLen(const char* text);
// Decodes the leading run of alphabet characters; stops at the first other character
// ("=", NUL, blank, line break, anything else). Returns the decoded byte count; a NUL is
// written after the bytes.
INFRACORE_EXPORT int base64Decode(void* dst, const char* text);

} // namespace Utils
} // namespace Tarvo
