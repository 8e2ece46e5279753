/*
 * Joins consecutive blocks with the same frame number into one frame and delivers it when a block
 * with another number arrives. While a frame is open, its blocks collect in m_raw and their
 * payloads in m_payload, and the input is kept from the frame's first block. The resume position
 * lets the next call continue behind the blocks already joined, so none is added twice. The frame
 * rate is estimated from a tick byte in the block headers.
 */
#include "StreamAnalzyer/Company/KaerStream.h"

#include <cstring>

#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\KaerStream";
constexpr int kHeader = 16;
}

CKaerStream::CKaerStream()
{
    std::memset(m_prev, 0, sizeof m_prev);
    std::memset(m_prevVideoFirst, 0, sizeof m_prevVideoFirst);
    m_raw.Init(1 << 20);
}

void CKaerStream::CloseOpen()
{
    m_raw.Clear();
    m_payload.Clear();
    m_open = false;
}

bool CKaerStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* first = data->GetData(start, kHeader);
    if (!first) return false;
    const int rawLength = m_raw.Size();
    const int bodyLength = m_payload.Size();
    if (rawLength + bodyLength <= 0) return false;
    // The payload is put behind the raw blocks just long enough to copy both at once. With 300 raw
    // and 260 payload bytes the copy holds 560, and the body starts at offset 300.
    if (m_raw.Append(m_payload.Data(), bodyLength) != 0) return false;
    uint8_t* copy = m_copies.AddCopy(m_raw.Data(), rawLength + bodyLength);
    m_raw.Truncate(rawLength);
    if (!copy) {
        FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
        return false;
    }
    const int kind = first[9];
    r->streamtype = 148;
    r->timestamp = first[8];
    r->framedata = copy;
    r->framedatalen = rawLength;
    r->framebody = copy + rawLength;
    r->framebodylen = bodyLength;
    if (kind == 0x50) {
        r->frametype = FS_FRAME_AUDIO;
        r->encodetype = 14;
        r->samplespersec = 8000;
        r->bitspersample = 8;
        r->channels = 1;
        r->frameseq = m_audioSeq++;
        return true;
    }
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 4;
    r->deinterlace = 2;
    if (bodyLength > 0) m_parser.ParseFrameInfo(r->framebody, bodyLength, r);
    r->frameseq = m_videoSeq++;
    if (!m_videoSeen) {
        m_videoSeen = true;
        m_tickSum = 0;
        m_frameCount = 0;
    } else {
        int diff = static_cast<int>(first[8]) - static_cast<int>(m_prevVideoFirst[8]);
        // The tick byte is treated as wrapping at 100: going from 98 to 2 gives -96, corrected to
        // 4.
        if (diff < 0) diff += 100;
        ++m_frameCount;
        m_tickSum += diff;
        // The number of frames seen while the ticks add up to 100 becomes the rate. With 4 ticks
        // between frames, 25 frames reach 100 and give 25.
        if (m_tickSum > 99) {
            m_estimate = m_frameCount;
            m_tickSum = 0;
            m_frameCount = 0;
        }
    }
    std::memcpy(m_prevVideoFirst, first, kHeader);
    FillVideoInfo(r);
    r->rate = m_estimate > 0 ? m_estimate : 25;
    return true;
}

// The frame's first header is read again from the input, so m_frameStart must still be in the
// buffer. The joined blocks are dropped even if building fails.
void CKaerStream::DeliverOpen(CLogicData* data)
{
    FS_FRAME_RECORD r;
    FS_FRAME_EXT e;
    std::memset(&r, 0, sizeof r);
    std::memset(&e, 0, sizeof e);
    if (BuildFrame(data, m_frameStart, &r, &e)) {
        data->SetFramePos(m_frameStart, m_frameStart);
        if (m_sink) m_sink->OnFrame(&r, &e);
    }
    CloseOpen();
}

int CKaerStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    m_copies.FreeAll();
    BeginParse();
    const int n = data->Size();
    // An open frame's blocks stay joined across calls: the held data begins at its first
    // block and the walk goes on behind the blocks already joined.
    int i = 0;
    if (m_open) {
        m_frameStart = 0;
        i = m_resumeWalk >= 0 && m_resumeWalk <= n ? m_resumeWalk : 0;
        // No block has been joined yet, or the position does not fit the data, so the frame is
        // collected again from its first block.
        if (i == 0) CloseOpen();
    }
    while (i + kHeader <= n) {
        const uint8_t* h = data->GetData(i, kHeader);
        // A block is recognised by 00 00 00 01 at offset 12. These four bytes already belong to
        // the block's counted length.
        if (!h || ReadBe32(h + 12) != 1) {
            ++i;
            continue;
        }
        if (!m_open) {
            m_open = true;
            m_frameStart = i;
            std::memcpy(m_prev, h, kHeader);
        }
        if (ReadLe16(h) != ReadLe16(m_prev)) {
            DeliverOpen(data);
            m_open = true;
            m_frameStart = i;
        }
        const int length = ReadLe16(h + 10);
        const int block = 12 + length;
        // At least 16 bytes are requested, because the header check reads past the 12 fixed bytes
        // even when the block is shorter.
        const uint8_t* b = data->GetData(i, block > kHeader ? block : kHeader);
        if (!b) {
            // The rest of the block comes with the next data.
            m_resumeWalk = i - m_frameStart;
            EndParse();
            return data->SaveRemain(m_frameStart);
        }
        // A frame that never ends is given up block by block.
        if (m_raw.Size() + block > kMaxVendorFrame) {
            CloseOpen();
            m_open = true;
            m_frameStart = i;
        }
        m_raw.Append(b, block);
        const int kind = h[9];
        int from = 12;
        // Audio and kinds with the top bit set lose the 00 00 00 01 marker; for other kinds it
        // stays in the payload.
        if (kind == 0x50 || (kind & 0x80)) from = 16;
        if (block > from) m_payload.Append(b + from, block - from);
        std::memcpy(m_prev, h, kHeader);
        i += block;
    }
    EndParse();
    int keep;
    if (m_open) {
        keep = m_frameStart;
        m_resumeWalk = i - m_frameStart;
    } else {
        // With no open frame, the last 15 bytes may be the beginning of a 16-byte header, but
        // bytes before i are already used.
        keep = n - (kHeader - 1) > i ? n - (kHeader - 1) : i;
        if (keep < 0) keep = 0;
    }
    if (keep >= n) return data->ConsumeAll();
    return data->SaveRemain(keep);
}

int CKaerStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    // A block header of the next frame number behind the data closes the last frame.
    if (!data || !sink) return FS_ERR_PARAM;
    uint8_t end[kHeader];
    std::memcpy(end, m_prev, kHeader);
    // The number wraps from 65535 to 0 and so always differs from the open frame's, which makes
    // ParseData deliver that frame.
    const uint16_t next = static_cast<uint16_t>(ReadLe16(m_prev) + 1);
    end[0] = static_cast<uint8_t>(next);
    end[1] = static_cast<uint8_t>(next >> 8);
    // A length of 0xFFFF asks for 65547 bytes, so this made-up block stays incomplete and is never
    // joined. The reset and CloseOpen below then discard it.
    end[10] = end[11] = 0xFF;
    end[12] = end[13] = end[14] = 0;
    end[15] = 1;
    data->SetInputData(end, kHeader);
    ParseData(data, sink);
    data->Reset();
    CloseOpen();
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
