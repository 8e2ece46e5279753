/*
 * Builds one video record from each 44-byte header and its payload, taking size, rate and time
 * from the header. A bad length gives a skip record, and missing bytes give false.
 */
#include "StreamAnalzyer/Company/HuangHeStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CHuangHeStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 44);
    if (!h) return false;
    const uint32_t length = ReadLe32(h + 4);
    // The length counts 32 of the 44 header bytes. With length 10032 the frame is 10044 bytes and
    // the body 10000.
    if (length < 32 || length > static_cast<uint32_t>(kMaxVendorFrame - 12)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + 12);
    if (!f) return false;
    r->streamtype = 130;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 12;
    r->framebody = f + 44;
    r->framebodylen = static_cast<int32_t>(length) - 32;
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    ChooseCodec(r);
    r->rate = ReadLe16(h + 28);
    r->width = ReadLe16(h + 22);
    r->height = ReadLe16(h + 24);
    r->timestamp = static_cast<int32_t>(ReadLe32(h + 36));
    r->deinterlace = 2;
    FillVideoInfo(r);
    return true;
}

void CHuangHeStream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;
    AfterFrameCheck(this, data, start, r);
}

} // namespace FrameSift
} // namespace Tarvo
