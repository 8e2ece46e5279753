// AAC encoder library of the playback library: 16-bit PCM of any length gathered into
// frames of 1,024 samples per channel, encoded to ADTS frames by the encoder shared with
// the converter.
#pragma once

#include <cstdint>

namespace klplay {

struct AACENC_CONFIG {
    int32_t nSampleRate;
    int32_t nChannels;
    int32_t nBitRate; // total, bit/s
    // Bits 0-3: block-type control (0 normal; 1 no short blocks and 2 no long blocks, for
    // Low Complexity only, 2 not with six channels, which carry an LFE channel);
    // bits 4-7: object type (0 or 2 Low Complexity, 1 Main, 4 LTP; 3 SSR is refused).
    int32_t nFlags;
};

struct AACENC_INPUT {
    const uint8_t* pData;
    int32_t nReserved1;
    int32_t nLength;     // bytes
    int32_t nReserved3;
    int32_t nBlockAlign; // channels x 2
    int32_t nChannels;
};

// The entry points have C linkage: the recorders bind them by these names.
extern "C" {
const char* AACEncGetVersion();
// 0; -2 null address; -1 no memory.
int AACEncOpen(void** handle);
// 0; -2 null arguments; -8 channels outside 1..6; -6 a setting the encoder refuses (object
// type, block control, rate); -1 no memory or the encoder would not open.
int AACEncSetConfig(const AACENC_CONFIG* config, void** handle);
// *outLength comes in as the room at `out` and goes back as the bytes written (whole ADTS
// frames). 0; -2 null arguments; -8 channel mismatch; -7 block align not channels x 2;
// -3 length below 1 or not a multiple of the block align; -9 encoder failure; -10 the
// output did not fit (what fitted is counted in *outLength).
int AACEncEncode(void* handle, const AACENC_INPUT* input, uint8_t* out, int* outLength);
// 0; -2 null handle; -8 never configured (freed all the same).
int AACEncClose(void* handle);
// Samples per channel staged for the next frame.
int AACEncStagedSamples(void* handle);
}

} // namespace klplay
