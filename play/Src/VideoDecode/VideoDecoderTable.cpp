/*
 * Maps an encode type and engine to a new decoder object by testing from the most specific engine
 * to the most general decoder; the first match wins.
 */
#include "VideoDecode/VideoDecoderTable.h"

#include "Common/FrameTypes.h"
#include "VideoDecode/H264Decode.h"
#include "VideoDecode/DxvaDecode.h"
#include "VideoDecode/FFmpegDecode.h"
#include "VideoDecode/H264IntelDecode.h"
#include "VideoDecode/H265Decode.h"
#include "VideoDecode/H26LDecode.h"
#include "VideoDecode/MjpgDecode.h"
#include "VideoDecode/Mpeg4Decode.h"
#include "VideoDecode/KLSvac2Decode.h"
#include "VideoDecode/KLSvacDecode.h"

#include <new>

namespace klplay {

IVideoDecode* CreateVideoDecoder(int encodeType, int engine, void* sharedDevice)
{
    // Must come before the software branches, which ignore the engine and would claim H.264 and
    // H.265 first.
    if ((engine == DECODE_HW || engine == DECODE_HW_FAST) && IsH26xEncodeType(encodeType)) {
        return new (std::nothrow) CDxvaDecode(sharedDevice);
    }
    // Other types asked for on this engine fall through to the software decoders below.
    if (engine == DECODE_MSDK && IsH264EncodeType(encodeType)) {
        return new (std::nothrow) H264IntelDecoder(sharedDevice);
    }
    if (IsH264EncodeType(encodeType)) {
        return new (std::nothrow) H264VideoDecoder();
    }
    switch (encodeType) {
    case VIDEO_MPEG4:
        return new (std::nothrow) Mpeg4Decoder();
    case VIDEO_MJPEG:
        return new (std::nothrow) MjpegDecode();
    case VIDEO_H26L:
        return new (std::nothrow) H26LDecoder();
    case VIDEO_SVAC:
        return new (std::nothrow) CKLSvacDecode();
    case VIDEO_H265:
        return new (std::nothrow) H265VideoDecoder();
    case VIDEO_SVAC2:
        return new (std::nothrow) CKLSvac2Decode();
    default:
        break;
    }
    // Types without a class of their own reach the FFmpeg decoder only when a codec id is mapped
    // for them; otherwise the result is null.
    if (FFmpegCodecId(encodeType) != 0) {
        return new (std::nothrow) FFmpegDecoder();
    }
    return nullptr;
}

} // namespace klplay
