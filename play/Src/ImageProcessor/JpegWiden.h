// AVX2 forms of the JPEG encoder's widening (JpegWidenLuma, JpegWidenChroma): each widens
// the whole 32-sample steps of count samples and returns how many it did; the caller does
// the rest. Only where the processor has AVX2.
#pragma once

#include <cstdint>

namespace klplay {

#if defined(__x86_64__)
int JpegWidenLumaAvx2(const uint8_t* src, uint8_t* dst, int count);
int JpegWidenChromaAvx2(const uint8_t* src, uint8_t* dst, int count);
#endif

} // namespace klplay
