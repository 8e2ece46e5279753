/*
 * Turns the three kinds of TDWY frame into records and closes the stream at its end. BuildFrame
 * chooses by the first four bytes: two kinds have a fixed size, the third takes its payload length
 * from the header and goes through the shared video steps. It returns false while bytes are
 * missing, before any payload is parsed or counter moved.
 */
#include "StreamAnalzyer/Company/TdwyStream.h"

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

bool CTdwyStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* w = data->GetData(start, 4);
    if (!w) return false;
    const uint32_t head = ReadBe32(w);
    r->streamtype = 132;
    if (head == 0x00011600u) {
        uint8_t* f = data->GetData(start, 48);
        if (!f) return false;
        r->frametype = FS_FRAME_UNKNOWN;
        r->framedata = f;
        r->framedatalen = 48;
        r->framebody = f + 4;
        r->framebodylen = 44;
        return true;
    }
    if (head == 0x0001A000u) {
        uint8_t* f = data->GetData(start, 324);
        if (!f) return false;
        r->frametype = FS_FRAME_AUDIO;
        r->framedata = f;
        r->framedatalen = 324;
        r->framebody = f + 4;
        r->framebodylen = 320;
        r->encodetype = 14;
        r->samplespersec = 8000;
        r->bitspersample = 16;
        r->channels = 1;
        r->frameseq = NextAudioSeq();
        return true;
    }
    const uint8_t* h = data->GetData(start, 32);
    if (!h) return false;
    const uint32_t length = ReadLe32(h + 20);
    // Leaves room for the 36 added below, so FrameBytes returns null only for missing bytes and
    // not for an oversized length.
    if (length > static_cast<uint32_t>(kMaxVendorFrame - 36)) {
        MakeSkipRecord(r);
        return true;
    }
    // The 4 bytes behind the frame must be there too: they show where the next one starts.
    if (!FrameBytes(data, start, static_cast<int64_t>(length) + 36)) return false;
    // With a payload of 1000, 1036 bytes must be buffered but the record covers 1032.
    uint8_t* f = data->GetData(start, static_cast<int>(length) + 32);
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 32;
    r->framebody = f + 32;
    r->framebodylen = static_cast<int32_t>(length);
    r->timestamp = static_cast<int32_t>(ReadLe32(h + 16));
    FinishVideoFrame(r, true);
    // Must come after FinishVideoFrame, which puts its own counter value into frameseq.
    r->frameseq = static_cast<int32_t>(ReadLe32(h + 12));
    return true;
}

int CTdwyStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    // The end mark behind the last frame lets it be delivered.
    if (!data || !sink) return FS_ERR_PARAM;
    // IsNextFrameHead accepts this word, so it also passes the check behind the last frame.
    static const uint8_t kEnd[4] = {'F', 'E', 'O', 'F'};
    data->SetInputData(kEnd, sizeof kEnd);
    ParseData(data, sink);
    data->Reset();
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
