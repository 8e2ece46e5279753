#include "StreamAnalzyer/Company/DaliStream.h"

#include <cstring>

#include "Tools/FSError.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

int CDaliStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    uint32_t window = 0xFFFFFFFFu;
    int last = 0, delivered = 0;
    FS_FRAME_RECORD record;
    FS_FRAME_EXT ext;
    for (int i = 0; i < n; ++i) {
        window = (window << 8) | data->GetByte(i);
        const int s = i - 3;
        if (window == 0x44414C49u && s >= 0) {  // "DALI"
            const uint8_t* m = data->GetData(s, 7);
            if (!m) {
                EndParse();
                return data->SaveRemain(s);
            }
            if (std::memcmp(m, "DALI264", 7) == 0) m_mp4 = false;
            else if (std::memcmp(m, "DALIMP4", 7) == 0) m_mp4 = true;
            window = 0xFFFFFFFFu;
            i = s + 6;
            last = i;
            delivered = s + 7;
            continue;
        }
        if (!IsFrameHead(window) || s < 0) {
            last = i;
            continue;
        }
        std::memset(&record, 0, sizeof record);
        std::memset(&ext, 0, sizeof ext);
        if (!BuildFrame(data, s, &record, &ext)) {
            EndParse();
            return data->SaveRemain(s);
        }
        if (record.valid == FS_VALID_OK) CheckFrame(data, s, &record, &ext);
        if (record.valid == FS_VALID_HEAD_DAMAGED) {
            if (!FindFrameEnd(data, s, &record)) {
                EndParse();
                return data->SaveRemain(s);
            }
            if (record.framedatalen < 1 || record.framedatalen > n - s) record.framedatalen = n - s < 4 ? n - s : 4;
            record.framedata = record.framebody = data->GetData(s, record.framedatalen);
        }
        const int64_t bodyOffset =
            (record.framebody && record.framedata) ? static_cast<int64_t>(record.framebody - record.framedata) : 0;
        data->SetFramePos(s + bodyOffset, s);
        DeliverFrame(&record, &ext);
        window = 0xFFFFFFFFu;
        last = s + record.framedatalen - 1;
        delivered = s + record.framedatalen;
        i = last;
    }
    EndParse();
    if (n == 0) return FS_OK;
    int keep = last - 3 < 0 ? 0 : last - 3;
    if (keep < delivered) keep = delivered;
    return keep < n ? data->SaveRemain(keep) : data->ConsumeAll();
}

bool CDaliStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 24);
    if (!h) return false;
    const int header = m_mp4 ? 16 : 24;
    const int kind = m_mp4 ? h[13] : h[14];
    const uint32_t length = m_mp4 ? ReadBe16(h + 14) : ReadBe32(h + 20);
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
    r->encodetype = m_mp4 ? 1 : 2;
    r->deinterlace = 2;
    KeyFrameFill(r);
    return true;
}

void CDaliStream::SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* r)
{
    CStreamParseBase::SetFrameLength(start, window, lastBytePos, r);
    const int body = r->framedatalen - (m_mp4 ? 16 : 24);
    r->framebodylen = body < 0 ? 0 : body;
}

} // namespace FrameSift
} // namespace Tarvo
