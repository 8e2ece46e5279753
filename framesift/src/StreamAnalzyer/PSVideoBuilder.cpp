/*
 * Gathers PES payloads in one buffer and delivers them as a frame once the next payload is seen to
 * start another picture; the last frame needs a call of BuildVideoFrame. Codec types above 36 have
 * no parser and are cut by the flag byte of each payload instead. A codec change that arrives
 * while data or a parser is held waits in m_pendingType until InputData has closed the old
 * picture. The two free functions at the end read PES headers and keep no state.
 */
#include "StreamAnalzyer/PSVideoBuilder.h"

#include <cstdlib>
#include <cstring>

#include "Tools/FSError.h"

namespace Tarvo {
namespace FrameSift {

CPSVideoBuilder::CPSVideoBuilder() { m_buffer.Init(16384); }
CPSVideoBuilder::~CPSVideoBuilder() { delete m_parser; }

// Returns the type of the parser in use before the call, or 0 without one, not the type just set.
int CPSVideoBuilder::SetEncodeType(int type)
{
    const int current = m_parser ? m_parser->GetEncodeType() : 0;
    if (type == m_encodeType) return current;
    if (!m_parser && m_buffer.Size() == 0) {
        // Nothing collected under the old type yet: take the new one at once, so that the
        // first packet of a stream is not dropped.
        m_encodeType = type;
        m_changePending = false;
        return current;
    }
    // While the change is pending, StartsPicture reports a start for the next payload, so the old
    // picture can be closed under its old type.
    m_pendingType = type;
    m_changePending = true;
    return current;
}

void CPSVideoBuilder::ApplyPendingChange()
{
    if (!m_changePending) return;
    delete m_parser;
    m_parser = nullptr;
    m_encodeType = m_pendingType;
    if (m_encodeType <= 36) m_parser = CreateESParser(m_encodeType);
    m_changePending = false;
}

void CPSVideoBuilder::Deliver(FS_FRAME_RECORD& r)
{
    r.frametype = FS_FRAME_VIDEO;
    r.streamtype = 11;
    r.framedata = r.framebody = m_buffer.Data();
    r.framedatalen = r.framebodylen = m_buffer.Size();
    if (m_sink) m_sink->OnFrame(&r, nullptr);
    // The offset refers to the buffer just handed over and means nothing in the next one.
    m_pieceStart = 0;
    if (m_pool) {
        // The frame's bytes stay where they are, owned by the pool; collection goes on in
        // a block as large.
        int capacity = 0;
        uint8_t* used = m_buffer.Detach(&capacity);
        // When the pool does not adopt the block, it still belongs to this function and has to be
        // freed here.
        if (used && !m_pool->Adopt(used, capacity)) std::free(used);
        int fresh = 0;
        uint8_t* next = m_pool->TakeFree(capacity > 16384 ? capacity : 16384, &fresh);
        if (next) m_buffer.Attach(next, fresh);
        else m_buffer.Init(16384);
        return;
    }
    // Without a pool the same storage is filled again, so the sink must have copied the bytes by
    // now.
    m_buffer.Clear();
}

bool CPSVideoBuilder::StartsPicture(const FS_PES_PAYLOAD& pk, bool& parameterSet)
{
    parameterSet = false;
    const uint8_t* p = pk.data;
    const int n = pk.length;
    bool starts = false;
    if (m_encodeType == 4) {
        for (int i = 0; i + 3 < n; ++i) {
            if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) continue;
            const int t = p[i + 3] & 0x1F;
            // Parameter sets, and an access unit delimiter or SEI in front of them, open an
            // access unit: a muxer that gives each NAL unit its own PES starts the picture there.
            if (t >= 6 && t <= 9) {
                starts = parameterSet = true;
                break;
            }
            // A slice that does not begin at macroblock 0 does not end the scan, so a picture
            // starting later in the same payload is still found.
            if ((t == 1 || t == 5) && i + 4 < n && (p[i + 4] & 0x80)) {
                starts = true;
                break;
            }
        }
    } else if (m_encodeType == 1 || m_encodeType == 9 || m_encodeType == 12) {
        starts = m_parser && m_parser->IsFrameStart(p, n);
    } else if (m_encodeType == 11) {
        // Only the head of the payload is examined, after a start code of three or four bytes. A
        // header byte of 0x04 has type 1 and starts a picture; 0x18 has type 6 and does not.
        int h = -1;
        if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1) h = 3;
        else if (n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) h = 4;
        if (h >= 0) {
            const uint8_t b = p[h];
            const int t = (b >> 2) & 0x0F;
            starts = !(b & 0x80) && t != 0 && t != 6 && !(t >= 9 && t <= 15);
        }
    }
    return starts || m_changePending;
}

