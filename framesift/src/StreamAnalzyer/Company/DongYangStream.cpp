#include "StreamAnalzyer/Company/DongYangStream.h"

#include <cstring>

#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\DongYangStream";
}

void CDongYangStream::DeliverJoined()
{
    const int length = m_join.Size();
    uint8_t* copy = length > 0 ? m_copies.AddCopy(m_join.Data(), length) : nullptr;
    m_join.Clear();
    if (!copy) {
        if (length > 0) FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
        return;
    }
    FS_FRAME_RECORD r;
    std::memset(&r, 0, sizeof r);
    r.frametype = FS_FRAME_VIDEO;
    r.encodetype = 4;
    r.streamtype = 153;
    r.framedata = r.framebody = copy;
    r.framedatalen = r.framebodylen = length;
    m_parser.ParseFrameInfo(copy, length, &r);
    r.frameseq = m_videoSeq++;
    r.deinterlace = 2;
    if (m_sink) m_sink->OnFrame(&r, nullptr);
}

int CDongYangStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    m_copies.FreeAll();
    const int n = data->Size();
    int consumed = 0;  // start of the next record: bytes before it are done
    int i = 0;
    bool waiting = false;
    while (i + 7 <= n) {
        const uint8_t* p = data->GetData(i, 7);
        if (!p) break;
        if (p[2] > 1) {
            i += 3;
            continue;
        }
        if (!(p[0] == 0 && p[1] == 0 && p[2] == 1) || (p[4] == 0 && p[5] == 0 && p[6] == 0)) {
            ++i;
            continue;
        }
        // A start code at i: the record's length lies 4 bytes (5 for a 4-byte start code)
        // in front of it, never before the data.
        const bool four = i >= 1 && data->GetByte(i - 1) == 0;
        const int nalStart = four ? i - 1 : i;
        const int recordStart = nalStart - 4;
        if (recordStart < consumed) {
            if (recordStart < 0)
                FS_LOG(FS_LOG_ERROR, kSource, "Header is not enough! MAYBE lost data or it's not DONGYANG stream!");
            i += 3;
            continue;
        }
        const uint8_t* lp = data->GetData(recordStart, 2);
        const int length = ReadLe16(lp);
        if (length < 4) {
            i += 3;  // a NAL unit is longer than its start code: not a record
            continue;
        }
        const uint8_t* nal = data->GetData(nalStart, length);
        if (!nal) {
            waiting = true;
            consumed = recordStart;
            break;
        }
        if (VendorHasSlice(&m_parser, m_join.Data(), m_join.Size()) && m_parser.IsFrameStart(nal, length))
            DeliverJoined();
        if (m_join.Size() + length > kMaxVendorFrame) m_join.Clear();
        m_join.Append(nal, length);
        i = nalStart + length;
        consumed = i;
    }
    if (!waiting) {
        // What is left may still hold the front of the next record.
        const int tail = n - 12;
        if (tail > consumed) consumed = tail;
    }
    if (consumed >= n) return data->ConsumeAll();
    return data->SaveRemain(consumed < 0 ? 0 : consumed);
}

int CDongYangStream::FlushData(CLogicData*, IFrameCallBack* sink)
{
    // The picture still being joined is the stream's last one.
    if (!sink) return FS_ERR_PARAM;
    m_sink = sink;
    m_copies.FreeAll();
    if (VendorHasSlice(&m_parser, m_join.Data(), m_join.Size())) DeliverJoined();
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
