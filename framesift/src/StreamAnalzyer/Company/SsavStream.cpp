/*
 * Unwraps SSAV packets and feeds their payloads to an inner analyzer. BuildFrame notes the packet
 * kind and, on a kind 1 packet, which inner stream follows; DeliverFrame relies on both, so it
 * must run right after BuildFrame for the same packet. Frames found by the inner analyzer come
 * back through OnFrame, which copies them and passes them to the real sink.
 */
#include "StreamAnalzyer/Company/SsavStream.h"

#include <cstring>
#include <new>

#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\SsavStream";
}

CSsavStream::CSsavStream() { m_innerData.Init(0); }
CSsavStream::~CSsavStream() = default;

bool CSsavStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(start, 25);
    if (!h) return false;
    const uint32_t length = ReadLe32(h + 21);
    if (length > static_cast<uint32_t>(kMaxVendorFrame - 25)) {
        MakeSkipRecord(r);
        return true;
    }
    uint8_t* f = FrameBytes(data, start, static_cast<int64_t>(length) + 25);
    if (!f) return false;
    m_packetKind = h[4];
    uint8_t* payload = f + 25;
    if (m_packetKind == 1) {
        // A kind 1 payload must hold a 40-byte "IMKH" header; its word at offset 8 picks the
        // stream, 1 giving 144 and 2 giving 145.
        if (length < 40 || std::memcmp(payload, "IMKH", 4) != 0) {
            m_selection = -1;
        } else {
            const int system = ReadLe16(payload + 8);
            m_selection = system == 1 ? 144 : system == 2 ? 145 : -1;
        }
    }
    // The record spans the whole packet so that the scan moves on behind it; the payload
    // is what is handed on.
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(length) + 25;
    r->framebody = payload;
    r->framebodylen = static_cast<int32_t>(length);
    r->streamtype = m_selection == 0 ? 149 : m_selection;
    return true;
}

void CSsavStream::DeliverFrame(FS_FRAME_RECORD* scanned, FS_FRAME_EXT* ext)
{
    // The scan moves on by the record it built: what is handed on is a copy.
    if (!m_sink || scanned->valid != FS_VALID_OK) return;
    FS_FRAME_RECORD out = *scanned;
    FS_FRAME_RECORD* r = &out;
    // Packets of kind 0 are dropped until the first packet of another kind has been seen.
    if (m_packetKind != 0) m_active = true;
    if (!m_active) return;
    r->framedata = r->framebody;
    r->framedatalen = r->framebodylen;
    if (m_selection != 144 && m_selection != 145) {
        m_sink->OnFrame(r, ext);
        return;
    }
    if (!m_inner) {
        if (m_selection == 144) m_inner.reset(new (std::nothrow) CHikPrivateStream());
        else m_inner.reset(new (std::nothrow) CHikPsStream());
        if (!m_inner) return;
    }
    if (r->framebodylen <= 0) return;
    m_innerData.SetInputData(r->framebody, r->framebodylen);
    // Passing this as the sink routes the inner frames to OnFrame; the "IMKH" payload itself goes
    // in as well.
    m_inner->ParseData(&m_innerData, this);
}

int CSsavStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!m_sink || !r) return 0;
    if (r->framedata && r->framedatalen > 0) {
        // The inner buffer is refilled for the next packet, so the sink gets a copy that lives
        // until BeginParse frees the list.
        uint8_t* copy = m_copies.AddCopy(r->framedata, r->framedatalen);
        if (!copy) {
            FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
            return 0;
        }
        // The payload keeps its place inside the frame.
        const bool inside = r->framebody && r->framebody >= r->framedata &&
                            r->framebody + r->framebodylen <= r->framedata + r->framedatalen;
        // A body 40 bytes into the frame stays 40 bytes into the copy; a body outside the frame is
        // replaced by the whole frame.
        r->framebody = inside ? copy + (r->framebody - r->framedata) : copy;
        if (!inside) r->framebodylen = r->framedatalen;
        r->framedata = copy;
    }
    return m_sink->OnFrame(r, nullptr);
}

} // namespace FrameSift
} // namespace Tarvo