int CPSVideoBuilder::InputData(const FS_PES_PAYLOAD& pk)
{
    if (m_encodeType > 36) {
        // Private codecs: the flag byte says where a frame begins and ends.
        if (pk.flags & 0x80) {
            // 0x81 begins a frame, 0x83 continues it and 0x82 ends and delivers it; 0x80 is a
            // whole frame in one payload.
            if (!(pk.flags & 0x02)) m_buffer.Clear();
            if (pk.data && pk.length > 0 && m_buffer.Append(pk.data, pk.length) != FS_OK) return FS_ERR_NO_MEMORY;
            if (!((pk.flags & 0x01) && m_buffer.Size() > 0) && m_buffer.Size() > 0) {
                FS_FRAME_RECORD r{};
                r.encodetype = m_encodeType;
                Deliver(r);
            }
        }
        ApplyPendingChange();
        return FS_OK;
    }
    if (!m_parser) {
        // With no codec set, payloads are ignored.
        if (m_encodeType == 0) {
            ApplyPendingChange();
            return FS_OK;
        }
        // The first payload only creates the parser and is stored; start detection begins with the
        // second one.
        m_parser = CreateESParser(m_encodeType);
        if (!m_parser) return FS_ERR_NO_MEMORY;
    } else {
        // Looks at the buffer before the new payload joins it. Once a picture is found, the buffer
        // is not searched again until a delivery resets the flag.
        if (!m_pictureSeen) {
            const int t = m_encodeType;
            if (t == 1 || t == 4 || t == 9 || t == 11 || t == 12)
                m_pictureSeen = m_parser->HasPicture(m_buffer.Data(), m_buffer.Size());
        }
        if (!pk.data || pk.length <= 0) return FS_ERR_NO_MEMORY;
        bool parameterSet = false;
        const bool starts = StartsPicture(pk, parameterSet);
        if (m_pictureSeen && starts && m_buffer.Size() > 0) {
            FS_FRAME_RECORD r{};
            if (!pk.noPictureInfo) {
                m_parser->ParseFrameInfo(m_buffer.Data(), m_buffer.Size(), &r);
                r.framesubtype = m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size());
            }
            r.encodetype = m_encodeType;
            r.deinterlace = 2;
            // The structure of the piece collected since the last start: a parse of the
            // whole buffer stops at its first picture and would never see the second field.
            if (m_pieceStart > 0 && m_pieceStart < m_buffer.Size()) {
                FS_FRAME_RECORD piece{};
                m_parser->ParseFrameInfo(m_buffer.Data() + m_pieceStart, m_buffer.Size() - m_pieceStart, &piece);
                // Field bits add up over the pieces: a first field gives 1 and is held, the second
                // adds 2, and at the next start the sum of 3 lets the frame out.
                m_structure |= piece.picturestructure;
            } else {
                m_structure |= r.picturestructure;
            }
            r.picturestructure = m_structure;
            if (m_structure == 0 || m_structure == 3 || parameterSet) {
                if (m_structure != 0 && m_structure != 3) {
                    // A lone field, cut short by a parameter set.
                    r.valid = FS_VALID_TAIL_LENGTH;
                    r.pictureflag = 1;
                }
                Deliver(r);
                m_pictureSeen = false;
                m_structure = 0;
            }
        }
        // Taken before the append, so it marks where this payload will lie; after a delivery it is
        // 0.
        if (starts) m_pieceStart = m_buffer.Size();
    }
    if (pk.data && pk.length > 0 && m_buffer.Append(pk.data, pk.length) != FS_OK) return FS_ERR_NO_MEMORY;
    // Comes after the append: the payload that closed the old picture is kept and already belongs
    // to the new codec.
    ApplyPendingChange();
    return FS_OK;
}

