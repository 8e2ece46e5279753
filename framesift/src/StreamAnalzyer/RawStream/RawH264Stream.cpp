/*
 * Cuts an H.264 byte stream into pictures and hands them on as records. ParseData walks from start
 * code to start code; a unit's end is known only when the next one begins, so ParseNal reads the
 * previous unit at that moment, and the cut is decided from its field and frame number together
 * with the type of the new unit. Deliver then has BuildFrame fill the record. Positions count from
 * the start of the kept bytes and are shifted at the end of a call, so an open picture survives
 * until more input arrives. FlushData belongs at the end of the input.
 */
#include "StreamAnalzyer/RawStream/RawH264Stream.h"

#include "Tools/FSLog.h"
#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\RawStream\\RawH264Stream";
}

bool CRawH264Stream::BuildFrame(CLogicData* data, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    r->framedata = r->framebody = data->GetData(s, r->framedatalen);
    if (!r->framedata) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 4;
    r->streamtype = 22;
    r->deinterlace = 2;
    r->frameseq = ++m_frameCounter;
    int subtype = 1;
    bool b = false;
    for (uint32_t t : m_sliceTypes) {
        if (t == 2 || t == 4 || t == 7 || t == 9) {
            subtype = 0;
            break;
        }
        if (t == 1 || t == 6) b = true;
    }
    if (subtype != 0 && b) subtype = 2;
    r->framesubtype = subtype;
    m_sliceTypes.clear();
    r->width = m_width;
    r->height = m_height;
    r->rate = m_rate;
    return true;
}

void CRawH264Stream::Deliver(CLogicData* data, int s, int e, int valid)
{
    FS_FRAME_RECORD r{};
    // BuildFrame takes the length from the record, so it has to be set before the call.
    r.framedatalen = r.framebodylen = e - s;
    if (e <= s || !BuildFrame(data, s, &r, nullptr)) {
        // The slice types of a picture that is not delivered must not count towards the next one.
        m_sliceTypes.clear();
        return;
    }
    r.valid = valid;
    if (valid == FS_VALID_TAIL_LENGTH) r.pictureflag = 1;
    data->SetFramePos(s, s);
    if (m_timed) m_timer.Time(&r, r.rate);
    DeliverFrame(&r, nullptr);
}

// Reads the unit from m_nalStart up to end, whose type is still in m_prevNalType, so it must run
// before either of them moves on to the new unit.
void CRawH264Stream::ParseNal(CLogicData* data, int end)
{
    int length = end - m_nalStart;
    if (m_prevNalType == 7) {
        const uint8_t* p = data->GetData(m_nalStart, length < 256 ? length : 256);
        if (!p) {
            FS_LOG(FS_LOG_ERROR, kSource, "pSPS is NULL, Something is wrong!");
            return;
        }
        H264SpsInfo sps;
        m_parser.ParseSPS(p, length < 256 ? length : 256, &sps);
        m_width = sps.width;
        m_height = sps.height;
        m_rate = sps.rate > 0 ? sps.rate : 25;
    } else if (m_prevNalType == 1 || m_prevNalType == 5) {
        if (length > 64) length = 64;
        const uint8_t* p = data->GetData(m_nalStart, length);
        if (!p) {
            FS_LOG(FS_LOG_ERROR, kSource, "pSlice is NULL, Something is wrong!");
            return;
        }
        H264SliceInfo s;
        m_parser.ParseSlice(p, length, &s);
        // Slices past the cap no longer influence the picture's subtype.
        if (m_sliceTypes.size() < 4096) m_sliceTypes.push_back(s.slice_type);
        const int field = s.structure;
        // Both flags need a waiting field. With field 1 pending, another 1 is a repeat, while a 2
        // with the same frame_num is the missing half and sets neither.
        m_repeatedField = m_pendingFields != 0 && (field == m_pendingFields || field == 3);
        m_frameNumChanged = m_pendingFields != 0 && s.frame_num != m_lastFrameNum;
        m_lastSliceField = field;
        m_lastFrameNum = s.frame_num;
    }
}

