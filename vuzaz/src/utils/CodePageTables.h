// Code-page tables (exported for the tests that check them against iconv), generated from iconv by vuzaz/tools/gen_codepages.py.
#pragma once

#include <cstdint>

#include "infracore_export.h"

namespace Tarvo {
namespace Utils {
namespace CodePages {

// Code page 936: entry (lead - 0x81) * 256 + trail, for lead bytes 0x81-0xFE; 0 unmapped.
extern INFRACORE_EXPORT const uint16_t kCp936Forward[126 * 256];
// Reverse: kCp936ReverseIndex[high byte] is a page number (0xFFFF: no page); the page
// kCp936Reverse[page * 256 + low byte] holds the two bytes (first byte high), 0 unmapped.
extern INFRACORE_EXPORT const uint16_t kCp936ReverseIndex[256];
extern INFRACORE_EXPORT const uint16_t kCp936Reverse[];
extern INFRACORE_EXPORT const uint16_t kCp1252[256];

#define VQR_CODE_PAGE_TABLE(name) extern INFRACORE_EXPORT const uint16_t k_##name[256];
VQR_CODE_PAGE_TABLE(cp862)
VQR_CODE_PAGE_TABLE(cp874)
VQR_CODE_PAGE_TABLE(cp1250)
VQR_CODE_PAGE_TABLE(cp1251)
VQR_CODE_PAGE_TABLE(iso8859_1)
VQR_CODE_PAGE_TABLE(iso8859_2)
VQR_CODE_PAGE_TABLE(iso8859_3)
VQR_CODE_PAGE_TABLE(iso8859_4)
VQR_CODE_PAGE_TABLE(iso8859_5)
VQR_CODE_PAGE_TABLE(iso8859_6)
VQR_CODE_PAGE_TABLE(iso8859_7)
VQR_CODE_PAGE_TABLE(iso8859_8)
VQR_CODE_PAGE_TABLE(iso8859_9)
VQR_CODE_PAGE_TABLE(iso8859_10)
VQR_CODE_PAGE_TABLE(iso8859_13)
VQR_CODE_PAGE_TABLE(iso8859_14)
VQR_CODE_PAGE_TABLE(iso8859_15)
VQR_CODE_PAGE_TABLE(iso8859_16)
#undef VQR_CODE_PAGE_TABLE

} // namespace CodePages
} // namespace Utils
} // namespace Tarvo
