// Input: format byte, two block size bytes, piece size byte, capacity byte, then blocks.
#include "adpcmdec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Feeds one ADPCM decoder handle piece by piece, with format, block size and output capacity fixed
// by the input's first bytes, and traps when more PCM is reported than the buffer holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    const int format = data[0] & 7;
    const int block = (data[1] | data[2] << 8) & 0x0FFF;
    const size_t piece = 1 + size_t(data[3]) * 4;
    std::vector<uint8_t> pcm(size_t(data[4]) * 64 + 1);
    data += 5;
    size -= 5;
    void* h = nullptr;
    if (adpcmDecOpen(&h) != 0) return 0;
    size_t pos = 0;
    while (pos < size) {
        const size_t n = piece < size - pos ? piece : size - pos;
        ADPCM_DEC_INPUT in{data + pos, int32_t(n), block, format};
        ADPCM_DEC_OUTPUT out{pcm.data(), 0, 0, int32_t(pcm.size()), 0};
        const int r = adpcmDecDecode(h, &in, &out);
        // A bad block is tolerated as long as input was consumed; with nothing consumed, pos would
        // stay put and the loop never end.
        if ((r != 0 && r != ADPCM_ERR_BAD_BLOCK) || out.nUsed == 0) break;
        if (out.nPcmBytes > out.nBufSize) __builtin_trap();
        pos += size_t(out.nUsed);
    }
    adpcmDecClose(h);
    return 0;
}
