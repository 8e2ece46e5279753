// Conversions between GB (code page 936), Windows and ISO single-byte code pages, UCS-2
// ("Unicode": 16-bit code units), UCS-4 and UTF-8 (the six-byte form of RFC 2279).
#pragma once

#include <cstdint>

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {

// One GB character (a mapped pair, or one byte) to a code unit; returns the bytes used or -1.
INFRACORE_EXPORT int char2uni(const unsigned char* bytes, int length, uint16_t* unit);
// One code unit to GB bytes; returns the bytes written or -1.
INFRACORE_EXPORT int uni2char(uint16_t unit, unsigned char* out, int room);
// One UTF-8 sequence; returns its length or -1. Values above 0xFFFF keep their low 16 bits.
INFRACORE_EXPORT int utf8_mbtowc(uint16_t* unit, const unsigned char* bytes, int length);
// One code unit in 1 to 3 bytes; -1 when the room is too small, 0 for a null output.
INFRACORE_EXPORT int utf8_wctomb(unsigned char* out, uint16_t unit, int room);
// One character of 1 to 3 bytes from a NUL-terminated text; *length gets 1, 2 or 3
// (0 for a NUL at the start).
INFRACORE_EXPORT uint16_t GetUnicodeFromUtf8(const unsigned char* text, int* length);

// UTF-8 to code units, until a NUL or the length; invalid sequences are skipped byte by byte.
INFRACORE_EXPORT int utf8_mbstowcs(uint16_t* units, const unsigned char* bytes, int length);
// Code units to UTF-8, until a 0 unit or the room is used up; returns the bytes written.
INFRACORE_EXPORT int utf8_wcstombs(unsigned char* out, const uint16_t* units, int room);
// GB text to code units (terminated when there is room); returns the units written.
INFRACORE_EXPORT int Gb2312ToUni(const char* text, uint16_t* units, int count);
// Code units to GB text; returns the units converted, or -1 at an unmapped unit.
INFRACORE_EXPORT int UniTGb2312(const uint16_t* units, int count, char* out, int outSize);
// GB text to UTF-8; returns the bytes written.
INFRACORE_EXPORT int Gb2312TUtf8(const char* text, char* out, int outSize);
// At most length bytes of UTF-8 to GB; returns UniTGb2312's result.
INFRACORE_EXPORT int utf8TGb2312(const char* text, char* out, int length, int outSize);
// UCS-4 units (host byte order, byteLength a multiple of 4) to UTF-8; returns the bytes
// written, no NUL.
INFRACORE_EXPORT int UCS4ToUtf8(const void* ucs4, int byteLength, char* out, int outSize);

// Windows-1252 to UTF-8: 0 when the whole result fit (and was copied), otherwise the
// size needed (nothing copied); -1 for no input.
INFRACORE_EXPORT int cp1252_to_utf8(char* out, int outSize, const char* in, int inLength);
// UTF-8 to Windows-1252; returns the bytes written (out needs room for inLength bytes).
INFRACORE_EXPORT int utf8_to_cp1252(const char* in, int inLength, char* out);

// Single-byte code pages to UTF-8. On return inLength holds the bytes consumed and outSize
// the bytes written; 0, or -1 for null pointers, no input or outSize < inLength.
#define VQR_SINGLE_BYTE_TO_UTF8(name) \
    INFRACORE_EXPORT int name##_to_utf8(char* out, int& outSize, const char* in, int& inLength); \
    INFRACORE_EXPORT int name##_char2uni(unsigned char byte, uint16_t* unit);
VQR_SINGLE_BYTE_TO_UTF8(cp862)
VQR_SINGLE_BYTE_TO_UTF8(cp874)
VQR_SINGLE_BYTE_TO_UTF8(cp1250)
VQR_SINGLE_BYTE_TO_UTF8(cp1251)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_1)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_2)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_3)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_4)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_5)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_6)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_7)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_8)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_9)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_10)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_13)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_14)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_15)
VQR_SINGLE_BYTE_TO_UTF8(iso8859_16)
#undef VQR_SINGLE_BYTE_TO_UTF8

} // namespace Utils
} // namespace Tarvo
