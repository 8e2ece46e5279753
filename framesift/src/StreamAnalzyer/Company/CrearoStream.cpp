/*
 * Strips the CREARO header and tail from each frame and feeds the bare H.264 to an inner analyzer,
 * which hands finished pictures back through OnFrame. BuildFrame measures a frame by its length
 * field and sets pictureflag to 1 when the length or tail does not fit; FinishFrame then has
 * Remeasure look for the end by its markers. DeliverFrame passes the body on, and OnFrame copies
 * each picture and sends it to m_sink. One frame in need not mean one picture out, so FlushData is
 * needed at the end.
 */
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
    // The length counts the whole frame, 13 header bytes and 4 tail bytes included, so 17 is an
    // empty frame and 100 means a body of 83.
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
    // A first search starts at start + 7, where the window holds bytes start + 4 to start + 7, so
    // the frame's own head is not taken for the next one. The three bytes before `ask` only fill
    // the window.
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
        // i is the last byte of the marker. A tail belongs to the frame; a following head does
        // not, so its four bytes are left for the next frame.
        const int length = tail ? i - start + 1 : i - 3 - start;
        uint8_t* f = data->GetData(start, length);
        if (!f) return false;
        r->framedata = f;
        r->framedatalen = length;
        // One formula serves both endings: with start 0 and i 99, a tail gives length 100 and body
        // 100 - 17 = 83, a head gives length 96 and body 96 - 13 = 83.
        const int body = i - start - 16;
        r->framebody = f + 13;
        r->framebodylen = body < 0 ? 0 : (body > length - 13 ? (length - 13 > 0 ? length - 13 : 0) : body);
        if (length < 13) r->framebody = f;
        return true;
    }
    m_search.Stop(data, start, n);
    return false;
}

bool CCrearoStream::FinishFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    return r->pictureflag != 1 || Remeasure(data, start, r);
}

void CCrearoStream::DeliverFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    // A damaged record (given up by Remeasure, or cut to the stream by the scan) carries no
    // picture.
    if (r->valid == FS_VALID_HEAD_DAMAGED || !r->framebody || r->framebodylen <= 0) return;
    if (!m_inner) {
        m_inner.reset(new (std::nothrow) CRawH264Stream());
        if (!m_inner) return;
    }
    m_innerData.SetInputData(r->framebody, r->framebodylen);
    // Passing this object as the sink makes the inner analyzer's pictures arrive in OnFrame, which
    // needs m_sink to be set by then.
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
        // The copy lasts until BeginParse or FlushData frees the list, so the sink's pointers do
        // not depend on the inner analyzer's buffer.
        uint8_t* copy = m_copies.AddCopy(r->framedata, r->framedatalen);
        if (!copy) {
            FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
            return 0;
        }
        // The body keeps its distance from the frame start inside the copy; without a body pointer
        // it falls on the first byte.
        const int64_t bodyOffset = r->framebody ? r->framebody - r->framedata : 0;
        r->framedata = copy;
        r->framebody = copy + bodyOffset;
    }
    r->streamtype = 154;
    return m_sink->OnFrame(r, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
