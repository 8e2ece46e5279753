#include "audio/G711.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
struct Tables {
    int16_t alaw[256];
    int16_t ulaw[256];
    Tables() {
        for (int i = 0; i < 256; ++i) {
            int a = i ^ 0x55;
            int t = (a & 0x0F) << 4;
            int seg = (a & 0x70) >> 4;
            if (seg == 0) t += 8;
            else t = (t + 0x108) << (seg - 1);
            alaw[i] = static_cast<int16_t>((a & 0x80) ? t : -t);

            int u = ~i & 0xFF;
            int m = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
            ulaw[i] = static_cast<int16_t>((u & 0x80) ? (0x84 - m) : (m - 0x84));
        }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}
}  // namespace

const char* G711_GetVersion() { return "66458.1.0.2"; }

uint8_t G711_AlawOfSample(int16_t sample) {
    int v = (sample >= 0 ? sample : ~sample) >> 4;
    int code;
    if (v < 32) {
        code = v;
    } else {
        int seg = 1;
        while (v >= 32) {
            v >>= 1;
            ++seg;
        }
        code = (seg << 4) | (v & 0x0F);
    }
    if (sample >= 0) code |= 0x80;
    return static_cast<uint8_t>(code ^ 0x55);
}

int16_t G711_SampleOfAlaw(uint8_t code) { return tables().alaw[code]; }
int16_t G711_SampleOfUlaw(uint8_t code) { return tables().ulaw[code]; }

int G711_Encode(const int16_t* pcm, uint8_t* out, int lengthBytes, int* outLength) {
    if (!pcm || !out || !outLength) return -1;
    if (lengthBytes <= 0 || (lengthBytes & 1)) return -2;
    const int n = lengthBytes / 2;
    for (int i = 0; i < n; ++i) out[i] = G711_AlawOfSample(pcm[i]);
    *outLength = n;
    return 1;
}

static int expand(const int16_t* table, const uint8_t* data, int16_t* pcm, int length, int* outLength) {
    if (!data || !pcm || !outLength) return -1;
    if (length <= 0) return -2;
    for (int i = 0; i < length; ++i) pcm[i] = table[data[i]];
    *outLength = 2 * length;
    return 1;
}

int G711_DecodeAlaw(const uint8_t* data, int16_t* pcm, int length, int* outLength) {
    return expand(tables().alaw, data, pcm, length, outLength);
}

int G711_DecodeUlaw(const uint8_t* data, int16_t* pcm, int length, int* outLength) {
    return expand(tables().ulaw, data, pcm, length, outLength);
}

}  // namespace FrameMorph
}  // namespace Tarvo
