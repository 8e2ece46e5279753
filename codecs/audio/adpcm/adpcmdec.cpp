/*
 * Cuts an input stream into blocks of one fixed size and decodes each into 16-bit mono samples by
 * one of seven 4-bit ADPCM schemes. The decode call gathers bytes in the handle's buffer, so a
 * block may span several calls; a whole block goes to DecodeBlock, which runs its nibbles through
 * the IMA, Microsoft or Yamaha step, all working on the shared AdpcmState. The first accepted
 * decode call fixes format and block size, and later calls must repeat both. BlockBytes has to
 * match the number of samples DecodeBlock writes, because the check for output room relies on it.
 */
#include "adpcmdec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

struct AdpcmState {
    int16_t predictor;
    // Zero marks a Yamaha stream that has not begun; later steps are clamped to at least 127, so
    // zero cannot come back.
    int16_t yamahaStep;
    int16_t stepIndex;
    uint8_t* block;
    // Bytes of the current block held so far, below blockSize between calls.
    int32_t collected;
    int32_t started;
    int32_t blockBytes;
    int32_t sample1, sample2;
    int32_t coef1, coef2;
    int32_t delta;
    int32_t blockSize;  // fixed by the first call, with the format
    int32_t format;
};

const int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kImaIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
// Weights of the last two samples in 1/256 units: {512, -256} predicts 2 * sample1 - sample2.
const int16_t kMsCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                               {240, 0}, {460, -208}, {392, -232}};
const int16_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                              768, 614, 512, 409, 307, 230, 230, 230};
const int16_t kYamahaScale[8] = {230, 230, 230, 230, 307, 409, 512, 614};

int16_t Clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

int16_t ClampIndex(int v) { return static_cast<int16_t>(std::clamp(v, 0, 88)); }

// One IMA nibble; `multiply` selects (step * (2m + 1)) / 8 over the shift-and-add rule.
int16_t ImaNibble(AdpcmState& s, int nibble, bool multiply)
{
    // The step is read before the index moves, so this nibble is scaled by the old step. Step 7
    // with nibble 7 gives 0 + 7 + 3 + 1 = 11 by shifts, but 105 >> 3 = 13 by multiplication.
    const int step = kImaSteps[s.stepIndex];
    s.stepIndex = ClampIndex(s.stepIndex + kImaIndex[nibble & 7]);
    int diff;
    if (multiply) {
        diff = (step * (2 * (nibble & 7) + 1)) >> 3;
    } else {
        diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
    }
    s.predictor = Clamp16((nibble & 8) ? s.predictor - diff : s.predictor + diff);
    return s.predictor;
}

int16_t MsNibble(AdpcmState& s, int nibble)
{
    const int prediction = (s.sample1 * s.coef1 + s.sample2 * s.coef2) / 256;
    // The nibble is two's complement, so 15 counts as -1, while kMsAdapt below is indexed with the
    // raw 15.
    const int signedNibble = (nibble & 8) ? nibble - 16 : nibble;
    const int16_t sample = Clamp16(prediction + signedNibble * s.delta);
    s.sample2 = s.sample1;
    s.sample1 = sample;
    // The upper bound keeps the next product within 32 bits: 768 * 2796202 = 2147483136. The lower
    // bound keeps the step from shrinking to zero, where it would stay.
    s.delta = std::clamp((kMsAdapt[nibble] * s.delta) >> 8, 16, 2796202);
    return sample;
}

int16_t YamahaNibble(AdpcmState& s, int nibble)
{
    if (s.yamahaStep == 0) {
        s.predictor = 0;
        s.yamahaStep = 127;
    }
    const int d = 2 * (nibble & 7) + 1;
    const int diff = (s.yamahaStep * d) / 8;
    s.predictor = Clamp16((nibble & 8) ? s.predictor - diff : s.predictor + diff);
    // From step 127, nibble 7 moves the predictor by 127 * 15 / 8 = 238 and raises the step to
    // (127 * 614) >> 8 = 304.
    s.yamahaStep = static_cast<int16_t>(std::clamp((s.yamahaStep * kYamahaScale[nibble & 7]) >> 8, 127, 24567));
    return s.predictor;
}

void ImaHeader(AdpcmState& s, const uint8_t* b)
{
    s.predictor = static_cast<int16_t>(b[0] | (b[1] << 8));
    // Read as signed, so 0xFF becomes -1 and then 0, while 127 becomes 88; the kImaSteps lookup
    // depends on this range.
    s.stepIndex = ClampIndex(static_cast<int8_t>(b[2]));
}

