// Input: piece size byte, capacity byte (in quarter mono blocks), then an ADTS or ADIF
// stream, fed in pieces; bytes not taken are given again.
#include "aacdec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t piece = 1 + size_t(data[0]) * 16;
    std::vector<uint8_t> pcm(size_t(data[1]) * 512 + 1);
    data += 2;
    size -= 2;
    void* h = nullptr;
    if (AACDecOpen(&h) != 0) return 0;
    size_t pos = 0;
    int stalls = 0;
    while (pos < size && stalls < 2) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        const size_t n = piece < size - pos ? piece : size - pos;
        AACDecDecode(h, data + pos, int(n), &out);
        if (out.nPcmBytes < 0 || out.nPcmBytes > out.nBufSize) __builtin_trap();
        if (out.nUsed < 0 || size_t(out.nUsed) > n) __builtin_trap();
        stalls = out.nUsed == 0 ? stalls + 1 : 0;
        pos += size_t(out.nUsed);
    }
    AACDecClose(&h);
    return 0;
}
