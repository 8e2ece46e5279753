// UTF-8 and UTF-16 conversions on damaged input: never out of bounds, and valid text
// survives the round trip.
#include <cstddef>
#include <cstdint>
#include <string>

#include "netlog/Utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = NET_LOG_PRIVATE::Utf8ToUtf16(bytes);
    const std::string back = NET_LOG_PRIVATE::Utf16ToUtf8(wide);
    // What came back is valid UTF-8, so it converts back to the same UTF-16.
    if (NET_LOG_PRIVATE::Utf8ToUtf16(back) != wide) __builtin_trap();

    // The same bytes read as UTF-16 units.
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = char16_t(data[i] | (data[i + 1] << 8));
    const std::string narrow = NET_LOG_PRIVATE::Utf16ToUtf8(units);
    if (NET_LOG_PRIVATE::Utf16ToUtf8(NET_LOG_PRIVATE::Utf8ToUtf16(narrow)) != narrow) __builtin_trap();
    return 0;
}
