/*
 * Splits DALI frames into header and payload, with m_mp4 choosing between two header layouts.
 * TakeMarker changes that choice when a marker passes in the stream, and BuildFrame and
 * SetFrameLength both rely on it, so a marker has to be handled before the frames behind it.
 */
#include "StreamAnalzyer/Company/DaliStream.h"

#include <cstring>

#include "Tools/FSError.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

CDaliStream::CDaliStream()
{
    m_hasMarker = true;
    m_markerWord = 0x44414C49u;  // "DALI"
}

int CDaliStream::TakeMarker(CLogicData* data, int start)
{
    // "DALI264" or "DALIMP4" sets the codec of the frames that follow.
    const uint8_t* m = data->GetData(start, 7);
    if (!m) return -1;
    // Any other text leaves the codec as it was, yet the seven bytes are still reported as taken.
    if (std::memcmp(m, "DALI264", 7) == 0) m_mp4 = false;
    else if (std::memcmp(m, "DALIMP4", 7) == 0) m_mp4 = true;
    return 7;
}

bool CDaliStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 24);
    if (!h) return false;
    const int header = m_mp4 ? 16 : 24;
    const int kind = m_mp4 ? h[13] : h[14];
    const uint32_t length = m_mp4 ? ReadBe16(h + 14) : ReadBe32(h + 20);
    // Taking the header off the limit keeps header plus payload within kMaxVendorFrame, so the
    // later casts to int32_t cannot overflow.
    if (kind > 1 || length > static_cast<uint32_t>(kMaxVendorFrame - header)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + header);
    if (!f) return false;
    r->streamtype = 133;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + header;
    r->framebody = f + header;
    r->framebodylen = static_cast<int32_t>(length);
    if (!m_mp4) {
        r->timestamp = h[15] * 10;
        const FSDateTime t = TimeToDateTime(static_cast<int64_t>(ReadBe32(h + 16)));
        r->year = t.year;
        r->month = t.month;
        r->day = t.day;
        r->hour = t.hour;
        r->minute = t.minute;
        r->second = t.second;
    }
    UseCodec(m_mp4 ? 1 : 2);
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    ParseVideo(r);
    // Set again after ParseVideo, so the codec named by the marker stands whatever the parse
    // wrote.
    r->encodetype = m_mp4 ? 1 : 2;
    r->deinterlace = 2;
    KeyFrameFill(r);
    return true;
}

void CDaliStream::SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* r)
{
    CStreamParseBase::SetFrameLength(start, window, lastBytePos, r);
    // The body follows the new frame length: 100 bytes leave 76 behind a 24-byte header or 84
    // behind a 16-byte one, and a frame shorter than its header gets 0.
    const int body = r->framedatalen - (m_mp4 ? 16 : 24);
    r->framebodylen = body < 0 ? 0 : body;
}

} // namespace FrameSift
} // namespace Tarvo
