/*
 * Works out the length of an MPEG audio frame from its four header bytes, using the tables for bit
 * rate and sample rate. The search function tries offset after offset with it until a frame lies
 * whole in the buffer. The calendar check at the end shares nothing with either.
 */
#include "FileAnalzyer/MP3/MPEGAudioHeader.h"

namespace Tarvo {
namespace FrameSift {

namespace {
// kbit/s: [lsf][layer index 0 = Layer I, 1 = II, 2 = III][bit-rate index]
const uint16_t kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// MPEG-1 rates. Version 2 halves them and version 2.5 quarters them, so 44100 becomes 11025.
const uint32_t kRates[3] = {44100, 48000, 32000};
} // namespace

// A reserved header leaves out untouched, while a free-format one fills it with a bit rate of 0
// before 0 is returned.
uint32_t MPEGAudioFrameLength(uint32_t h, MPEGAudioFrame* out)
{
    if ((h & 0xFFE00000u) != 0xFFE00000u) return 0;
    const int version = (h >> 19) & 3, layerBits = (h >> 17) & 3;
    const int bitIndex = (h >> 12) & 0xF, rateIndex = (h >> 10) & 3;
    if (version == 1 || layerBits == 0 || bitIndex == 15 || rateIndex == 3) return 0;
    const int lsf = version == 3 ? 0 : 1;
    const int shift25 = version == 0 ? 1 : 0;
    const uint32_t rate = kRates[rateIndex] >> (lsf + shift25);
    const int layer = 4 - layerBits;  // 1, 2, 3
    const uint32_t kbps = kBitRates[lsf][layer - 1][bitIndex];
    const int padding = (h >> 9) & 1;
    int samples = layer == 1 ? 384 : 1152;
    if (layer == 3 && lsf) samples = 576;
    if (out) {
        out->sampleRate = rate;
        out->bitRate = kbps * 1000;
        out->channels = ((h >> 6) & 3) == 3 ? 1 : 2;
        out->bitsPerSample = 16;
        out->duration = samples * 1000.0 / rate;
        out->version = version;
        out->layer = layer;
        out->lsf = lsf;
        out->samples = samples;
    }
    if (kbps == 0) return 0;  // free format: no length to compute
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding. The shift halves the result for
    // the low rates, whose frames hold 576 samples.
    if (layer == 3) return kbps * 144000 / (rate << lsf) + padding;
    if (layer == 2) return kbps * 144000 / rate + padding;
    return (kbps * 12000 / rate + padding) * 4;
}

uint32_t ParseMPEGAudioHeader(const uint8_t* data, uint32_t length, MPEGAudioFrame* out)
{
    if (!data || !out) return length;
    for (uint32_t o = 0; o + 4 < length; ++o) {
        const uint32_t h = (static_cast<uint32_t>(data[o]) << 24) | (data[o + 1] << 16) | (data[o + 2] << 8) | data[o + 3];
        if ((h & 0xFFE00000u) != 0xFFE00000u || ((h >> 17) & 3) == 0 || ((h >> 12) & 0xF) == 15 ||
            ((h >> 10) & 3) == 3)
            continue;
        const uint32_t n = MPEGAudioFrameLength(h, out);
        if (n == 0) {
            // With the loop's own step this makes four.
            o += 3;  // free format or reserved: four bytes on
            continue;
        }
        // A frame cut off by the end of the buffer ends the search. The stream fields of out are
        // filled by then, so callers must go by error.
        if (static_cast<uint64_t>(o) + n > length) break;
        out->frame = data + o;
        out->frameLength = n;
        out->error = 0;
        return o + n;
    }
    out->error = -1;
    return length;
}

// A month outside 1 to 12 gives false. 29 February is past the end in 2023 and 1900, but not in
// 2024 or 2000.
bool IsDayPastMonthEnd(int year, int month, int day)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return false;
    int days = kDays[month - 1];
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
    return day > days;
}

} // namespace FrameSift
} // namespace Tarvo