// Decodes one whole block; false when its header is refused.
bool DecodeBlock(AdpcmState& s, const uint8_t* b, int n, int16_t* out)
{
    switch (s.format) {
    case 0:
    case 2: {
        const bool mul = s.format == 2;
        ImaHeader(s, b);
        *out++ = s.predictor;
        for (int i = 4; i < n; ++i) {
            *out++ = ImaNibble(s, b[i] & 15, mul);
            *out++ = ImaNibble(s, b[i] >> 4, mul);
        }
        return true;
    }
    case 1:
        ImaHeader(s, b);
        for (int i = 4; i < n; ++i) {
            *out++ = ImaNibble(s, b[i] >> 4, false);
            *out++ = ImaNibble(s, b[i] & 15, false);
        }
        return true;
    case 3:
        // The two leading bytes are skipped unread; predictor and step index carry on from the
        // previous block.
        for (int i = 2; i < n; ++i) {
            *out++ = ImaNibble(s, b[i] & 15, false);
            *out++ = ImaNibble(s, b[i] >> 4, false);
        }
        return true;
    case 4: {
        // A 16-bit predictor sits above a 6-bit step index: bytes 00 40 05 give predictor 256 and
        // index 5.
        const uint32_t h = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
        s.predictor = static_cast<int16_t>((h >> 6) & 0xFFFF);
        s.stepIndex = ClampIndex(b[2] & 0x3F);
        *out++ = s.predictor;
        // The last byte is handled apart, since only its high nibble becomes a sample.
        for (int i = 3; i < n - 1; ++i) {
            *out++ = ImaNibble(s, b[i] >> 4, true);
            *out++ = ImaNibble(s, b[i] & 15, true);
        }
        *out++ = ImaNibble(s, b[n - 1] >> 4, true);
        return true;
    }
    case 5: {
        // Refused before any field changes; the index would otherwise run past the seven rows of
        // kMsCoef.
        if (b[0] > 6) return false;
        s.coef1 = kMsCoef[b[0]][0];
        s.coef2 = kMsCoef[b[0]][1];
        s.delta = static_cast<int16_t>(b[1] | (b[2] << 8));
        s.sample1 = static_cast<int16_t>(b[3] | (b[4] << 8));
        // sample2 is the older of the two header samples, so it is output first.
        s.sample2 = static_cast<int16_t>(b[5] | (b[6] << 8));
        *out++ = static_cast<int16_t>(s.sample2);
        *out++ = static_cast<int16_t>(s.sample1);
        for (int i = 7; i < n; ++i) {
            *out++ = MsNibble(s, b[i] >> 4);
            *out++ = MsNibble(s, b[i] & 15);
        }
        return true;
    }
    default:
        for (int i = 0; i < n; ++i) {
            *out++ = YamahaNibble(s, b[i] & 15);
            *out++ = YamahaNibble(s, b[i] >> 4);
        }
        return true;
    }
}

// Output bytes per block, or 0 when the block size is unusable for the format.
int BlockBytes(int format, int n)
{
    static const int kMin[7] = {4, 5, 4, 3, 4, 7, 1};
    // Header bytes that give no nibbles, less the samples the header itself supplies. Format 0
    // yields 1 + 2 * (n - 4) samples, which is 4n - 14 bytes: 130 for a block of 36.
    static const int kLess[7] = {14, 16, 14, 8, 12, 24, 0};
    // The format indexes both tables, so the caller must have checked it against 0..6 first.
    if (n < kMin[format] || n > (1 << 20)) return 0;
    return 4 * n - kLess[format];
}

}  // namespace

extern "C" {

const char* adpcmGetVersion() { return "68019.\nklplay codecs/audio/adpcm"; }

int adpcmDecOpen(void** handle)
{
    if (!handle) return ADPCM_ERR_HANDLE;
    *handle = new (std::nothrow) AdpcmState();
    return *handle ? ADPCM_OK : ADPCM_ERR_MEMORY;
}

int adpcmDecDecode(void* handle, const ADPCM_DEC_INPUT* in, ADPCM_DEC_OUTPUT* out)
{
    if (!handle || !in || !out || !in->pData || !out->pPcm) return ADPCM_ERR_ARG;
    auto& s = *static_cast<AdpcmState*>(handle);
    // Nothing is fixed until every check and the allocation succeed, so a failed first call may be
    // repeated with other values.
    if (!s.started) {
        if (in->nFormat < 0 || in->nFormat > 6) return ADPCM_ERR_FORMAT;
        const int bytes = BlockBytes(in->nFormat, in->nBlockSize);
        if (bytes == 0) return ADPCM_ERR_BLOCK;
        s.block = new (std::nothrow) uint8_t[2 * size_t(in->nBlockSize)];
        if (!s.block) return ADPCM_ERR_MEMORY;
        s.started = 1;
        s.blockBytes = bytes;
        s.blockSize = in->nBlockSize;
        s.format = in->nFormat;
    } else if (in->nBlockSize != s.blockSize || in->nFormat != s.format) {
        return ADPCM_ERR_BLOCK;
    }
    // Set before the test for empty input, so a call with no data still reports the block's output
    // size.
    out->nBlockBytes = s.blockBytes;
    out->nPcmBytes = 0;
    out->nUsed = 0;
    if (in->nDataLen <= 0) return ADPCM_ERR_EMPTY;
    int result = ADPCM_OK;
    int used = 0;
    while (used < in->nDataLen) {
        int take = std::min(in->nDataLen - used, s.blockSize - s.collected);
        // No room for the block: stop before the byte that would complete it.
        const bool full = s.collected + take == s.blockSize && out->nPcmBytes + s.blockBytes > out->nBufSize;
        // Holding back one byte leaves the block incomplete and undecoded. The next call supplies
        // that byte again; if there is still no room, take drops to 0 and nUsed stays 0.
        if (full) --take;
        std::memcpy(s.block + s.collected, in->pData + used, size_t(take));
        s.collected += take;
        used += take;
        if (full || s.collected < s.blockSize) break;
        // Cleared before decoding, so a refused block is dropped too and the loop goes on with the
        // next one. The error is then returned even if other blocks produced PCM.
        s.collected = 0;
        if (DecodeBlock(s, s.block, s.blockSize, reinterpret_cast<int16_t*>(out->pPcm + out->nPcmBytes)))
            out->nPcmBytes += s.blockBytes;
        else
            result = ADPCM_ERR_BAD_BLOCK;
    }
    out->nUsed = used;
    return result;
}

int adpcmDecClose(void* handle)
{
    if (!handle) return ADPCM_ERR_HANDLE;
    auto* s = static_cast<AdpcmState*>(handle);
    // Still null if no decode call got as far as the allocation, which delete[] accepts.
    delete[] s->block;
    delete s;
    return ADPCM_OK;
}

}  // extern "C"
