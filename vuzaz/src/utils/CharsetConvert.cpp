/*
 * Converts text between code page 936, UTF-8, UCS-4 and a set of single-byte code pages, mostly
 * with 16-bit Unicode units as the middle form. The per-character functions report the bytes used
 * or written, or -1, and the string functions loop over them. These loops differ in what they do
 * with bad input (skip it, stop, or fail) and in what they return (bytes, units or characters), so
 * check both before swapping one for another. Several of them add no terminator.
 */
#include "utils/CharsetConvert.h"

#include <cstring>
#include <vector>

#include "utils/CodePageTables.h"
#include "utils/InternalLog.h"

namespace Tarvo {
namespace Utils {

namespace {

// The six rows of UTF-8 (RFC 2279): lead-byte mask and value, shift, largest and smallest
// value of each length.
struct Utf8Row {
    int cmask;
    int cval;
    int shift;
    long lmask;
    long lval;
};

// Row n describes sequences of n bytes; the zero mask in the last row ends the loops.
const Utf8Row kUtf8Table[] = {
    {0x80, 0x00, 0 * 6, 0x7F, 0},
    {0xE0, 0xC0, 1 * 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 2 * 6, 0xFFFF, 0x800},
    {0xF8, 0xF0, 3 * 6, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 4 * 6, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 5 * 6, 0x7FFFFFFF, 0x4000000},
    {0, 0, 0, 0, 0},
};

// Encodes a value of up to 31 bits; -1 when the room is too small.
int utf8EncodeLong(unsigned char* s, long value, int room)
{
    // Room shrinks with each row, so the row for n bytes is reached only if n bytes fit. 0x20AC
    // passes the limits 0x7F and 0x7FF and stops at the third row, giving E2 82 AC; with room 2
    // the loop ends first and returns -1.
    int nc = 0;
    for (const Utf8Row* t = kUtf8Table; t->cmask && room; ++t, --room) {
        ++nc;
        if (value <= t->lmask) {
            int c = t->shift;
            *s = static_cast<unsigned char>(t->cval | (value >> c));
            while (c > 0) {
                c -= 6;
                ++s;
                *s = static_cast<unsigned char>(0x80 | ((value >> c) & 0x3F));
            }
            return nc;
        }
    }
    return -1;
}

// Byte 0x80 becomes the euro sign; any other byte keeps its value, also one above 0x80 that has no
// partner byte.
inline int gbSingleByte(unsigned char b, uint16_t* unit)
{
    if (b < 0x80)
        *unit = b;
    else if (b == 0x80)
        *unit = 0x20AC;
    else
        *unit = b;
    return 1;
}

// Both sizes work in two directions: on entry they hold the room and the input length, on return
// the bytes written and consumed. A full output still returns 0, so the caller must compare
// inLength to see whether all input was taken. On -1 they are unchanged.
int singleByteToUtf8(const uint16_t* table, char* out, int& outSize, const char* in, int& inLength)
{
    if (!out || !in || inLength < 1 || outSize < inLength)
        return -1;
    int room = outSize;
    int written = 0;
    int consumed = 0;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    for (; consumed < inLength; ++consumed) {
        uint16_t unit = table[static_cast<unsigned char>(in[consumed])];
        // An entry of 0 marks a byte without a character; it counts as consumed but writes
        // nothing.
        if (unit == 0)
            continue;
        int n = utf8_wctomb(o + written, unit, room - written);
        if (n < 0)
            break;
        written += n;
    }
    inLength = consumed;
    outSize = written;
    return 0;
}

// Returns 1 for a mapped byte and -1 otherwise; unit may be null when only the answer matters.
int singleByteLookup(const uint16_t* table, unsigned char byte, uint16_t* unit)
{
    uint16_t u = table[byte];
    if (u == 0)
        return -1;
    if (unit)
        *unit = u;
    return 1;
}

inline bool cp1252Undefined(unsigned char b)
{
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

} // namespace

// Decodes one character of code page 936 and returns the bytes used, 1 or 2, or -1 for an unmapped
// pair. A lead byte at the end of the input or before a NUL is taken as a single byte.
int char2uni(const unsigned char* bytes, int length, uint16_t* unit)
{
    if (!bytes || !unit || length < 1)
        return -1;
    unsigned char lead = bytes[0];
    if (length >= 2 && lead >= 0x81 && lead <= 0xFE && bytes[1] != 0) {
        // The table has 256 entries per lead byte, starting at 0x81. B0 A1 reads entry 47 * 256 +
        // 161 = 12193.
        uint16_t u = CodePages::kCp936Forward[(lead - 0x81) * 256 + bytes[1]];
        if (u == 0)
            return -1;
        *unit = u;
        return 2;
    }
    return gbSingleByte(lead, unit);
}

int uni2char(uint16_t unit, unsigned char* out, int room)
{
    if (!out || room < 1)
        return -1;
    // Two-step lookup: the high byte selects a page, with 0xFFFF for none, and the low byte the
    // entry in it. For 0x4E2D that is the page of 0x4E, entry 0x2D.
    uint16_t page = CodePages::kCp936ReverseIndex[unit >> 8];
    if ((unit >> 8) != 0 && page != 0xFFFF) {
        uint16_t code = CodePages::kCp936Reverse[page * 256u + (unit & 0xFF)];
        if (code == 0 || room < 2)
            return -1;
        out[0] = static_cast<unsigned char>(code >> 8);
        out[1] = static_cast<unsigned char>(code & 0xFF);
        return 2;
    }
    // Units 0x01 to 0xFF skip the table and leave as one byte of the same value. Unit 0 and units
    // without a page give -1.
    if (unit >= 0x01 && unit <= 0xFF) {
        out[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    return -1;
}

// Decodes one sequence of at most n bytes and returns its length. It collects continuation bytes
// row by row until the lead byte matches the row for that length.
int utf8_mbtowc(uint16_t* unit, const unsigned char* s, int n)
{
    if (!s || !unit || n < 1)
        return -1;
    int nc = 0;
    long c0 = *s;
    long l = c0;
    for (const Utf8Row* t = kUtf8Table; t->cmask; ++t) {
        ++nc;
        if ((c0 & t->cmask) == t->cval) {
            l &= t->lmask;
            // Rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must at
            // least hold.
            if (l < t->lval)
                return -1;
            *unit = static_cast<uint16_t>(l);
            return nc;
        }
        if (n <= nc)
            return -1;
        ++s;
        // The XOR turns a continuation byte into its six payload bits; if either of the top two
        // bits is still set, it was no continuation byte. A NUL becomes 0x80 and fails here too.
        long c = (*s ^ 0x80) & 0xFF;
        if (c & 0xC0)
            return -1;
        l = (l << 6) | c;
    }
    return -1;
}

// Three bytes are enough for any 16-bit unit, hence the cap.
int utf8_wctomb(unsigned char* out, uint16_t unit, int room)
{
    if (!out)
        return 0;
    return utf8EncodeLong(out, unit, room > 3 ? 3 : room);
}

// Reads one character from NUL-terminated text and stores in length how far to advance. That is 0
// only for null or empty text, so a loop can use it as its end test; a return of 0 with a nonzero
// length means a skipped byte or broken sequence.
uint16_t GetUnicodeFromUtf8(const unsigned char* text, int* length)
{
    int dummy;
    if (!length)
        length = &dummy;
    *length = 0;
    if (!text || text[0] == 0)
        return 0;
    unsigned char c = text[0];
    int need;
    uint16_t value;
    if (c < 0x80) {
        *length = 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        need = 1;
        value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        need = 2;
        value = c & 0x0F;
    } else {
        // A continuation byte or a lead byte of more than 3 bytes: skip the one byte, so a
        // caller that advances by the length never stops on it.
        *length = 1;
        return 0;
    }
    // A NUL fails the continuation test, so reading never goes past the terminator.
    for (int i = 1; i <= need; ++i) {
        unsigned char d = text[i];
        if ((d & 0xC0) != 0x80) {
            // Cut by a NUL or broken by another byte: the bytes before it are used up, the
            // breaking byte starts the next character.
            *length = i;
            return 0;
        }
        value = static_cast<uint16_t>((value << 6) | (d & 0x3F));
    }
    *length = need + 1;
    return value;
}

// The limit n counts input bytes, not output units. Each unit uses at least one byte, so units
// needs room for up to n entries. No terminator is written.
int utf8_mbstowcs(uint16_t* units, const unsigned char* s, int n)
{
    if (!units || !s)
        return 0;
    uint16_t* op = units;
    const unsigned char* ip = s;
    while (n > 0 && *ip) {
        if (*ip & 0x80) {
            int size = utf8_mbtowc(op, ip, n);
            if (size == -1) {
                // After a bad sequence only one byte is skipped, so decoding can pick up again at
                // the next lead byte.
                ++ip;
                --n;
            } else {
                ++op;
                ip += size;
                n -= size;
            }
        } else {
            *op++ = *ip++;
            --n;
        }
    }
    return static_cast<int>(op - units);
}

// Stops at a zero unit or when the room is used up and returns the bytes written, without a
// terminator.
int utf8_wcstombs(unsigned char* out, const uint16_t* units, int room)
{
    if (!out || !units)
        return 0;
    unsigned char* op = out;
    const uint16_t* ip = units;
    while (room > 0 && *ip) {
        if (*ip > 0x7F) {
            int size = utf8_wctomb(op, *ip, room);
            if (size == -1) {
                // A character that does not fit costs one byte of room and is left out, and the
                // loop goes on. With room 2, 0x4E2D is dropped and a following 'A' is still
                // written.
                --room;
            } else {
                op += size;
                room -= size;
            }
        } else {
            *op++ = static_cast<unsigned char>(*ip);
            --room;
        }
        ++ip;
    }
    return static_cast<int>(op - out);
}

// Here count is the capacity in units. The result is the number of units written; when it equals
// count, there is no terminating zero.
int Gb2312ToUni(const char* text, uint16_t* units, int count)
{
    if (!text || !units || count <= 0)
        return 0;
    std::memset(units, 0, sizeof(uint16_t) * size_t(count));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int left = static_cast<int>(std::strlen(text));
    int written = 0;
    while (left > 0 && written < count) {
        uint16_t u = 0;
        int used = char2uni(p, left, &u);
        // With these arguments char2uni fails only on a pair, so two bytes are left and the skip
        // cannot pass the end.
        if (used < 0) {
            // An unmapped pair is skipped whole.
            used = 2;
        } else {
            units[written++] = u;
        }
        p += used;
        left -= used;
    }
    if (written < count)
        units[written] = 0;
    return written;
}

// Returns the number of characters, not bytes. A unit without a code ends the call with -1, and
// the characters before it stay in out.
int UniTGb2312(const uint16_t* units, int count, char* out, int outSize)
{
    if (!units || !out || outSize <= 0)
        return 0;
    std::memset(out, 0, size_t(outSize));
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int pos = 0;
    int converted = 0;
    for (int i = 0; i < count && units[i] != 0; ++i) {
        unsigned char bytes[2];
        int n = uni2char(units[i], bytes, 2);
        if (n < 0)
            return -1;
        // A two-byte character is never split at the end of the buffer.
        if (pos + n > outSize)
            break;
        std::memcpy(o + pos, bytes, size_t(n));
        pos += n;
        ++converted;
    }
    if (pos < outSize)
        o[pos] = 0;
    return converted;
}

// Returns the bytes written. Since out is zeroed first, the text is terminated unless it fills all
// of outSize.
int Gb2312TUtf8(const char* text, char* out, int outSize)
{
    if (!text || !*text || !out || outSize <= 0)
        return 0;
    std::memset(out, 0, size_t(outSize));
    // One pass with the rules of Gb2312ToUni followed by utf8_wcstombs: unmapped pairs are
    // skipped, a character that does not fit takes one byte of room and is dropped.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int left = static_cast<int>(std::strlen(text));
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int room = outSize;
    while (left > 0 && room > 0) {
        uint16_t u = 0;
        int used = char2uni(p, left, &u);
        if (used < 0) {
            p += 2;
            left -= 2;
            continue;
        }
        p += used;
        left -= used;
        if (u <= 0x7F) {
            *o++ = static_cast<unsigned char>(u);
            --room;
            continue;
        }
        int n = utf8_wctomb(o, u, room);
        if (n < 0) {
            --room;
        } else {
            o += n;
            room -= n;
        }
    }
    return static_cast<int>(o - reinterpret_cast<unsigned char*>(out));
}

// Length is the byte count of text and outSize the room in out. The result is that of UniTGb2312:
// characters converted, or -1 for a character outside the code page.
int utf8TGb2312(const char* text, char* out, int length, int outSize)
{
    if (!text || !*text || !out || length <= 0)
        return 0;
    // Each unit comes from at least one byte, so length units and a terminator suffice.
    std::vector<uint16_t> units(size_t(length) + 1, 0);
    int n = utf8_mbstowcs(units.data(), reinterpret_cast<const unsigned char*>(text), length);
    units[size_t(n)] = 0;
    return UniTGb2312(units.data(), n, out, outSize);
}

// Takes 32-bit values in the machine's byte order and returns the bytes written, without a
// terminator. The byte length must be a multiple of 4.
int UCS4ToUtf8(const void* ucs4, int byteLength, char* out, int outSize)
{
    if (!ucs4) {
        Tarvo::Vuzaz::logWarn("ucs4 is invalid\n");
        return 0;
    }
    if (!out) {
        Tarvo::Vuzaz::logWarn("utf8 is invalid\n");
        return 0;
    }
    if (byteLength < 0 || byteLength % 4 != 0) {
        Tarvo::Vuzaz::logWarn("UCS4ToUtf8 ucs4Len error\n");
        return 0;
    }
    const unsigned char* in = static_cast<const unsigned char*>(ucs4);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int written = 0;
    for (int i = 0; i < byteLength; i += 4) {
        uint32_t unit;
        // Copying allows input that is not aligned for 32-bit access.
        std::memcpy(&unit, in + i, 4);
        // UTF-8 in the six-row form ends at 31 bits; larger values are skipped.
        if (unit > 0x7FFFFFFFu)
            continue;
        unsigned char bytes[6];
        int n = utf8EncodeLong(bytes, long(unit), 6);
        if (n < 0)
            continue;
        if (written + n > outSize) {
            Tarvo::Vuzaz::logWarn("UCS4ToUtf8 utf8Size error\n");
            return written;
        }
        std::memcpy(o + written, bytes, size_t(n));
        written += n;
    }
    return written;
}

// Returns 0 on success, -1 for missing input, and the needed size when out is null or too small,
// so a first call with null asks for the size. Nothing is written in that case.
int cp1252_to_utf8(char* out, int outSize, const char* in, int inLength)
{
    if (!in || inLength <= 0)
        return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    // Codes: mapping stops at the first undefined byte; every byte from there is code 0.
    std::vector<uint16_t> codes(size_t(inLength), 0);
    for (int i = 0; i < inLength; ++i) {
        if (cp1252Undefined(p[i]))
            break;
        codes[size_t(i)] = CodePages::kCp1252[p[i]];
    }
    int needed = 0;
    // Counts as the encoder does: 0xE9 takes two bytes and the euro sign three. Code 0 counts as
    // one byte, so the part after an undefined byte becomes NULs in the output.
    for (uint16_t c : codes)
        needed += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (!out || needed > outSize)
        return needed;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    int pos = 0;
    for (uint16_t c : codes) {
        if (c < 0x80)
            o[pos++] = static_cast<unsigned char>(c);
        else
            pos += utf8EncodeLong(o + pos, c, 3);
    }
    return 0;
}

// Stops at the first malformed or cut-off sequence and returns the bytes written so far. Each
// character gives at most one byte, so inLength bytes of room are enough; no terminator is added.
int utf8_to_cp1252(const char* in, int inLength, char* out)
{
    if (!in || !out || inLength <= 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    int pos = 0;
    int written = 0;
    while (pos < inLength) {
        unsigned char c = p[pos];
        int len;
        long code;
        if (c < 0x80) {
            len = 1;
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            code = c & 0x07;
        } else if ((c & 0xFC) == 0xF8) {
            len = 5;
            code = c & 0x03;
        } else if ((c & 0xFE) == 0xFC) {
            len = 6;
            code = c & 0x01;
        } else {
            break; // a continuation byte (or 0xFE, 0xFF) where a lead byte belongs
        }
        if (pos + len > inLength)
            break;
        bool bad = false;
        for (int k = 1; k < len; ++k) {
            unsigned char d = p[pos + k];
            if ((d & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            code = (code << 6) | (d & 0x3F);
        }
        if (bad)
            break;
        pos += len;
        int byte = -1;
        // Most Western text maps to itself and skips the search. The euro sign, 0x20AC, is above
        // 255 and is found by the scan at byte 0x80.
        if (code >= 0 && code < 256 && CodePages::kCp1252[code] == code) {
            byte = int(code);
        } else {
            for (int b = 0; b < 256; ++b) {
                if (CodePages::kCp1252[b] == code) {
                    byte = b;
                    break;
                }
            }
        }
        // A character that code page 1252 lacks is dropped and the conversion goes on.
        if (byte >= 0)
            out[written++] = static_cast<char>(byte);
    }
    return written;
}

// Defines the string conversion and the one-byte lookup for a code page. The name is pasted into
// both function names and into the table name, so cp862 needs a table called k_cp862.
#define VQR_SINGLE_BYTE_IMPL(name)                                                            \
    int name##_to_utf8(char* out, int& outSize, const char* in, int& inLength)                \
    {                                                                                         \
        return singleByteToUtf8(CodePages::k_##name, out, outSize, in, inLength);            \
    }                                                                                         \
    int name##_char2uni(unsigned char byte, uint16_t* unit)                                   \
    {                                                                                         \
        return singleByteLookup(CodePages::k_##name, byte, unit);                             \
    }
VQR_SINGLE_BYTE_IMPL(cp862)
VQR_SINGLE_BYTE_IMPL(cp874)
VQR_SINGLE_BYTE_IMPL(cp1250)
VQR_SINGLE_BYTE_IMPL(cp1251)
VQR_SINGLE_BYTE_IMPL(iso8859_1)
VQR_SINGLE_BYTE_IMPL(iso8859_2)
VQR_SINGLE_BYTE_IMPL(iso8859_3)
VQR_SINGLE_BYTE_IMPL(iso8859_4)
VQR_SINGLE_BYTE_IMPL(iso8859_5)
VQR_SINGLE_BYTE_IMPL(iso8859_6)
VQR_SINGLE_BYTE_IMPL(iso8859_7)
VQR_SINGLE_BYTE_IMPL(iso8859_8)
VQR_SINGLE_BYTE_IMPL(iso8859_9)
VQR_SINGLE_BYTE_IMPL(iso8859_10)
VQR_SINGLE_BYTE_IMPL(iso8859_13)
VQR_SINGLE_BYTE_IMPL(iso8859_14)
VQR_SINGLE_BYTE_IMPL(iso8859_15)
VQR_SINGLE_BYTE_IMPL(iso8859_16)
#undef VQR_SINGLE_BYTE_IMPL

} // namespace Utils
} // namespace Tarvo
