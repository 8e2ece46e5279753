// Input: width and options byte, piece size byte, capacity byte, then the packed codes.
#include "g726dec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Sets up one G.726 decoder from the first input byte, then pushes the stream through in pieces,
// trapping if the reported PCM exceeds the buffer; a refused format goes straight to closing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    // The first value spans 2 to 9; in the second only bits 0, 1 and 4 can be set, as the shifted
    // byte is at most 31.
    const int32_t fmt[2] = {2 + (data[0] & 7), (data[0] >> 3) & 0x33};
    const size_t piece = 1 + data[1];
    std::vector<uint8_t> pcm(size_t(data[2]) * 2 + 1);
    data += 3;
    size -= 3;
    void* h = nullptr;
    if (g726DecOpen(&h) != 0) return 0;
    if (g726DecSetFormat(h, fmt) == 0) {
        size_t pos = 0;
        while (pos < size) {
            AUDIO_DEC_OUTPUT out{};
            out.pPcm = pcm.data();
            out.nBufSize = int(pcm.size());
            const size_t n = piece < size - pos ? piece : size - pos;
            if (g726DecDecode(h, data + pos, int(n), &out) != 0 || out.nUsed == 0) break;
            if (out.nPcmBytes > out.nBufSize) __builtin_trap();
            pos += size_t(out.nUsed);
        }
    }
    g726DecClose(&h);
    return 0;
}
