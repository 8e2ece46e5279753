/*
 * Builds a video record from one chunk whose size field counts the bytes behind the first eight,
 * half of the 16-byte header included.
 */
#include "StreamAnalzyer/Company/LvffStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CLvffStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 16);
    if (!h) return false;
    const uint32_t size = ReadLe32(h + 4);
    // A size below 8 would not even cover the rest of the header and would make the body length
    // negative. The upper bound keeps size + 8 within kMaxVendorFrame.
    if (size < 8 || size > static_cast<uint32_t>(kMaxVendorFrame - 8)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(size) + 8);
    if (!f) return false;
    r->streamtype = 134;
    r->framedata = f;
    // A size of 108 gives a frame of 116 bytes and a body of 100 bytes starting at offset 16.
    r->framedatalen = static_cast<int32_t>(size) + 8;
    r->framebody = f + 16;
    r->framebodylen = static_cast<int32_t>(size) - 8;
    r->timestamp = static_cast<int32_t>(ReadLe32(h + 8));
    const int rate = ReadLe16(h + 14);
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    ChooseCodec(r);
    r->rate = rate;
    r->deinterlace = 2;
    KeyFrameFill(r);
    return true;
}

void CLvffStream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;
    AfterFrameCheck(this, data, start, r);
}

} // namespace FrameSift
} // namespace Tarvo
