/*
 * Joins the payloads of XGZT packets into whole H.264 pictures and delivers each one. ParseData
 * walks the packets and appends payloads to m_join; when a payload starts a new frame and m_join
 * already holds a slice, DeliverJoined sends what was gathered first. The last picture has no
 * successor, so FlushData must be called to get it. Delivered bytes stay valid until the next
 * ParseData or FlushData call frees m_copies.
 */
#include "StreamAnalzyer/Company/XGZTStream.h"

#include <cstring>

#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\XGZTStream";
constexpr int kHeader = 72;
}

void CXGZTStream::DeliverJoined(bool damaged)
{
    const int length = m_join.Size();
    uint8_t* copy = length > 0 ? m_copies.AddCopy(m_join.Data(), length) : nullptr;
    // Cleared even when the copy fails, so the next picture starts from an empty buffer.
    m_join.Clear();
    if (!copy) {
        if (length > 0) FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
        return;
    }
    FS_FRAME_RECORD r;
    std::memset(&r, 0, sizeof r);
    r.frametype = FS_FRAME_VIDEO;
    r.encodetype = 4;
    r.streamtype = 157;
    r.framedata = r.framebody = copy;
    r.framedatalen = r.framebodylen = length;
    m_parser.ParseFrameInfo(copy, length, &r);
    r.frameseq = m_videoSeq++;
    r.deinterlace = 2;
    if (damaged) {
        r.pictureflag = 1;
        r.valid = FS_VALID_TAIL_LENGTH;
    }
    if (m_sink) m_sink->OnFrame(&r, nullptr);
}

int CXGZTStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    m_copies.FreeAll();
    const int n = data->Size();
    if (n <= kHeader) return data->SaveRemain(0);
    int i = 0;
    while (i + kHeader <= n) {
        const uint8_t* h = data->GetData(i, kHeader);
        if (!h) break;
        if (std::memcmp(h, "AAAAAAAA", 8) != 0) {
            ++i;
            continue;
        }
        const uint64_t length = static_cast<uint64_t>(ReadLe32(h + 64)) | (static_cast<uint64_t>(ReadLe32(h + 68)) << 32);
        // Tested on the full 64 bits before the casts to int below, which keeps 72 + length + 4
        // within range.
        if (length > static_cast<uint64_t>(kMaxVendorFrame)) {
            ++i;  // no packet is this long: look for the next header
            continue;
        }
        const uint8_t* packet = data->GetData(i, kHeader + static_cast<int>(length) + 4);
        // Nothing of this packet has been joined yet, so reading it again from its header later
        // does not append it twice.
        if (!packet) return data->SaveRemain(i);
        if (ReadLe32(h + 24) == 0 && length > 0) {
            const uint8_t* payload = packet + kHeader;
            const int size = static_cast<int>(length);
            const bool damaged = ReadBe32(packet + kHeader + size) != 0xFFFFFFFFu;
            // Requiring a slice keeps units that come ahead of a picture in the same buffer as
            // that picture instead of delivering them alone.
            if (VendorHasSlice(&m_parser, m_join.Data(), m_join.Size()) && m_parser.IsFrameStart(payload, size))
                DeliverJoined(damaged);
            // Keeps the joined size at or below kMaxVendorFrame by dropping what was gathered,
            // since a single payload is already within that limit.
            if (m_join.Size() + size > kMaxVendorFrame) m_join.Clear();
            m_join.Append(payload, size);
        }
        // A payload of 1000 moves the scan by 1076 bytes; packets that were not joined are stepped
        // over in the same way.
        i += kHeader + static_cast<int>(length) + 4;
    }
    // Nothing before the last unconsumed position is needed again.
    if (i >= n) return data->ConsumeAll();
    return data->SaveRemain(i);
}

int CXGZTStream::FlushData(CLogicData*, IFrameCallBack* sink)
{
    // The picture still being joined is the stream's last one.
    if (!sink) return FS_OK;
    m_sink = sink;
    m_copies.FreeAll();
    if (VendorHasSlice(&m_parser, m_join.Data(), m_join.Size())) DeliverJoined(false);
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
