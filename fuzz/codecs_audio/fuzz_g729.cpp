// Input: a run of frames, each a type byte (0, 2 or 10 data bytes by its value mod 3, an
// invalid frame type when mod 16 is 15) followed by the frame's bytes.
#include "g729dec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    void* h = nullptr;
    if (g729DecOpen(&h) != 0) return 0;
    static const int kTypes[3] = {0, 2, 10};
    size_t pos = 0;
    while (pos < size) {
        const uint8_t sel = data[pos++];
        int type = kTypes[sel % 3];
        if ((sel & 15) == 15) type = sel >> 4;  // 0..15: mostly refused types
        if (size_t(type) > size - pos) break;
        uint8_t pcm[160];
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm;
        out.nBufSize = sizeof pcm;
        const int r = g729DecDecode(h, data + pos, type, &out);
        if (r == 0 && out.nPcmBytes != 160) __builtin_trap();
        if (r != 0 && out.nPcmBytes != 0) __builtin_trap();
        pos += size_t(type);
    }
    g729DecClose(&h);
    return 0;
}
