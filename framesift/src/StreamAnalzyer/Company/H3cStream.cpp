/*
 * Turns H3C packets into frames. BuildFrame notes the packet's kind and last-fragment flag in
 * m_kind and m_last, and DeliverFrame reads them straight after, so the two must run in pairs for
 * the same packet. Audio goes out at once, while video fragments gather in m_join until the last
 * one arrives.
 */
#include "StreamAnalzyer/Company/H3cStream.h"

#include <new>

#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\H3cStream";
}

CH3cStream::CH3cStream() { m_join.Init(16 * 1024); }
CH3cStream::~CH3cStream() { delete m_parser; }

bool CH3cStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 24);
    if (!h) return false;
    // The 16-bit length counts the payload only, so a packet is at most 65535 + 24 bytes and needs
    // no further limit.
    const int length = ReadLe16(h + 18);
    uint8_t* f = data->GetData(start, length + 24);
    if (!f) return false;
    m_last = (h[12] & 0x80) != 0;
    m_kind = h[17];
    r->streamtype = 135;
    r->framedata = f;
    r->framedatalen = length + 24;
    r->framebody = f + 24;
    r->framebodylen = length;
    if (m_kind == 6) {
        r->frametype = FS_FRAME_VIDEO;
        r->encodetype = 2;
        r->deinterlace = 2;
    } else if (m_kind == 0) {
        r->frametype = FS_FRAME_AUDIO;
        r->encodetype = 0;
    }
    return true;
}

void CH3cStream::DeliverFrame(FS_FRAME_RECORD* scanned, FS_FRAME_EXT* ext)
{
    // The scan moves on by the record it built: what is delivered is a copy.
    if (!m_sink || scanned->valid != FS_VALID_OK) return;
    FS_FRAME_RECORD out = *scanned;
    FS_FRAME_RECORD* r = &out;
    if (m_kind == 0) {
        r->framedata = r->framebody;
        r->framedatalen = r->framebodylen;
        r->samplespersec = 8000;
        r->bitspersample = 16;
        r->channels = 1;
        r->frameseq = m_audioSeq++;
        m_sink->OnFrame(r, ext);
        return;
    }
    if (m_kind != 6) return;
    // Fragments without an end would grow the join forever: the longest frame bounds it.
    if (m_join.Size() + r->framebodylen > kMaxVendorFrame) m_join.Clear();
    // An empty fragment adds nothing but may still carry the last flag and so end the picture.
    if (r->framebodylen > 0 && m_join.Append(r->framebody, r->framebodylen) != 0) return;
    // Fragments of 1000, 1000 and 300 bytes, the third marked last, give one picture of 2300.
    if (!m_last) return;
    if (m_join.Size() == 0) return;
    // Copied before the join is cleared for the next picture; the copy stays until BeginParse
    // frees it.
    uint8_t* copy = m_copies.AddCopy(m_join.Data(), m_join.Size());
    const int length = m_join.Size();
    m_join.Clear();
    if (!copy) {
        FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
        return;
    }
    if (!m_parser) m_parser = new (std::nothrow) CH264ESParser();
    if (!m_parser) return;
    r->framedata = r->framebody = copy;
    r->framedatalen = r->framebodylen = length;
    m_parser->ParseFrameInfo(copy, length, r);
    r->encodetype = 2;
    r->deinterlace = 2;
    r->frameseq = m_videoSeq++;
    m_sink->OnFrame(r, ext);
}

} // namespace FrameSift
} // namespace Tarvo
