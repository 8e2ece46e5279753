/*
 * Cuts an H.265 byte stream into pictures, each with the parameter sets and other units in front
 * of it. ParseData looks for start codes and lets Deliver send the open picture when a first slice
 * segment or a unit that opens an access unit follows. The open picture stays in the kept bytes
 * between calls, with m_resume marking where the search goes on. FlushData sends the last picture
 * and resets the scan.
 */
#include "StreamAnalzyer/RawStream/RawH265Stream.h"

#include "Tools/FSLog.h"
#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\RawStream\\RawH265Stream";
}

bool CRawH265Stream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    r->framedata = r->framebody = data->GetData(s, r->framedatalen);
    if (!r->framedata) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 12;
    r->streamtype = 23;
    r->deinterlace = 2;
    m_parser.ParseFrameInfo(r->framedata, r->framedatalen, r);
    r->encodetype = 12;
    // Counted only once the bytes are available, so a failed build uses up no number.
    r->frameseq = ++m_frameCounter;
    FillVideoInfo(r);
    return true;
}

void CRawH265Stream::Deliver(CLogicData* data, int s, int e)
{
    if (e <= s) return;
    FS_FRAME_RECORD r{};
    r.framedatalen = r.framebodylen = e - s;
    if (!BuildFrame(data, s, &r, nullptr)) return;
    data->SetFramePos(s, s);
    DeliverFrame(&r, nullptr);
}

int CRawH265Stream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int i = m_resume;
    // The first byte of a slice segment header lies up to 6 bytes behind the start code.
    while (i <= n - 7) {
        const uint8_t b2 = data->GetByte(i + 2);
        if (b2 > 1) {
            // A byte above 1 cannot be part of a start code, so none begins at i, i + 1 or i + 2.
            i += 3;
            continue;
        }
        const uint8_t b0 = data->GetByte(i);
        if (b0 > 1) {
            i += 1;
            continue;
        }
        const uint8_t b1 = data->GetByte(i + 1);
        int hdr;
        // The four-byte form is tested first, so its leading zero goes to the new unit and not to
        // the picture before it.
        if (b0 == 0 && b1 == 0 && b2 == 0 && data->GetByte(i + 3) == 1) hdr = i + 4;
        else if (b0 == 0 && b1 == 0 && b2 == 1) hdr = i + 3;
        else {
            i += 1;
            continue;
        }
        if (m_frameStart < 0) m_frameStart = i;
        const int type = (data->GetByte(hdr) >> 1) & 0x3F;
        if (CH265ESParser::IsVclNalType(type)) {
            // The top bit behind the two-byte unit header is first_slice_segment_in_pic_flag;
            // without it the slice continues the open picture.
            const bool first = (data->GetByte(hdr + 2) & 0x80) != 0;
            if (m_pictureOpen && first) {
                Deliver(data, m_frameStart, i);
                m_frameStart = i;
            }
            m_pictureOpen = true;
        } else if (StartsAccessUnit(type) && m_pictureOpen) {
            Deliver(data, m_frameStart, i);
            m_frameStart = i;
            // Closed until a slice arrives, so a run such as VPS, SPS, PPS is cut once, in front
            // of the VPS.
            m_pictureOpen = false;
        }
        i = hdr;
    }
    int keep = m_frameStart >= 0 ? m_frameStart : i;
    if (m_frameStart >= 0 && i - m_frameStart > kMaxPicture) {
        FS_LOG(FS_LOG_ERROR, kSource, "picture longer than %d bytes, dropped", kMaxPicture);
        m_frameStart = -1;
        m_pictureOpen = false;
        keep = i;
    }
    const int rc = keep < n ? data->SaveRemain(keep) : FS_OK;
    const int shift = keep < n ? keep : n;
    m_resume = i - shift;
    m_lastShift = shift;
    if (m_frameStart >= 0) m_frameStart -= shift;
    return rc;
}

int CRawH265Stream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    static const uint8_t kTail[4] = {0x00, 0x00, 0x00, 0x01};
    // The appended code begins at n - 4, behind the scan limit of n - 7, so ParseData does not cut
    // at it and the last picture is delivered below.
    data->SetInputData(kTail, 4);
    ParseData(data, sink);
    // The last picture has no start code behind it: everything up to the appended one.
    const int n = data->Size();
    // ParseData has already shifted m_frameStart: a picture at 1000 now reads 0 with m_lastShift
    // 1000, and the sum gives 1000 again.
    const int start = m_frameStart + m_lastShift;  // positions of this block
    if (m_pictureOpen && m_frameStart >= 0 && n - 4 > start) {
        m_sink = sink;
        Deliver(data, start, n - 4);
    }
    m_pictureOpen = false;
    m_frameStart = -1;
    m_resume = 0;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
