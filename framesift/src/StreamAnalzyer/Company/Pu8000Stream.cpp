/*
 * Builds a video, audio or unknown record from a 24-byte header and the little-endian payload
 * length at offset 16. BuildFrame returns false when the buffer cannot supply the bytes, while a
 * header that fails the checks becomes a skip record.
 */
#include "StreamAnalzyer/Company/Pu8000Stream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CPu8000Stream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 24);
    if (!h) return false;
    const uint32_t length = ReadLe32(h + 16);
    // The bound keeps length + 24 within kMaxVendorFrame, so the casts to int32_t below cannot
    // overflow.
    if (ReadLe32(h + 4) != 1 || length > static_cast<uint32_t>(kMaxVendorFrame - 24)) {
        MakeSkipRecord(r, 8);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + 24);
    if (!f) return false;
    r->streamtype = 138;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 24;
    r->framebody = f + 24;
    r->framebodylen = static_cast<int32_t>(length);
    const int kind = h[21];
    if (kind == 5 || kind == 8 || kind == 23) {
        FinishVideoFrame(r);
    } else if (kind == 0) {
        r->frametype = FS_FRAME_AUDIO;
        r->frameseq = NextAudioSeq();
    } else {
        r->frametype = FS_FRAME_UNKNOWN;
    }
    return true;
}

void CPu8000Stream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;

}

} // namespace FrameSift
} // namespace Tarvo
