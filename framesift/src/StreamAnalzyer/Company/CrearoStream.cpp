#include "StreamAnalzyer/Company/CrearoStream.h"

#include <cstring>
#include <new>

#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\CrearoStream";
constexpr uint32_t kHead = 0x23232323u;  // "####"
constexpr uint32_t kTail = 0x40404040u;
}

CCrearoStream::CCrearoStream() { m_innerData.Init(0); }
CCrearoStream::~CCrearoStream() = default;

bool CCrearoStream::IsFrameHead(uint32_t w)
{
    if (w != kHead) return false;
    m_headSeen = true;
    return true;
}

bool CCrearoStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!m_headSeen) return false;
    const uint8_t* h = data->GetData(start, 13);
    if (!h) return false;
    const uint32_t length = ReadBe32(h + 4);
    r->streamtype = 154;
    r->frametype = FS_FRAME_VIDEO;
    if (length < 17 || length > static_cast<uint32_t>(kMaxVendorFrame)) {
        // The length cannot be right: the frame is measured by its markers instead.
        r->pictureflag = 1;
        return true;
    }
    uint8_t* f = FrameBytes(data, start, length);
    if (!f) return false;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length);
    r->framebody = f + 13;
    r->framebodylen = static_cast<int32_t>(length) - 17;
    if (ReadBe32(f + length - 4) != kTail) r->pictureflag = 1;
    return true;
}

bool CCrearoStream::Remeasure(CLogicData* data, int start, FS_FRAME_RECORD* r)
{
    const int n = data->Size();
    uint32_t window = 0xFFFFFFFFu;
    const int ask = m_search.Resume(data, start, start + 7);
    for (int i = ask - 3; i < n; ++i) {
        window = (window << 8) | data->GetByte(i);
        if (i < ask) continue;
        const bool tail = window == kTail;
        if (!tail && window != kHead) {
            if (i - start > kMaxVendorFrame) {
                m_search.Done();
                MakeSkipRecord(r);
                r->framedata = r->framebody = data->GetData(start, 4);
                return true;
            }
            continue;
        }
        m_search.Done();
        const int length = tail ? i - start + 1 : i - 3 - start;
        uint8_t* f = data->GetData(start, length);
        if (!f) return false;
        r->framedata = f;
        r->framedatalen = length;
        const int body = i - start - 16;
        r->framebody = f + 13;
        r->framebodylen = body < 0 ? 0 : (body > length - 13 ? (length - 13 > 0 ? length - 13 : 0) : body);
        if (length < 13) r->framebody = f;
        return true;
    }
    m_search.Stop(data, start, n);
    return false;
}

int CCrearoStream::ParseData(CLogicData* data, IFrameCallBack* sink)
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
        if (record.pictureflag == 1 && !Remeasure(data, s, &record)) {
            EndParse();
            return data->SaveRemain(s);
        }
        if (record.framedatalen < 1 || record.framedatalen > n - s) {
            record.framedatalen = n - s < 4 ? n - s : 4;
            record.framedata = record.framebody = data->GetData(s, record.framedatalen);
            record.framebodylen = 0;
        }
        data->SetFramePos(s + (record.framebody - record.framedata), s);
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

void CCrearoStream::DeliverFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!r->framebody || r->framebodylen <= 0) return;
    if (!m_inner) {
        m_inner.reset(new (std::nothrow) CRawH264Stream());
        if (!m_inner) return;
    }
    m_innerData.SetInputData(r->framebody, r->framebodylen);
    m_inner->ParseData(&m_innerData, this);
}

int CCrearoStream::FlushData(CLogicData*, IFrameCallBack* sink)
{
    // The picture the inner analyzer still holds is the stream's last one.
    if (!m_inner || !sink) return FS_OK;
    m_sink = sink;
    m_copies.FreeAll();
    return m_inner->FlushData(&m_innerData, this);
}

int CCrearoStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!m_sink || !r) return 0;
    if (r->framedata && r->framedatalen > 0) {
        uint8_t* copy = m_copies.AddCopy(r->framedata, r->framedatalen);
        if (!copy) {
            FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
            return 0;
        }
        const int64_t bodyOffset = r->framebody ? r->framebody - r->framedata : 0;
        r->framedata = copy;
        r->framebody = copy + bodyOffset;
    }
    r->streamtype = 154;
    return m_sink->OnFrame(r, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
