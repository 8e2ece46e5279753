/*
 * Cuts one frame out of the buffered stream and fills its record from little-endian header fields.
 * BuildFrame picks the kind and length first, bounds the length, and only then asks FrameBytes for
 * the whole frame. An audio frame returns early, before the codec choice and the picture fields.
 */
#include "StreamAnalzyer/Company/LangChiStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CLangChiStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 88);
    if (!h) return false;
    const bool audio = ReadLe32(h + 12) == 16;
    const uint32_t length = ReadLe32(audio ? h + 24 : h + 20);
    const int header = (!audio && std::memcmp(h + 28, "LAUNCHDIGITAL", 13) == 0) ? 88 : 28;
    if (length > static_cast<uint32_t>(kMaxVendorFrame - header)) {
        MakeSkipRecord(r);
        return true;
    }
    const int64_t total = static_cast<int64_t>(length) + header;
    uint8_t* f = FrameBytes(data, start, total);
    if (!f) return false;
    const bool h264 = std::memcmp(h + 48, "H264", 4) == 0;
    const int32_t timestamp = static_cast<int32_t>(ReadLe32(h + 4));
    const int32_t width = ReadLe16(h + 56), height = ReadLe16(h + 58);
    r->streamtype = 131;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(total);
    // The body is counted back from the frame's end: length 100 with an 88-byte header gives total
    // 188 and a body at f + 88.
    r->framebody = f + total - length;
    r->framebodylen = static_cast<int32_t>(length);
    r->timestamp = timestamp;
    if (audio) {
        r->frametype = FS_FRAME_AUDIO;
        r->frameseq = NextAudioSeq();
        return true;
    }
    if (h264) UseCodec(2);
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    ChooseCodec(r);
    r->timestamp = timestamp;
    r->width = width;
    r->height = height;
    r->deinterlace = 2;
    FillVideoInfo(r);
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
