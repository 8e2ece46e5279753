/*
 * Waits for the start of the stream, then turns each block behind a frame head into one video or
 * audio record. Until a stream header or a frame head has been seen, the base parser gets no data.
 * The two rates read from the stream header are kept and copied into later records, so they must
 * be read before the first frame is built.
 */
#include "StreamAnalzyer/Company/HengYiStream.h"

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

bool CHengYiStream::ReadStreamHeader(CLogicData* data)
{
    const int n = data->Size();
    uint32_t window = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        // The window starts as all ones, so no marker can match before four real bytes are in it;
        // p is where those four bytes begin.
        window = (window << 8) | data->GetByte(i);
        const int p = i - 3;
        if (p < 0) continue;
        if (window == 0x000001C6u) {
            const uint8_t* h = data->GetData(p, 19);
            // The marker is there but not all 19 bytes are, so the data is kept from the marker on
            // and the next call finds it again.
            if (!h) {
                data->SaveRemain(p);
                return false;
            }
            m_frameRate = ReadLe16(h + 10);
            m_sampleRate = ReadLe16(h + 12);
            m_started = true;
            return true;
        }
        if (window == 0x000001C7u) {
            m_started = true;
            return true;
        }
    }
    // Neither found: only the last three bytes may begin one.
    if (n > 3) data->SaveRemain(n - 3);
    else if (n > 0) data->SaveRemain(0);
    return false;
}

int CHengYiStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    if (!m_started && !ReadStreamHeader(data)) return FS_OK;
    return CStreamParseBase::ParseData(data, sink);
}

bool CHengYiStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 22);
    if (!h) return false;
    const int kind = h[4];
    const uint32_t length = ReadLe32(h + 14);
    // The length also counts the last 4 bytes of the 22-byte header. With length 1004 the frame is
    // 1022 bytes and its body, from offset 22, is 1000.
    if ((kind != 1 && kind != 2 && kind != 8) || length < 4 || length > static_cast<uint32_t>(kMaxVendorFrame - 18)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + 18);
    if (!f) return false;
    r->streamtype = 129;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 18;
    r->framebody = f + 22;
    r->framebodylen = static_cast<int32_t>(length) - 4;
    if (kind == 8) {
        r->frametype = FS_FRAME_AUDIO;
        r->samplespersec = m_sampleRate;
        r->bitspersample = 16;
        r->channels = 1;
        r->encodetype = 0;
        r->frameseq = NextAudioSeq();
        return true;
    }
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    ChooseCodec(r);
    // Zero means that the stream began at a frame head or that its header gave no rate; the
    // record's rate is then left alone.
    if (m_frameRate != 0) r->rate = m_frameRate;
    r->deinterlace = 2;
    KeyFrameFill(r);
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
