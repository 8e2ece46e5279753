/*
 * Cuts a stream into frames at FF FF FF FF markers and hands each picture to the sink as plain
 * H.264. ParseData looks for the markers; a frame is closed only when the next marker is found,
 * and BuildFrame then joins its units through ParseN264 and copies them. The open marker and the
 * search position carry over between calls, so the held bytes must come back at the front of the
 * data. Delivered bytes live in m_copies until the next ParseData call frees them.
 */
#include "StreamAnalzyer/Company/StarStreamEx.h"

#include <cstring>
#include <new>

#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\StarStreamEx";
constexpr int kMarker = 8;  // FF FF FF FF, the kind byte and three more
}

CStarStreamEx::~CStarStreamEx() { delete m_parser; }

void CStarStreamEx::ParseN264(const uint8_t* d, int n)
{
    int i = 4;  // the length lies in front of the start code
    while (i + 5 <= n) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)) {
            ++i;
            continue;
        }
        const int type = d[i + 4] & 0x1F;
        if (type != 1 && type != 5 && type != 7 && type != 8) {
            ++i;
            continue;
        }
        // The little-endian length counts from the start code: with 10 stored in d[0..3], d[4..13]
        // is appended and the search goes on at 14, where the next length lies, to find the next
        // start code at 18.
        int32_t length = static_cast<int32_t>(ReadLe32(d + i - 4));
        if (length < 0) {
            ++i;
            continue;
        }
        if (length > n - i) {
            FS_LOG(FS_LOG_WARN, kSource, "nalSize(%d) is more than the frame size(%d)!", length, n);
            length = n - i;
        }
        if (length == 0) {
            FS_LOG(FS_LOG_ERROR, kSource, "nalSize is 0, it's impossible!");
            ++i;
            continue;
        }
        m_join.Append(d + i, length);
        i += length;
    }
}

bool CStarStreamEx::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    m_join.Clear();
    const int length = r->framedatalen;
    uint8_t* f = data->GetData(start, length);
    if (!f) return false;
    if (length > kMarker) ParseN264(f + kMarker, length - kMarker);
    uint8_t* copy = m_join.Size() > 0 ? m_copies.AddCopy(m_join.Data(), m_join.Size()) : nullptr;
    r->framedata = r->framebody = copy;
    r->framedatalen = r->framebodylen = copy ? m_join.Size() : 0;
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 4;
    r->streamtype = 152;
    if (!m_parser) m_parser = new (std::nothrow) CH264ESParser();
    if (!m_parser) return true;
    // A frame without a picture still returns true but has no body, which ParseData takes as
    // nothing to deliver; it uses up no sequence number.
    if (!copy || !m_parser->HasPicture(copy, r->framebodylen)) {
        r->framebody = nullptr;
        return true;
    }
    m_parser->ParseFrameInfo(copy, r->framebodylen, r);
    r->deinterlace = 2;
    r->frameseq = m_videoSeq++;
    FillVideoInfo(r);
    return true;
}

int CStarStreamEx::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    if (n < 9) {
        EndParse();
        return data->SaveRemain(0);
    }
    // Bytes behind the open frame's marker that an earlier call searched are not searched
    // again: the held data begins at that marker.
    int open = -1;
    int i = 0;
    if (m_openHeld) {
        open = 0;
        const int64_t resume = m_resumeAbs - data->Base();
        i = (resume > kMarker && resume <= n) ? static_cast<int>(resume) : kMarker;
    }
    FS_FRAME_RECORD record;
    FS_FRAME_EXT ext;
    while (i + kMarker <= n) {
        // A marker starting at i, i + 1 or i + 2 would need FF at i + 2, so a different byte there
        // rules out three positions at once.
        if (data->GetByte(i + 2) != 0xFF) {
            i += 3;
            continue;
        }
        const uint8_t* p = data->GetData(i, 5);
        if (!(p && ReadBe32(p) == 0xFFFFFFFFu && (p[4] == 1 || p[4] == 3))) {
            ++i;
            continue;
        }
        if (open >= 0) {
            std::memset(&record, 0, sizeof record);
            std::memset(&ext, 0, sizeof ext);
            record.framedatalen = i - open;
            if (BuildFrame(data, open, &record, &ext) && record.framebody) {
                data->SetFramePos(open, open);
                DeliverFrame(&record, &ext);
            }
        }
        open = i;
        i += kMarker;
    }
    EndParse();
    int keep = open >= 0 ? open : i;
    // A frame that never ends is given up rather than held forever.
    if (open >= 0 && n - open > kMaxVendorFrame) keep = i;
    m_openHeld = open >= 0 && keep == open;
    // Kept as a stream position because the index changes when held data moves to the front: a
    // search stopped at 900 resumes at index 400 once Base() is 500.
    m_resumeAbs = data->Base() + i;
    if (keep >= n) return data->ConsumeAll();
    return data->SaveRemain(keep);
}

int CStarStreamEx::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    // A marker behind the data closes the last frame.
    if (!data || !sink) return FS_ERR_PARAM;
    // Nine bytes, since ParseData returns early below that size even when nothing else is held.
    static const uint8_t kEnd[kMarker + 1] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0};
    data->SetInputData(kEnd, sizeof kEnd);
    ParseData(data, sink);
    data->Reset();
    // Otherwise the first bytes of the next stream would be taken for an open frame.
    m_openHeld = false;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
