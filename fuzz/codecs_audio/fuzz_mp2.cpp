// Input: piece size byte, capacity byte (in quarter frames), then the stream.
#include "mp2dec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

// Runs the stream through one decoder handle in pieces, advancing by what each call consumed, and
// traps if more PCM is reported than the buffer holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);  // the decoder's complaints about damaged frames
        return true;
    }();
    (void)quiet;
    const size_t piece = 1 + size_t(data[0]) * 8;
    std::vector<uint8_t> pcm(size_t(data[1]) * 1152 + 1);
    data += 2;
    size -= 2;
    void* h = nullptr;
    if (mp2DecOpen(&h) != 0) return 0;
    size_t pos = 0;
    while (pos < size) {
        AUDIO_DEC_OUTPUT out{};
        out.pPcm = pcm.data();
        out.nBufSize = int(pcm.size());
        const size_t n = piece < size - pos ? piece : size - pos;
        if (mp2DecDecode(h, data + pos, int(n), &out) != 0) break;
        if (out.nPcmBytes > out.nBufSize) __builtin_trap();
        if (out.nUsed == 0) {
            // Output without consumed input still counts as progress, so the same bytes are
            // offered again with a fresh output record; when neither input nor output moves, the
            // loop must end or it would spin forever.
            if (out.nPcmBytes == 0) break;
            continue;
        }
        pos += size_t(out.nUsed);
    }
    mp2DecClose(h);
    return 0;
}
