/*
 * Cuts one vendor video frame out of a byte stream by searching for the head of the next one,
 * since no length field is read. What lies between two heads, less eight leading bytes, is the
 * payload; a search that finds no end is parked in m_search and reported as incomplete.
 */
#include "StreamAnalzyer/Company/ZwsjStream.h"

#include <cstring>

namespace Tarvo {
namespace FrameSift {

bool CZwsjStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const int n = data->Size();
    if (start + 8 > n) return false;
    uint32_t window = 0xFFFFFFFFu;
    int next = -1;
    bool skip = false;
    const int ask = m_search.Resume(data, start, start + 11);
    // Starts three bytes early so the window is full at ask. With ask at start + 11, the nearest
    // possible head is start + 8, so the payload length cannot go negative.
    for (int i = ask - 3; i < n; ++i) {
        window = (window << 8) | data->GetByte(i);
        if (i < ask) continue;
        if (window == 0x534B4950u) {  // "SKIP"
            skip = true;
            break;
        }
        if ((window & 0xFFFFFF00u) == 0x4A560000u) {
            next = i - 3;
            break;
        }
        if (i - start > kMaxVendorFrame) {
            skip = true;
            break;
        }
    }
    if (next < 0 && !skip) {
        m_search.Stop(data, start, n);
        return false;
    }
    m_search.Done();
    if (skip) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = data->GetData(start, next - start);
    if (!f) return false;
    r->streamtype = 142;
    r->framedata = f;
    r->framedatalen = next - start;
    r->framebody = f + 8;
    r->framebodylen = next - start - 8;
    FinishVideoFrame(r);
    return true;
}

void CZwsjStream::CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    (void)data;
    (void)start;
    (void)r;

}

} // namespace FrameSift
} // namespace Tarvo
