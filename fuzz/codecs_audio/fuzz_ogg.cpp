// Input: a piece size byte, a capacity byte (x 256 bytes), then a stream fed in pieces of
// exactly that size into an output of exactly that capacity. A stream that starts with its
// own identification header (as a length-prefixed packet) or an Ogg page is taken as it is,
// so that corrupt setups are reached; any other gets fixed, valid header packets first.
#include "VorbisHeaders.h"
#include "vorbisdec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t piece = 1 + size_t(data[0]) * 4;
    std::vector<uint8_t> pcm(size_t(data[1] + 1) * 256);
    const bool ownHeaders = (size >= 11 && data[4] == 1 && std::memcmp(data + 5, "vorbis", 6) == 0) ||
                            (size >= 6 && std::memcmp(data + 2, "OggS", 4) == 0);
    const size_t headers = ownHeaders ? 0 : sizeof kVorbisHeaders;
    std::vector<uint8_t> stream(headers + size - 2);
    std::memcpy(stream.data(), kVorbisHeaders, headers);
    std::memcpy(stream.data() + headers, data + 2, size - 2);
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