// Flushes the rest at the end of a stream, with no check that it holds a picture or both fields.
// An empty buffer delivers nothing.
int CPSVideoBuilder::BuildVideoFrame()
{
    if (m_buffer.Size() == 0) return FS_OK;
    FS_FRAME_RECORD r{};
    r.deinterlace = 2;
    if (m_parser) {
        r.encodetype = m_parser->GetEncodeType();
        m_parser->ParseFrameInfo(m_buffer.Data(), m_buffer.Size(), &r);
        r.framesubtype = m_parser->GetFrameType(m_buffer.Data(), m_buffer.Size());
    }
    Deliver(r);
    m_pictureSeen = false;
    m_structure = 0;
    return FS_OK;
}

// On an error the header is left untouched. headerLength may exceed n, so a caller has to compare
// the two before it steps over the header.
int ParsePESHeader(const uint8_t* b, int n, FS_PES_HEADER* h)
{
    if (!b || !h) return FS_ERR_IVS_OBJECT_COUNT;
    if (n < 12 || b[0] != 0 || b[1] != 0 || b[2] != 1) return FS_ERR_PARAM;
    std::memcpy(h->start, b, 4);
    const int packetLength = (b[4] << 8) | b[5];
    const int headerDataLength = b[8];
    h->headerLength = 9 + headerDataLength;
    // A length of 0 means that the PES does not state its size, so both lengths are reported as 0.
    if (packetLength == 0) {
        h->totalLength = 0;
        h->payloadLength = 0;
    } else {
        h->totalLength = 6 + packetLength;
        h->payloadLength = packetLength - 3 - headerDataLength;
    }
    h->pts = 0;
    const int flags = b[7] >> 6;
    if ((flags == 2 || flags == 3) && n >= 14) {
        // Each part counts only when the marker bit of its byte is set.
        uint64_t pts = 0;
        // The bytes 21 00 05 BF 21 give 2 << 15 = 65536, 191 << 7 = 24448 and 16, together 90000,
        // one second.
        if (b[9] & 1) pts |= (static_cast<uint64_t>((b[9] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(b[10]) << 22);
        if (b[11] & 1) pts |= (static_cast<uint64_t>(b[11] >> 1) << 15) | (static_cast<uint64_t>(b[12]) << 7);
        if (b[13] & 1) pts |= static_cast<uint64_t>(b[13] >> 1);
        h->pts = static_cast<uint32_t>(pts);
    }
    h->dts = h->pts;
    // Unlike the PTS, the DTS is taken whole or not at all: one clear marker bit or a header too
    // short for both stamps leaves it equal to the PTS.
    if (flags == 3 && n >= 19 && headerDataLength >= 10 && (b[14] & 1) && (b[16] & 1) && (b[18] & 1)) {
        const uint64_t dts = (static_cast<uint64_t>((b[14] >> 1) & 0x07) << 30) |
                             (static_cast<uint64_t>(b[15]) << 22) | (static_cast<uint64_t>(b[16] >> 1) << 15) |
                             (static_cast<uint64_t>(b[17]) << 7) | static_cast<uint64_t>(b[18] >> 1);
        h->dts = static_cast<uint32_t>(dts);
    }
    return FS_OK;
}

int GetPESPayload(const uint8_t* b, int available, const uint8_t** payload, int* payloadLength)
{
    if (!b || available < 9) {
        if (payload) *payload = nullptr;
        if (payloadLength) *payloadLength = 0;
        return 0;
    }
    const int packetLength = (b[4] << 8) | b[5];
    const int headerLength = 9 + b[8];
    const int total = packetLength + 6;
    // With a packet length of 100 and 5 header data bytes, the total is 106 and the payload 92; if
    // only 60 bytes are available, it is cut to 46. A packet length of 0 makes this negative, so
    // the payload length becomes 0.
    int length = total - headerLength;
    if (length > available - headerLength) length = available - headerLength;
    if (length < 0 || length > 65536) length = 0;
    if (payload) *payload = headerLength <= available ? b + headerLength : nullptr;
    if (payloadLength) *payloadLength = length;
    return total;
}

} // namespace FrameSift
} // namespace Tarvo
