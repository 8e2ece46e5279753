/*
 * Cuts one MDVRX video frame at a time out of the buffer. No length field is read, so BuildFrame
 * finds the end of a frame by scanning for the next head word, and a frame stays unbuilt until
 * that head has arrived. m_search spans repeated attempts on the same frame: Resume opens the
 * scan, and each way out of it calls Done or Stop.
 */
#include "StreamAnalzyer/Company/MdvrxStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CMdvrxStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const int n = data->Size();
    const uint8_t* h = data->GetData(start, 168);
    if (!h) return false;
    const bool key = h[1] == '0';
    const int header = key ? 168 : 64;
    uint32_t window = 0xFFFFFFFFu;
    int next = -1;
    const int ask = m_search.Resume(data, start, start + 103);
    // Starts three bytes early to fill the window, so the first word tested, at ask, is complete.
    for (int i = ask - 3; i < n; ++i) {
        window = (window << 8) | data->GetByte(i);
        if (i < ask) continue;
        if (IsNextFrameHead(window)) {
            next = i - 3;
            break;
        }
        if (i - start > kMaxVendorFrame) {
            m_search.Done();
            MakeSkipRecord(r);
            return true;
        }
    }
    if (next < 0) {
        m_search.Stop(data, start, n);
        return false;
    }
    m_search.Done();
    const bool h264 = std::memcmp(h + 4, "H264", 4) == 0;
    uint8_t* f = data->GetData(start, next - start);
    if (!f) return false;
    r->streamtype = 137;
    r->framedata = f;
    r->framedatalen = next - start;
    // A next head 100 bytes on cuts the 168-byte header to 100 and leaves an empty body.
    r->framebody = f + (header < next - start ? header : next - start);
    r->framebodylen = next - start - header > 0 ? next - start - header : 0;
    if (h264) UseCodec(2);
    r->frametype = FS_FRAME_VIDEO;
    r->frameseq = NextVideoSeq();
    ChooseCodec(r);
    r->framesubtype = key ? FS_VIDEO_I : FS_VIDEO_P;
    r->deinterlace = 2;
    KeyFrameFill(r);
    return true;
}

void CMdvrxStream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;

}

} // namespace FrameSift
} // namespace Tarvo
