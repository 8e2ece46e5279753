// Stream bytes through a port: the first byte picks the stream mode and the cut pattern,
// the rest is fed in pieces of 1 byte to 64 KiB. Each stream mode keeps one open port
// across inputs, emptied with the stream API after each input (opening and closing a
// port costs far more than parsing an input); every 256th input flushes the end of the
// input and closes the port so that those paths run too. Nothing may crash, hang or read
// out of bounds.
#include "klplay/PlayAPI.h"

#include <cstdint>
#include <cstring>

namespace {

bool g_open[2] = {false, false};
unsigned g_inputs = 0;

int OpenPort(int mode)
{
    const int port = 50 + mode;
    if (!g_open[mode]) {
        PLAY_SetStreamOpenMode(port, mode);
        if (!PLAY_OpenStream(port, nullptr, 0, 1 << 20)) {
            return -1;
        }
        PLAY_Play(port, 0);
        g_open[mode] = true;
    }
    return port;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint8_t control = data[0];
    const int mode = control & 1;
    const int port = OpenPort(mode);
    if (port < 0) {
        return 0;
    }
    const uint8_t* bytes = data + 1;
    size_t left = size - 1;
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
    if (++g_inputs % 256 == 0) {
        PLAY_Flush(port);
        PLAY_CloseStream(port);
        g_open[mode] = false;
        return 0;
    }
    PLAY_ResetSourceBuffer(port);
    PLAY_ResetBuffer(port, 3);
    return 0;
}
