/*
 * Cuts a raw SVAC stream into pictures and hands them to the sink as video records. ParseData
 * looks for start codes and closes a unit when the next start code turns up; HandleNal then
 * decides whether that unit continues the picture being collected or ends it, and Deliver turns
 * the finished byte range into a record. Positions and field mask are members, so a picture may
 * spread over many calls. FlushData must follow the last input, because no later start code closes
 * the final picture.
 */
#include "StreamAnalzyer/RawStream/RawSvacStream.h"

#include "Tools/FSLog.h"
#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\RawStream\\RawSvacStream";
}

// The caller sets framedatalen beforehand, since that many bytes are requested from the data.
bool CRawSvacStream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    r->framedata = r->framebody = data->GetData(s, r->framedatalen);
    if (!r->framedata) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 11;
    r->streamtype = 26;
    r->deinterlace = 2;
    r->framesubtype = m_subtype;
    r->width = m_width;
    r->height = m_height;
    r->rate = m_rate > 0 ? m_rate : 25;
    r->frameseq = ++m_frameCounter;
    FillVideoInfo(r);
    return true;
}

void CRawSvacStream::Deliver(CLogicData* data, int s, int e, int valid)
{
    if (e <= s) return;
    FS_FRAME_RECORD r{};
    r.framedatalen = r.framebodylen = e - s;
    if (!BuildFrame(data, s, &r, nullptr)) return;
    r.valid = valid;
    if (valid == FS_VALID_TAIL_LENGTH) r.pictureflag = 1;
    data->SetFramePos(s, s);
    DeliverFrame(&r, nullptr);
}

void CRawSvacStream::StartCollecting(int subtype, int field)
{
    m_slices = 1;
    m_mask = field;
    m_subtype = subtype;
}

void CRawSvacStream::HandleNal(CLogicData* data, int nalStart, int nalEnd, int type)
{
    if (type >= 1 && type <= 4) {
        int length = nalEnd - nalStart;
        if (length > 256) length = 256;
        const uint8_t* p = data->GetData(nalStart, length);
        if (!p) return;
        H264SliceInfo s;
        m_parser.ParseSlice(p, length, &s);
        // A slice that does not begin at macroblock 0 continues the picture already being
        // collected.
        if (s.first_mb_in_slice != 0) return;
        const int field = s.structure;
        if (m_slices == 0) {
            StartCollecting(s.frametype, field);
        } else if (m_mask == 3) {
            // Mask 3 means the picture is complete. It goes out before StartCollecting, which
            // overwrites the m_subtype that BuildFrame still needs.
            Deliver(data, m_frameStart, nalStart, FS_VALID_OK);
            m_frameStart = nalStart;
            StartCollecting(s.frametype, field);
        } else if (m_mask == field || m_mask == 2) {
            Deliver(data, m_frameStart, nalStart, FS_VALID_TAIL_LENGTH);
            m_frameStart = nalStart;
            StartCollecting(s.frametype, field);
        } else {
            ++m_slices;
            m_mask |= field;
        }
        return;
    }
    // A unit that is no slice ends the picture and becomes the start of the next one. Delivering
    // before the type 7 branch lets the finished picture keep the old size and rate.
    if (m_slices > 0) {
        Deliver(data, m_frameStart, nalStart, m_mask == 3 ? FS_VALID_OK : FS_VALID_TAIL_LENGTH);
        m_frameStart = nalStart;
    }
    m_slices = 0;
    m_mask = 0;
    if (type == 7) {
        int length = nalEnd - nalStart;
        if (length > 256) length = 256;
        const uint8_t* p = data->GetData(nalStart, length);
        if (!p) return;
        H264SpsInfo sps;
        if (m_parser.ParseSPS(p, length, &sps) == 0) {
            m_width = sps.width;
            m_height = sps.height;
            m_rate = sps.rate > 0 ? sps.rate : 25;
        }
    }
}

int CRawSvacStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int i = m_resume;
    // A four-byte start code and the header byte behind it must both be readable, hence five
    // bytes.
    while (i <= n - 5) {
        const uint8_t b2 = data->GetByte(i + 2);
        // A third byte above 1 rules out a start code at i, i + 1 and i + 2, so three positions
        // are skipped at once.
        if (b2 > 1) {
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
        if (b0 == 0 && b1 == 0 && b2 == 0 && data->GetByte(i + 3) == 1) hdr = i + 4;
        else if (b0 == 0 && b1 == 0 && b2 == 1) hdr = i + 3;
        else {
            i += 1;
            continue;
        }
        if (m_frameStart < 0) m_frameStart = i;
        if (m_nalStart >= 0) HandleNal(data, m_nalStart, i, m_nalType);
        m_nalStart = i;
        // The type sits in bits 2 to 5 of the header byte: 0x1C >> 2 gives 7.
        m_nalType = (data->GetByte(hdr) >> 2) & 0x0F;
        i = hdr;
    }
    int keep = m_frameStart >= 0 ? m_frameStart : i;
    if (m_frameStart >= 0 && i - m_frameStart > kMaxPicture) {
        FS_LOG(FS_LOG_ERROR, kSource, "picture longer than %d bytes, dropped", kMaxPicture);
        m_frameStart = m_nalStart = -1;
        m_slices = m_mask = 0;
        keep = i;
    }
    const int rc = keep < n ? data->SaveRemain(keep) : FS_OK;
    const int shift = keep < n ? keep : n;
    // Positions count from the first kept byte, so the scan position and both start marks move
    // back by the same shift.
    m_resume = i - shift;
    m_lastShift = shift;
    if (m_frameStart >= 0) m_frameStart -= shift;
    if (m_nalStart >= 0) m_nalStart -= shift;
    return rc;
}

int CRawSvacStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    // An artificial start code with a zero header byte closes the last real unit; its five bytes
    // are just what the scan needs to see it.
    static const uint8_t kTail[5] = {0x00, 0x00, 0x00, 0x01, 0x00};
    data->SetInputData(kTail, 5);
    ParseData(data, sink);
    const int n = data->Size();
    // ParseData has already moved m_frameStart back, so the shift is added again to match n, and
    // the five tail bytes are left out.
    const int start = m_frameStart + m_lastShift;
    if (m_slices > 0 && m_frameStart >= 0 && n - 5 > start) {
        m_sink = sink;
        Deliver(data, start, n - 5, m_mask == 3 || m_mask == 0 ? FS_VALID_OK : FS_VALID_TAIL_LENGTH);
    }
    m_slices = m_mask = 0;
    m_frameStart = m_nalStart = -1;
    m_resume = 0;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
