// Long-block IMDCT of the hybrid filterbank: 18 spectral lines of a subband to 36 windowed
// samples, the first half added to the previous granule's overlap.
#pragma once

#include <cstdint>

// Subband samples and overlaps are clamped to this bound (4 times full scale).
constexpr int32_t kMp3SubbandLimit = (1 << 27) - 1;

// One subband: in holds 18 lines (|in| below 2^28), blockType picks the window (0, 1, 3);
// ov and out are time-major (the subband's value for time i at [32 * i]); odd negates the
// odd outputs (an odd subband's frequency inversion).
void Mp3ImdctLongC(const int32_t* in, int blockType, int32_t* ov, int32_t* out, bool odd);
// Eight subbands from an even one: in at 18 lines per subband, ov and out at the first
// subband's column. Equal to eight calls of the plain form.
using Mp3ImdctLong8Fn = void (*)(const int32_t* in, int blockType, int32_t* ov, int32_t* out);
// nullptr when the processor lacks AVX2.
Mp3ImdctLong8Fn Mp3ImdctLong8Avx2();
void Mp3ImdctLong8C(const int32_t* in, int blockType, int32_t* ov, int32_t* out);
Mp3ImdctLong8Fn Mp3SelectImdctLong8();

// Short blocks: the three 12-point IMDCTs of one subband's interleaved lines, windowed and
// overlapped within the 36 outputs, then as the long form.
void Mp3ImdctShortC(const int32_t* in, int32_t* ov, int32_t* out, bool odd);
using Mp3ImdctShort8Fn = void (*)(const int32_t* in, int32_t* ov, int32_t* out);
void Mp3ImdctShort8C(const int32_t* in, int32_t* ov, int32_t* out);
// nullptr when the processor lacks AVX2.
Mp3ImdctShort8Fn Mp3ImdctShort8Avx2();
Mp3ImdctShort8Fn Mp3SelectImdctShort8();
