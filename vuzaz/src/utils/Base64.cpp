/*
 * Turns bytes into padded Base64 text and back. The two length functions give the buffer size to
 * allocate before calling the matching conversion. Decoding ends quietly at the first character
 * outside the alphabet, which includes '=', a line break and the terminating NUL, so the returned
 * byte count is the only sign of how far it got.
 */
#include "utils/Base64.h"

#include <cstdint>

namespace Tarvo {
namespace Utils {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, or -1.
inline int decodeChar(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Counts the leading characters that base64Decode would accept; the NUL is outside the alphabet
// and ends the run.
int alphabetRun(const char* text)
{
    int n = 0;
    if (!text)
        return 0;
    while (decodeChar(static_cast<unsigned char>(text[n])) >= 0)
        ++n;
    return n;
}

} // namespace

int base64EncodeLen(int n)
{
    if (n < 0)
        n = 0;
    // Four input bytes give (4 + 2) / 3 * 4 + 1 = 9: two groups of four characters and the NUL.
    return (n + 2) / 3 * 4 + 1;
}

int base64Encode(char* dst, const void* src, int n)
{
    if (!dst)
        return 0;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    if (!in || n < 0)
        n = 0;
    char* out = dst;
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    int rest = n - i;
    if (rest == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out++ = '\0';
    // The count includes the NUL, so it equals base64EncodeLen(n).
    return static_cast<int>(out - dst);
}

int base64DecodeLen(const char* text)
{
    int c = alphabetRun(text);
    // An upper bound: "TQ==" has a run of 2 and gives 4, while decoding writes one byte and the
    // closing zero.
    return (c + 3) / 4 * 3 + 1;
}

int base64Decode(void* dst, const char* text)
{
    if (!dst)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    int count = 0;
    if (text) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        int v[4];
        int got = 0;
        for (;; ++p) {
            int d = decodeChar(*p);
            if (d < 0)
                break;
            v[got++] = d;
            if (got == 4) {
                out[count++] = uint8_t((v[0] << 2) | (v[1] >> 4));
                out[count++] = uint8_t((v[1] << 4) | (v[2] >> 2));
                out[count++] = uint8_t((v[2] << 6) | v[3]);
                got = 0;
            }
        }
        // Two leftover characters carry 12 bits, enough for one byte, and three carry two bytes. A
        // single one holds only 6 bits and is dropped.
        if (got >= 2)
            out[count++] = uint8_t((v[0] << 2) | (v[1] >> 4));
        if (got == 3)
            out[count++] = uint8_t((v[1] << 4) | (v[2] >> 2));
    }
    out[count] = 0;
    return count;
}

} // namespace Utils
} // namespace Tarvo
