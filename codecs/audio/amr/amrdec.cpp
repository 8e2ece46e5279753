#include "amrdec.h"

#include "AmrHoming.h"

#include <opencore-amrnb/interf_dec.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Payload bytes after the header byte, by frame type (bits 3-6 of the header).
const int kPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};

struct AmrDecoder {
    void* decoder = nullptr;
    bool magicChecked = false;
    // Whether the previous frame was a decoder homing frame; a fresh decoder is homed.
    bool prevHoming = true;
    uint8_t staged[32] = {};
    int stagedBytes = 0;
};

// Back to the home state: a new decoder state in place of the old one (kept when memory is
// short).
void Reset(AmrDecoder* a)
{
    void* fresh = Decoder_Interface_init();
    if (fresh == nullptr) return;
    Decoder_Interface_exit(a->decoder);
    a->decoder = fresh;
}

int FrameBytes(uint8_t header)
{
    return 1 + kPayload[(header >> 3) & 15];
}

}  // namespace

extern "C" {

void* amrDecOpen()
{
    auto* a = new (std::nothrow) AmrDecoder;
    if (a == nullptr) return nullptr;
    a->decoder = Decoder_Interface_init();
    if (a->decoder == nullptr) {
        delete a;
        return nullptr;
    }
    return a;
}

int amrDecDecode(void* instance, const uint8_t* data, int length, int16_t* out, int* produced)
{
    if (instance == nullptr || data == nullptr || out == nullptr || produced == nullptr) return -1;
    *produced = 0;
    if (length <= 0) return -4;
    auto* a = static_cast<AmrDecoder*>(instance);
    if (!a->magicChecked) {
        if (length < 6) return -5;
        a->magicChecked = true;
        if (std::memcmp(data, "#!AMR\n", 6) == 0) return 6;
    }
    const uint8_t* frame = data;
    int consumed;
    if (a->stagedBytes == 0 && length >= FrameBytes(data[0])) {
        consumed = FrameBytes(data[0]);
    } else {
        // A frame split across calls: gathered here until whole. Bytes staged earlier come
        // first, whatever the length of this input.
        const int need = FrameBytes(a->stagedBytes > 0 ? a->staged[0] : data[0]);
        consumed = std::min(length, need - a->stagedBytes);
        std::memcpy(a->staged + a->stagedBytes, data, size_t(consumed));
        a->stagedBytes += consumed;
        if (a->stagedBytes < need) return consumed;
        a->stagedBytes = 0;
        frame = a->staged;
    }
    // Frame types 9-14 are reserved or other codecs' comfort noise: decoded as no data, so
    // that the decoder never sees a mode it has no tables for.
    const int type = (frame[0] >> 3) & 15;
    int16_t params[amrnb::kMaxParams];
    const bool speech = type < amrnb::kModes;
    if (speech) amrnb::UnpackParams(type, frame + 1, params);
    // Decoder homing: after a homing frame only the first subframe is tested, and a second
    // homing frame gives the encoder homing frame (160 samples of 0x0008) undecoded.
    bool homing = false;
    if (a->prevHoming) homing = speech && amrnb::IsHomingFrame(type, params, true);
    if (a->prevHoming && homing) {
        std::fill(out, out + 160, int16_t(0x0008));
    } else if (type > 8 && type < 15) {
        const uint8_t noData = uint8_t((15 << 3) | (frame[0] & 4));
        Decoder_Interface_Decode(a->decoder, &noData, out, 0);
    } else {
        Decoder_Interface_Decode(a->decoder, frame, out, 0);
    }
    if (!a->prevHoming) homing = speech && amrnb::IsHomingFrame(type, params, false);
    // Only a decoded frame can have moved the decoder from its home state.
    if (homing && !a->prevHoming) Reset(a);
    a->prevHoming = homing;
    *produced = 320;
    return consumed;
}

void amrDecClose(void* instance)
{
    auto* a = static_cast<AmrDecoder*>(instance);
    if (a == nullptr) return;
    Decoder_Interface_exit(a->decoder);
    delete a;
}

}  // extern "C"