int CRawH264Stream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    const int n = data->Size();
    if (n == 0) return FS_OK;
    if (m_resume >= n) {
        FS_LOG(FS_LOG_ERROR, kSource, "m_nCurParseIndex >= logicDataSize ! It's impossible!");
        m_resume = 0;
        return data->SaveRemain(n - 1);
    }
    m_sink = sink;
    BeginParse();
    int i = m_resume;
    while (i <= n - 6) {
        // The next start code at or after i that begins no later than n - 6: a three-byte
        // one (00 00 01), or a four-byte one (00 00 00 01) when a zero byte is in front.
        const int three = data->FindStartCode(i, n - 2);
        if (three < 0) {
            // The last five bytes are scanned again with the next input, as a start code may be
            // split between the two.
            i = n - 5;
            break;
        }
        if (three > i && data->GetByte(three - 1) == 0) {
            i = three - 1;
        } else if (three <= n - 6) {
            i = three;
        } else {
            i = n - 5;
            break;
        }
        const int hdr = three + 3;
        const int type = data->GetByte(hdr) & 0x1F;
        // These types are no boundary: their bytes stay with the unit in front of them.
        if (type == 0 || (type >= 14 && type <= 18) || type >= 20) {
            i = hdr;
            continue;
        }
        // A set top bit is the Exp-Golomb code for zero: first_mb_in_slice is 0, so a new field or
        // frame begins here.
        const bool firstSlice = (data->GetByte(hdr + 1) & 0x80) != 0;
        if (!m_started) {
            if (type == 7 || type == 5) {
                m_started = true;
                // An access unit delimiter right in front belongs to the same access unit.
                m_frameStart = m_audPos >= 0 ? m_audPos : i;
                m_nalStart = i;
                m_prevNalType = type;
                m_pendingFields = 0;
                m_sliceTypes.clear();
            }
            // Any other accepted unit resets the position, so only a delimiter directly in front
            // of the starting unit is taken along.
            m_audPos = type == 9 ? i : -1;
            i = hdr;
            continue;
        }
        const bool wasSlice = m_prevNalType == 1 || m_prevNalType == 5;
        ParseNal(data, i);
        if (!wasSlice) {
            m_nalStart = i;
            m_prevNalType = type;
            i = hdr;
            continue;
        }
        // Picture decision by the unit that begins here.
        m_prevNalType = type;
        // Behind a slice, these units (SEI, parameter sets, delimiter) already belong to the next
        // picture, so the cut falls in front of them even if only one field has arrived.
        if (type >= 6 && type <= 9) {
            Deliver(data, m_frameStart, i, FS_VALID_OK);
            m_pendingFields = 0;
            m_frameStart = m_nalStart = i;
            m_repeatedField = m_frameNumChanged = false;
        } else if ((type == 1 || type == 5) && firstSlice) {
            // The field values act as bits: a first field 1 leaves 1 pending, and a following
            // field 2 gives 1 | 2 = 3, a complete picture. A frame slice brings 3 by itself.
            const int combined = m_pendingFields | m_lastSliceField;
            if (combined == 3 && !m_frameNumChanged) {
                Deliver(data, m_frameStart, i, FS_VALID_OK);
                m_pendingFields = 0;
                m_frameStart = m_nalStart = i;
                m_repeatedField = m_frameNumChanged = false;
            } else if (m_pendingFields != 0 && (m_repeatedField || m_frameNumChanged) && m_nalStart > m_frameStart) {
                // The field before this slice has no partner.
                const uint32_t keep = m_sliceTypes.empty() ? 0 : m_sliceTypes.back();
                const bool had = !m_sliceTypes.empty();
                if (had) m_sliceTypes.pop_back();
                Deliver(data, m_frameStart, m_nalStart, FS_VALID_TAIL_LENGTH);
                if (had) m_sliceTypes.push_back(keep);
                m_pendingFields = m_lastSliceField;
                m_frameStart = m_nalStart;
                m_nalStart = i;
                m_repeatedField = m_frameNumChanged = false;
            } else {
                m_pendingFields = combined;
                m_nalStart = i;
            }
        } else {
            m_nalStart = i;
        }
        i = hdr;
    }
    if (m_started && i - m_frameStart > kMaxPicture) {
        FS_LOG(FS_LOG_ERROR, kSource, "picture longer than %d bytes, dropped", kMaxPicture);
        // Delivery now waits for the next unit of type 7 or 5, as at the start of the stream.
        m_started = false;
        m_sliceTypes.clear();
    }
    // Before the stream starts nothing behind the scan position can be delivered.
    int keep = m_started ? m_frameStart : i;
    if (!m_started && m_audPos >= 0 && m_audPos < keep) keep = m_audPos;
    const int rc = keep < n ? data->SaveRemain(keep) : FS_OK;
    // All positions move to the kept bytes: with m_frameStart 1000, m_nalStart 3000 and i 5000,
    // keep is 1000 and they become 0, 2000 and 4000.
    m_resume = i - (keep < n ? keep : n);
    m_nalStart -= keep;
    m_frameStart -= keep;
    if (!m_started) m_frameStart = m_nalStart = 0;
    if (m_audPos >= 0) m_audPos = m_audPos >= keep ? m_audPos - keep : -1;
    return rc;
}

int CRawH264Stream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    // The tail is a start code with a type 7 header (0x67 & 0x1F = 7). Its six bytes are just
    // enough for the scan to accept it, and it ends an open picture whose last unit is a slice.
    static const uint8_t kTail[6] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x4D};
    data->SetInputData(kTail, 6);
    ParseData(data, sink);
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
