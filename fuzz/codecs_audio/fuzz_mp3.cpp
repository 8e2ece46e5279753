// Input: piece size byte, capacity byte (in quarter frames), then the stream.
#include "mp3dec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Feeds one decoder piece by piece, moving on by the bytes each call reports as used, and traps if
// the reported PCM size exceeds the buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t piece = 1 + size_t(data[0]) * 8;
    // The extra byte keeps the buffer non-empty when the capacity byte is 0.
    std::vector<uint8_t> pcm(size_t(data[1]) * 1152 + 1);
    data += 2;
    size -= 2;
    void* h = nullptr;
    if (MP3DecOpen(&h) != 0) return 0;
    size_t pos = 0;
    while (pos < size) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        const size_t n = piece < size - pos ? piece : size - pos;
        if (MP3DecDecode(h, data + pos, int(n), &out) != 0) break;
        if (out.nPcmBytes > out.nBufSize) __builtin_trap();
        // Without progress the loop would offer the same bytes forever.
        if (out.nUsed == 0) break;
        pos += size_t(out.nUsed);
    }
    MP3DecClose(h);
    return 0;
}
