/*
 * Builds video records from a 16-byte header whose little-endian length at offset 4 counts the
 * payload alone. SetFrameLength keeps the body in step when the frame is measured again.
 */
#include "StreamAnalzyer/Company/DvrStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CDvrStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 16);
    if (!h) return false;
    const uint32_t length = ReadLe32(h + 4);
    // Compared before 16 is added, so an oversized length becomes a skip record and never reaches
    // the signed casts.
    if (length > static_cast<uint32_t>(kMaxVendorFrame - 16)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + 16);
    if (!f) return false;
    r->streamtype = 139;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 16;
    r->framebody = f + 16;
    r->framebodylen = static_cast<int32_t>(length);
    FinishVideoFrame(r);
    return true;
}

void CDvrStream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;
    AfterFrameCheck(this, data, start, r);
}

void CDvrStream::SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* r)
{
    CStreamParseBase::SetFrameLength(start, window, lastBytePos, r);
    // A frame cut to fewer than 16 bytes has no body, so the length stops at 0.
    r->framebodylen = r->framedatalen - 16 < 0 ? 0 : r->framedatalen - 16;
}

} // namespace FrameSift
} // namespace Tarvo
