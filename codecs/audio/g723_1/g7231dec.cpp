/*
 * Cuts a byte stream arriving in pieces of any length into equal slots and runs the decoder on
 * each full slot. The handle owns both the partly filled slot and the decoder memory, so each
 * stream needs its own handle, fed in order from open to close. The first accepted decode call
 * settles the slot size for the handle's whole life.
 */
#include "g7231dec.h"

#include "G7231Decoder.h"

#include <cstring>
#include <new>

namespace {

struct G7231Handle {
    uint8_t frame[24] = {};
    int32_t fill = 0;
    int32_t firstCall = 1;
    int32_t frameSize = 24;
    int16_t postFilter = 1;  // the post-filters always run
    g7231::G7231Decoder dec;
};

constexpr int kFrameBytes = 2 * g7231::kFrameLen;

}  // namespace

extern "C" int g7231DecOpen(void** handle)
{
    if (!handle) return -2;
    *handle = nullptr;
    auto* h = new (std::nothrow) G7231Handle;
    if (!h) return -1;
    *handle = h;
    return 0;
}

extern "C" int g7231DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    // Both checks come before firstCall is read, so a refused call leaves the slot size open.
    if (!handle || !data || !out || !out->pPcm) return -2;
    if (length < 1) return -3;
    auto* h = static_cast<G7231Handle*>(handle);
    if (h->firstCall) {
        h->frameSize = (data[0] & 3) == 0 ? 24 : 20;
        h->firstCall = 0;
    }
    out->nPcmBytes = 0;
    const int room = out->nBufSize > 0 ? out->nBufSize : 0;
    int used = 0;
    while (used < length) {
        int take = h->frameSize - h->fill;
        const bool fits = out->nPcmBytes + kFrameBytes <= room;
        // With an empty 24-byte slot and no room, take drops to 23; on the next such call it is 0
        // and the loop ends with nothing used.
        if (!fits) --take;  // keep the completing byte with the caller
        if (take > length - used) take = length - used;
        if (take <= 0) break;
        std::memcpy(h->frame + h->fill, data + used, static_cast<size_t>(take));
        h->fill += take;
        used += take;
        if (h->fill == h->frameSize) {
            // Bits past a short frame read as zero.
            std::memset(h->frame + h->fill, 0, sizeof h->frame - static_cast<size_t>(h->fill));
            int16_t pcm[g7231::kFrameLen];
            h->dec.DecodeFrame(h->frame, pcm);
            std::memcpy(out->pPcm + out->nPcmBytes, pcm, sizeof pcm);
            out->nPcmBytes += kFrameBytes;
            h->fill = 0;
        }
    }
    out->nUsed = used;
    return 0;
}

extern "C" int g7231DecClose(void** handle)
{
    if (!handle || !*handle) return -2;
    delete static_cast<G7231Handle*>(*handle);
    *handle = nullptr;
    return 0;
}
