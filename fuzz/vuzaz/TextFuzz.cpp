// Outside text through the decoders of the foundation library: base64, UTF-8, GB (code
// page 936), Windows-1252, the single-byte code pages and UCS-4. The first byte picks the
// output room so that short outputs are exercised too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "utils/Base64.h"
#include "utils/CharsetConvert.h"

using namespace Tarvo::Utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The room is 1..64 and never 0: a first byte of 255 gives 64.
    const int room = 1 + data[0] % 64;
    // Functions that take c_str() stop at the first zero byte, while those given n also see what
    // follows it.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1); // NUL-terminated copy
    const int n = int(text.size());

    // The length helpers size both buffers, and the count that decoding returns, not the buffer
    // size, is what gets encoded again.
    std::vector<unsigned char> decoded(size_t(base64DecodeLen(text.c_str())));
    int got = base64Decode(decoded.data(), text.c_str());
    std::vector<char> encoded(size_t(base64EncodeLen(got)));
    base64Encode(encoded.data(), decoded.data(), got);

    // One zeroed unit more than the text has bytes, so the array is not empty even when n is 0.
    std::vector<uint16_t> units(size_t(n) + 1);
    utf8_mbstowcs(units.data(), reinterpret_cast<const unsigned char*>(text.data()), n);
    std::vector<unsigned char> bytes(static_cast<size_t>(room));
    utf8_wcstombs(bytes.data(), units.data(), room);
    int len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str()); *p; p += len) {
        // A length of 0 or less would keep p in place or move it back, so the walk ends there.
        GetUnicodeFromUtf8(p, &len);
        if (len <= 0)
            break;
    }

    std::vector<char> out(static_cast<size_t>(room));
    Gb2312TUtf8(text.c_str(), out.data(), room);
    utf8TGb2312(text.c_str(), out.data(), n, room);
    Gb2312ToUni(text.c_str(), units.data(), int(units.size()));
    UniTGb2312(units.data(), int(units.size()), out.data(), room);

    cp1252_to_utf8(out.data(), room, text.data(), n);
    std::vector<char> cp(size_t(n) + 1);
    utf8_to_cp1252(text.data(), n, cp.data());
    int outSize = room, inLength = n;
    // This converter runs only when the output has at least as many bytes as the input; a room of
    // 8 skips a 9-byte text.
    if (outSize >= inLength)
        iso8859_7_to_utf8(out.data(), outSize, text.data(), inLength);
    // A code page 1251 character needs at most three bytes in UTF-8; the extra 3 keep the buffer
    // non-empty for an empty text.
    outSize = n * 3 + 3;
    inLength = n;
    std::vector<char> wide(static_cast<size_t>(outSize));
    cp1251_to_utf8(wide.data(), outSize, text.data(), inLength);
    // Rounds down to whole four-byte units: 10 bytes are passed as 8.
    UCS4ToUtf8(text.data(), n & ~3, out.data(), room);
    return 0;
}
