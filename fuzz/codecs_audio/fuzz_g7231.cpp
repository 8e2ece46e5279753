// Input: piece size byte, capacity byte (room in samples / 8), then the G.723.1 bytes.
#include "g7231dec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const size_t piece = 1 + data[0];
    std::vector<uint8_t> pcm(size_t(data[1]) * 16 + 1);
    data += 2;
    size -= 2;
    void* h = nullptr;
    if (g7231DecOpen(&h) != 0) return 0;
    size_t pos = 0;
    int stalls = 0;
    while (pos < size && stalls < 2) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        const size_t n = piece < size - pos ? piece : size - pos;
        if (g7231DecDecode(h, data + pos, int(n), &out) != 0) break;
        if (out.nPcmBytes > out.nBufSize || out.nPcmBytes % 480 != 0 || out.nUsed > int(n)) __builtin_trap();
        pos += size_t(out.nUsed);
        // Too little room for a frame: the completing byte waits; then give room.
        if (out.nUsed == 0) {
            ++stalls;
            pcm.resize(480);
        } else {
            stalls = 0;
        }
    }
    g7231DecClose(&h);
    return 0;
}
