// The AAC re-encoding step that the MP4, PS, TS and FLV converters share: open the encoder
// at the first re-encoded frame, decode, encode, and hand each ADTS frame on.
#pragma once

#include "audio/AudioToAAC.h"
#include "framesift/FSFrameInfo.h"

namespace Tarvo {
namespace FrameMorph {

enum class AacStep { Ok, CreateFailed, FormatFailed, DecodeFailed, SizeFailed, EncodeFailed };

// `detail` receives the failing call's result. `emit` (frame, length) is called per ADTS frame.
template <class Emit>
AacStep RunAacStep(CAudioToAAC& aac, const FrameSift::FS_FRAME_INFO& in, int bitRate, int blockSwitch, int& detail,
                   Emit&& emit) {
    detail = 0;
    if (!aac.IsOpened()) {
        if (aac.Create() != 0) return AacStep::CreateFailed;
    }
    if (!aac.HasEncoder()) {
        AACEncConfig config{in.samplespersec, in.channels, bitRate, blockSwitch};
        detail = aac.SetFormat(&config);
        if (detail != 0) return AacStep::FormatFailed;
    }
    const int decoded = aac.Decode(in.encodetype, in.framebody, in.framebodylen);
    if (decoded <= 0) return AacStep::DecodeFailed;
    if (aac.GetOutputSize(decoded) <= 0) return AacStep::SizeFailed;
    const uint8_t* out = nullptr;
    int outLength = 0;
    detail = aac.Encode(decoded, in.channels, &out, &outLength);
    if (detail != 0 || !out) return AacStep::EncodeFailed;
    CAudioToAAC::ForEachAdts(out, outLength, emit);
    return AacStep::Ok;
}

// Encodes what the encoder still holds at the end of the input.
template <class Emit>
int DrainAacStep(CAudioToAAC& aac, Emit&& emit) {
    if (!aac.HasEncoder()) return 0;
    const uint8_t* out = nullptr;
    int outLength = 0;
    int r = aac.Flush(&out, &outLength);
    if (out && outLength > 0) CAudioToAAC::ForEachAdts(out, outLength, emit);
    return r;
}

}  // namespace FrameMorph
}  // namespace Tarvo
