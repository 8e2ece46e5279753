#include "VideoDecode/VideoDecoderTable.h"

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
    if ((engine == DECODE_HW || engine == DECODE_HW_FAST) && IsH26xEncodeType(encodeType)) {
        return new (std::nothrow) CDxvaDecode(sharedDevice);
    }
    if (engine == DECODE_MSDK && IsH264EncodeType(encodeType)) {
        return new (std::nothrow) H264IntelDecoder(sharedDevice);
    }
    if (IsH264EncodeType(encodeType)) {
        return new (std::nothrow) H264VideoDecoder();
    }
    switch (encodeType) {
    case 1:
        return new (std::nothrow) Mpeg4Decoder();
    case 3:
        return new (std::nothrow) MjpegDecode();
    case 129:
        return new (std::nothrow) H26LDecoder();
    case 11:
        return new (std::nothrow) CKLSvacDecode();
    case 12:
        return new (std::nothrow) H265VideoDecoder();
    case 13:
        return new (std::nothrow) CKLSvac2Decode();
    default:
        break;
    }
    if (FFmpegCodecId(encodeType) != 0) {
        return new (std::nothrow) FFmpegDecoder();
    }
    return nullptr;
}

} // namespace klplay
