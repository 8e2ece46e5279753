/*
 * Turns a 32-byte header and its payload into one video record, with the payload length taken from
 * the little-endian word at offset 4. BuildFrame returns false when the buffer cannot supply the
 * header or the whole frame.
 */
#include "StreamAnalzyer/Company/SanliStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CSanliStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 32);
    if (!h) return false;
    const uint32_t length = ReadLe32(h + 4);
    // The unsigned bound also keeps length + 32 within kMaxVendorFrame, so the int32_t casts hold.
    if (h[15] != 1 || length > static_cast<uint32_t>(kMaxVendorFrame - 32)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + 32);
    if (!f) return false;
    r->streamtype = 143;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 32;
    r->framebody = f + 32;
    r->framebodylen = static_cast<int32_t>(length);
    FinishVideoFrame(r);
    return true;
}

void CSanliStream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;
    AfterFrameCheck(this, data, start, r);
}

} // namespace FrameSift
} // namespace Tarvo
