// Input: a piece size byte, a capacity byte (x 256 bytes), then audio data after fixed,
// valid header packets (length-prefixed packets mode), fed in pieces of exactly that size
// into an output of exactly that capacity. The headers are fixed because the integer
// decoder underneath does not survive every corrupt setup header it accepts.
#include "VorbisHeaders.h"
#include "vorbisdec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t piece = 1 + size_t(data[0]) * 4;
    std::vector<uint8_t> pcm(size_t(data[1] + 1) * 256);
    std::vector<uint8_t> stream(kVorbisHeaders, kVorbisHeaders + sizeof kVorbisHeaders);
    stream.insert(stream.end(), data + 2, data + size);
    void* h = nullptr;
    if (vorbisDecOpen(&h) != 0) return 0;
    size_t pos = 0;
    while (pos < stream.size()) {
        const size_t n = piece < stream.size() - pos ? piece : stream.size() - pos;
        std::vector<uint8_t> chunk(stream.data() + pos, stream.data() + pos + n);
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        vorbisDecDecode(h, chunk.data(), int(n), &out);
        if (out.nPcmBytes > out.nBufSize || out.nPcmBytes < 0) __builtin_trap();
        pos += n;
    }
    vorbisDecClose(h);
    return 0;
}
