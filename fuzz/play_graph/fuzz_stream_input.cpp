// Stream bytes through a port: the first byte picks the stream mode and the cut pattern,
// the rest is fed in pieces of 1 byte to 64 KiB, then the end of the input is flushed and
// the port closed. Nothing may crash, hang or read out of bounds.
#include "klplay/PlayAPI.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int port = 50;
    const uint8_t control = data[0];
    const uint8_t* bytes = data + 1;
    size_t left = size - 1;
    PLAY_SetStreamOpenMode(port, control & 1);
    if (!PLAY_OpenStream(port, nullptr, 0, 1 << 20)) {
        return 0;
    }
    PLAY_Play(port, 0);
    uint32_t seed = 0x9E3779B9u ^ control;
    while (left > 0) {
        seed = seed * 1664525u + 1013904223u;
        size_t piece = (control & 2) ? size_t(1) + (seed >> 8) % 65536 : size_t(1) + (seed >> 8) % 512;
        if (piece > left) {
            piece = left;
        }
        // A refused input (the buffer is full, code 40) is simply dropped here.
        PLAY_InputData(port, bytes, uint32_t(piece));
        bytes += piece;
        left -= piece;
    }
    PLAY_Flush(port);
    PLAY_CloseStream(port);
    return 0;
}
