#include "VideoDecode/VideoDecoderTable.h"

#include "VideoDecode/H264Decode.h"
#include "VideoDecode/H265Decode.h"

#include <new>

namespace klplay {

IVideoDecode* CreateVideoDecoder(int encodeType, int engine, void* /*sharedDevice*/)
{
    // Hardware decoders come from companion libraries this build does not carry.
    if (engine != DECODE_SW && IsH26xEncodeType(encodeType)) {
        return nullptr;
    }
    if (IsH264EncodeType(encodeType)) {
        return new (std::nothrow) H264VideoDecoder();
    }
    if (encodeType == 12) {
        return new (std::nothrow) H265VideoDecoder();
    }
    return nullptr;
}

} // namespace klplay
