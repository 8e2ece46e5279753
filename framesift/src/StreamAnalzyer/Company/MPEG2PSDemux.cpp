/*
 * Splits an MPEG program stream into video, audio and data frames and gives them to the owner.
 * InputData gathers bytes in m_in and walks the units: pack headers set clock and frame number,
 * the stream map sets codecs and descriptor values, and PES packets add payload to m_frame. All of
 * this updates m_cur, the description of the frame being built. Deliver turns such a description
 * plus m_frame into a record. H.264 and H.265 frames are first parked in m_saved, because only the
 * next packet shows whether the picture is complete.
 */
#include "StreamAnalzyer/Company/MPEG2PSDemux.h"

#include <cstring>
#include <new>

#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/VendorVideo.h"

namespace Tarvo {
namespace FrameSift {

CMPEG2PSDemux::CMPEG2PSDemux()
{
    std::memset(&m_record, 0, sizeof m_record);
    std::memset(m_media, 0, sizeof m_media);
}

CMPEG2PSDemux::~CMPEG2PSDemux() { delete m_h264; }

int CMPEG2PSDemux::SetOwner(CHikPsStream* owner)
{
    m_owner = owner;
    return 0;
}

int CMPEG2PSDemux::AllocBuffers()
{
    // The buffers grow with use up to their limits instead of being taken whole at once.
    m_in.clear();
    m_frame.clear();
    m_allocated = true;
    return 0;
}

uint32_t CMPEG2PSDemux::SetMediaHeader(const uint8_t* header)
{
    if (!header) return kErrArg;
    std::memcpy(m_media, header, sizeof m_media);
    return 0;
}

// Drops buffered input and all frame state. The owner, the media header and the parser are kept.
void CMPEG2PSDemux::Reset()
{
    m_readPos = m_inLen = m_frameLen = 0;
    m_cur = Unit();
    m_saved = Unit();
    m_pending = false;
    m_bNumber = 0;
    m_lastPts = 0;
}

// Takes in a piece of any size; a unit that is still incomplete stays in m_in for the next call.
// If the piece does not fit in kInputSize together with the bytes left over, nothing of it is
// stored and kErrFull is returned.
uint32_t CMPEG2PSDemux::InputData(int mode, const uint8_t* data, int length)
{
    if (!data || length <= 0) return kErrArg;
    if (static_cast<int64_t>(m_inLen) + length > kInputSize) return kErrFull;
    if (!m_allocated) AllocBuffers();
    try {
        if (m_in.size() < static_cast<size_t>(m_inLen + length)) m_in.resize(static_cast<size_t>(m_inLen + length));
    } catch (...) {
        return kErrFull;
    }
    std::memcpy(m_in.data() + m_inLen, data, static_cast<size_t>(length));
    m_inLen += length;
    m_mode = mode;
    for (;;) {
        const int avail = m_inLen - m_readPos;
        if (avail < 4) break;
        const uint8_t* p = m_in.data() + m_readPos;
        if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
            ++m_readPos;
            SearchPack();
            continue;
        }
        int r;
        uint32_t error = 0;
        switch (p[3]) {
        case 0xBA: r = ParsePack(p, avail); break;
        case 0xBC: r = ParseMap(p, avail); break;
        case 0xBD: case 0xBF: case 0xC0: case 0xE0:
            // Without a map the codecs are unknown, so packets before it are skipped by their
            // length like any other unit.
            if (m_cur.mapSeen) {
                r = ParsePES(p, avail, &error);
                break;
            }
            [[fallthrough]];
        default:
            if (avail < 6) r = kNeed;
            else r = 6 + ReadBe16(p + 4) <= avail ? 6 + ReadBe16(p + 4) : kNeed;
            break;
        }
        if (r == kNeed) break;
        // A damaged unit costs the frame collected so far, and parsing starts again at the next
        // pack header, not at the next start code.
        if (r == kBad) {
            m_frameLen = 0;
            m_pending = false;
            ++m_readPos;
            SearchPack();
            continue;
        }
        m_readPos += r;
    }
    // In mode 1 each call closes its frame: ParsePES delivers nothing, and all payload collected
    // up to here goes out as one frame.
    if (m_mode == 1) {
        if (m_frameLen > 0) Deliver(m_cur);
        m_pending = false;
        m_frameLen = 0;
    }
    if (m_readPos > 0) {
        std::memmove(m_in.data(), m_in.data() + m_readPos, static_cast<size_t>(m_inLen - m_readPos));
        m_inLen -= m_readPos;
        m_readPos = 0;
    }
    return 0;
}

// Moves m_readPos to the next pack header. If there is none, the last three bytes are kept, as
// they may be the start of one.
void CMPEG2PSDemux::SearchPack()
{
    for (int i = m_readPos; i + 4 <= m_inLen; ++i) {
        const uint8_t* p = m_in.data() + i;
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
            m_readPos = i;
            return;
        }
    }
    if (m_inLen - m_readPos > 3) m_readPos = m_inLen - 3;
}

int CMPEG2PSDemux::ParsePack(const uint8_t* p, int avail)
{
    if (avail < 14) return kNeed;
    if (p[4] < 0x40) return kBad;  // an MPEG-1 pack header
    const int length = (p[13] & 7) + 14;
    if (avail < length) return kNeed;
    // The 33-bit clock base without its lowest bit, so it fits in 32 bits and counts at 45 kHz
    // instead of 90 kHz.
    m_cur.scr = (static_cast<uint32_t>(p[4] & 0x38) << 26) | (static_cast<uint32_t>(p[4] & 3) << 27) |
                (static_cast<uint32_t>(p[5]) << 19) | (static_cast<uint32_t>(p[6] & 0xF8) << 11) |
                (static_cast<uint32_t>(p[6] & 3) << 12) | (static_cast<uint32_t>(p[7]) << 4) | (p[8] >> 4);
    // Six stuffing bytes make the header 14 + 6 = 20 long, and the last four of them carry the
    // frame number.
    if (length == 20) m_cur.frameNumber = ReadBe32(p + 16);
    // The kind starts as 1 at each pack. A map raises it to 3 and PES packets may change it again;
    // Deliver reads 0 as B, 1 as P, 3 as I, 4 as audio and 5 as data.
    m_cur.kind = 1;
    return length;
}

// Each descriptor is a tag byte, a length byte and that many bytes, hence the + 2. False means
// that one runs over the end of the list.
bool CMPEG2PSDemux::WalkDescriptors(const uint8_t* p, int length)
{
    int i = 0;
    while (i < length) {
        if (i + 2 > length) return false;
        const int total = p[i + 1] + 2;
        if (i + total > length) return false;
        ReadDescriptor(p[i], p + i, total);
        i += total;
    }
    return true;
}

// Copies the bit fields of one descriptor into m_cur. total includes tag and length bytes. A
// descriptor too short for its tag is ignored, so the values from an earlier map stay in force.
void CMPEG2PSDemux::ReadDescriptor(int tag, const uint8_t* d, int total)
{
    Unit& u = m_cur;
    switch (tag) {
    case 0x40:
        if (total < 12) return;
        u.year = d[6] + 2000;
        u.month = d[7] >> 4;
        u.day = ((d[7] & 0x0F) << 1) | (d[8] >> 7);
        u.hour = (d[8] >> 2) & 0x1F;
        u.minute = ((d[8] & 3) << 4) | (d[9] >> 4);
        u.second = ((d[9] & 0x0F) << 2) | (d[10] >> 6);
        // The full 10-bit millisecond field, as the program stream analyzer reads it.
        u.millisecond = static_cast<int>(((static_cast<uint32_t>(d[10]) << 5) | (d[11] >> 3)) & 0x3FF);
        u.streamBits = d[11] & 7;
        return;
    case 0x41:
        if (total < 20) return;
        for (int k = 0; k < 4; ++k) u.device[k] = ReadBe32(d + 4 + 4 * k);
        return;
    case 0x42:
        if (total < 16) return;
        u.videoWord = ReadBe16(d + 2);
        u.vYear = d[4] / 2 + 2000;
        u.vMonth = ((d[4] & 1) << 3) | (d[5] >> 5);
        u.vDay = d[5] & 0x1F;
        u.width = ReadBe16(d + 6);
        u.height = ReadBe16(d + 8);
        u.interlace = d[10] >> 7;
        u.twoBits = (d[10] >> 5) & 3;
        u.field3 = (d[10] >> 3) & 1;
        u.bits3 = d[10] & 7;
        // A 23-bit frame duration in 90 kHz ticks: 3600 stands for 25 frames a second.
        u.timeInfo = ((static_cast<uint32_t>(ReadBe16(d + 13)) << 7) | (d[15] >> 1)) & 0x7FFFFF;
        u.flag1 = d[15] & 1;
        u.top3 = d[11] >> 5;
        return;
    case 0x43:
        if (total < 11) return;
        u.aFormat = ReadBe16(d + 2);
        u.aFlag = d[4] & 1;
        u.aRate = (static_cast<uint32_t>(ReadBe16(d + 5)) << 6) | (d[7] >> 2);
        u.aBitRate = (static_cast<uint32_t>(ReadBe16(d + 8)) << 6) | (d[10] >> 2);
        return;
    case 0x44:
        if (total < 10) return;
        u.clipPresent = 1;
        u.clipValue16 = ReadBe16(d + 2);
        u.clipValue14 = ((d[4] << 7) & 0x3FFF) | (d[5] >> 1);
        u.clipWidth = ReadBe16(d + 6);
        u.clipHeight = ReadBe16(d + 8);
        // The clip size is held to the picture size, so the picture descriptor has to be read
        // before this one.
        if (u.clipWidth == 0 || u.clipWidth > u.width) u.clipWidth = u.width;
        if (u.clipHeight == 0 || u.clipHeight > u.height) u.clipHeight = u.height;
        return;
    default: return;
    }
}

// Every inner length is checked against the one around it before its bytes are read. With an info
// length of 16, for example, the stream list's length field is at offset 26 and its entries begin
// at 28.
int CMPEG2PSDemux::ParseMap(const uint8_t* p, int avail)
{
    if (avail < 6) return kNeed;
    const int mapLength = ReadBe16(p + 4);
    if (avail < 6 + mapLength) return kNeed;
    if (mapLength > 1024) return kBad;
    if (mapLength < 6) return kBad;
    const int infoLength = ReadBe16(p + 8);
    if (infoLength > mapLength - 4) return kBad;
    if (!WalkDescriptors(p + 10, infoLength)) return kBad;
    int q = 10 + infoLength;
    if (q + 2 > 6 + mapLength) return kBad;
    const int esLength = ReadBe16(p + q);
    q += 2;
    if (q + esLength > 6 + mapLength) return kBad;
    const int end = q + esLength;
    while (q + 4 <= end) {
        const int type = p[q];
        const int infoLen = ReadBe16(p + q + 2);
        if (q + 4 + infoLen > end) return kBad;
        switch (type) {
        case 0x02: case 0x10: case 0x1B: case 0x24: case 0xB0:
            m_cur.videoType = type;
            m_cur.flags |= 1;
            break;
        case 0x03: case 0x04: case 0x0F: case 0x90: case 0x91: case 0x92: case 0x93: case 0x99:
            m_cur.audioType = type;
            m_cur.flags |= 2;
            break;
        case 0xBD: case 0xBF:
            m_cur.privateType = type;
            m_cur.flags |= 4;
            break;
        default: break;
        }
        if (!WalkDescriptors(p + q + 4, infoLen)) return kBad;
        q += 4 + infoLen;
    }
    m_cur.mapSeen = true;
    m_cur.kind = 3;
    return 6 + mapLength;
}

// Adds one packet's payload to m_frame and decides whether a frame ends here. Returns the packet's
// size, also when the payload is left out because m_frame would exceed kFrameSize.
int CMPEG2PSDemux::ParsePES(const uint8_t* p, int avail, uint32_t* error)
{
    if (avail < 6) return kNeed;
    const int total = 6 + ReadBe16(p + 4);
    if (avail < total) return kNeed;
    if (total < 9 || !(p[6] & 0x80)) return kBad;
    const int id = p[3];
    // A video packet with the priority bit clear belongs to a B frame. With the bit set, the kind
    // given by the pack or map stays.
    if (id == 0xE0 && !(p[6] & 0x08)) m_cur.kind = 0;
    else if (id == 0xC0) m_cur.kind = 4;
    else if ((id == 0xBD || id == 0xBF) && m_mode != 1) m_cur.kind = 5;
    m_cur.scrambling = (p[6] >> 4) & 3;
    const int headerLength = 9 + p[8];
    if (headerLength > total) return kBad;
    if (p[7] >= 0x40 && headerLength >= 14) {
        const uint64_t pts = (static_cast<uint64_t>((p[9] >> 1) & 7) << 30) | (static_cast<uint64_t>(p[10]) << 22) |
                             (static_cast<uint64_t>(p[11] >> 1) << 15) | (static_cast<uint64_t>(p[12]) << 7) |
                             (p[13] >> 1);
        // Halved like the pack clock, so 45 units are one millisecond.
        m_cur.pts = static_cast<uint32_t>(pts >> 1);
    }
    // The header's last byte carries the frame borders: bit 1 clear means the first packet of a
    // run, bit 0 set means more packets follow. Without optional header bytes this is p[8] itself,
    // which is then 0, so the packet is a run of its own.
    const uint8_t marker = p[headerLength - 1];
    const bool starts = !(marker & 2);
    const bool more = marker & 1;
    if (starts && m_pending) {
        m_pending = false;
        // A new kind or time stamp proves the parked picture complete, so it is delivered before
        // the new payload is added. If both are equal, the run belongs to the same picture and its
        // payload is joined to what m_frame already holds.
        if (m_mode != 1 && (m_saved.kind != m_cur.kind || m_saved.pts != m_cur.pts)) Deliver(m_saved);
    }
    const int payload = total - headerLength;
    if (static_cast<int64_t>(m_frameLen) + payload > kFrameSize) {
        *error = kErrFull;
    } else if (payload > 0) {
        if (m_frame.size() < static_cast<size_t>(m_frameLen + payload)) {
            try {
                m_frame.resize(static_cast<size_t>(m_frameLen + payload));
            } catch (...) {
                *error = kErrFull;
                return total;
            }
        }
        std::memcpy(m_frame.data() + m_frameLen, p + headerLength, static_cast<size_t>(payload));
        m_frameLen += payload;
    }
    if (more) return total;
    // The clock must move before m_lastPts is replaced. A second run with the same time stamp then
    // adds nothing.
    if (m_cur.kind == 1) AdvanceTime();
    if (m_cur.kind == 1 || m_cur.kind == 3) m_lastPts = m_cur.pts;
    const bool video26x = (m_cur.kind == 0 || m_cur.kind == 1 || m_cur.kind == 3) &&
                          (m_cur.videoType == 0x1B || m_cur.videoType == 0x24);
    if (video26x || m_mode == 1) {
        m_saved = m_cur;
        m_pending = true;
    } else {
        Deliver(m_cur);
    }
    return total;
}

void CMPEG2PSDemux::AdvanceTime()
{
    Unit& u = m_cur;
    const uint32_t ms = (u.pts - m_lastPts + (u.pts < m_lastPts ? 1u : 0u)) / 45u;
    int64_t total = static_cast<int64_t>(u.millisecond) + ms;
    u.millisecond = static_cast<int>(total % 1000);
    int64_t carry = total / 1000;
    total = u.second + carry;
    u.second = static_cast<int>(total % 60);
    carry = total / 60;
    total = u.minute + carry;
    u.minute = static_cast<int>(total % 60);
    carry = total / 60;
    total = u.hour + carry;
    u.hour = static_cast<int>(total % 24);
    carry = total / 24;
    while (carry-- > 0) {
        ++u.day;
        if (IsDayPastMonthEnd(u.year, u.month, u.day)) {
            u.day = 1;
            if (++u.month > 12) {
                u.month = 1;
                ++u.year;
            }
        }
    }
}

namespace {
int StreamTypeToEncode(int t)
{
    switch (t) {
    case 0x02: return 9;
    case 0x03: case 0x04: return 31;
    case 0x0F: return 26;
    case 0x10: return 1;
    case 0x1B: return 4;
    case 0x24: return 12;
    case 0x90: return 14;
    case 0x91: return 22;
    case 0x92: return 34;
    case 0x93: return 25;
    case 0x99: return 8;
    case 0xB0: return 129;
    default: return 0;
    }
}

// Judges by the first start code alone: the forbidden bit must be clear and the unit a slice (1,
// 5), SPS (7) or access unit delimiter (9).
bool LooksH264(const uint8_t* p, int n)
{
    for (int i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            const int t = p[i + 3] & 0x1F;
            return !(p[i + 3] & 0x80) && (t == 1 || t == 5 || t == 7 || t == 9);
        }
    return false;
}
} // namespace

// Fills m_record from u and hands it to the owner. The length is taken and cleared first, so the
// bytes are used up even when an error is returned. The record points into m_frame, which later
// packets overwrite, so the owner must use or copy the data during the call.
uint32_t CMPEG2PSDemux::Deliver(const Unit& u)
{
    FS_FRAME_RECORD& r = m_record;
    std::memset(&r, 0, sizeof r);
    const int length = m_frameLen;
    m_frameLen = 0;
    r.framebody = r.framedata = m_frame.data();
    r.framebodylen = r.framedatalen = length;
    r.frameseq = static_cast<int32_t>(u.frameNumber);
    r.timestamp = static_cast<int32_t>(u.pts / 45);
    r.width = u.width;
    r.height = u.height;
    r.year = u.year;
    r.month = u.month;
    r.day = u.day;
    r.hour = u.hour;
    r.minute = u.minute;
    r.second = u.second;
    r.millisecond = u.millisecond;
    r.deinterlace = u.interlace ? 0 : 2;
    r.streamtype = 145;
    r.picturestructure = u.twoBits;
    switch (u.kind) {
    case 0:
        // B frames count on from the last P frame. If twoBits is 2, the P frame sets m_bNumber to
        // 1, two B frames get frameNumber + 1 and + 2, and the counter returns to 0. A further B
        // frame is then refused.
        if (m_bNumber == 0) return kErrOutsideGroup;
        r.frametype = FS_FRAME_VIDEO;
        r.framesubtype = FS_VIDEO_B;
        r.frameseq = static_cast<int32_t>(u.frameNumber) + m_bNumber;
        if (m_bNumber == u.twoBits) m_bNumber = 0;
        else ++m_bNumber;
        break;
    case 1:
        r.frametype = FS_FRAME_VIDEO;
        r.framesubtype = FS_VIDEO_P;
        if (u.twoBits != 0) m_bNumber = 1;
        break;
    case 3:
        r.frametype = FS_FRAME_VIDEO;
        r.framesubtype = FS_VIDEO_I;
        break;
    case 4:
        r.frametype = FS_FRAME_AUDIO;
        r.frameseq = -1;
        r.encodetype = StreamTypeToEncode(u.audioType);
        // A media header whose first word is not zero takes precedence over the map's audio
        // descriptor.
        if (ReadLe32(m_media) != 0) {
            r.samplespersec = static_cast<int32_t>(ReadLe32(m_media + 16));
            r.bitspersample = m_media[15];
            r.channels = m_media[14];
            r.bitspersec = static_cast<int32_t>(u.aBitRate);
        } else {
            r.samplespersec = static_cast<int32_t>(u.aRate);
            r.bitspersec = static_cast<int32_t>(u.aBitRate);
            // For example, 128000 bits a second at 8000 samples gives 16 bits. The test avoids a
            // division by zero.
            if (u.aRate != 0) r.bitspersample = static_cast<int32_t>(u.aBitRate / u.aRate);
            r.channels = 1;
        }
        break;
    case 5:
        r.frametype = FS_FRAME_DATA;
        r.encodetype = 0;
        r.frameseq = -1;
        break;
    default: return kErrKind;
    }
    if (r.frametype == FS_FRAME_VIDEO) {
        r.encodetype = StreamTypeToEncode(u.videoType);
        m_detectedVideo = r.encodetype;
        if (r.encodetype == 4) r.deinterlace = 2;
        if (u.timeInfo != 0 && m_cur.timeInfo <= 1440000) {
            r.rate = static_cast<int32_t>(90000 / u.timeInfo);
        } else {
            bool useParser = m_detectedVideo == 2 || m_detectedVideo == 4 || m_detectedVideo == 8;
            if (!useParser && m_detectedVideo == 0 && LooksH264(r.framebody, length)) {
                useParser = true;
                m_detectedVideo = 2;
            }
            if (useParser) {
                if (!m_h264) m_h264 = new (std::nothrow) CH264ESParser();
                if (m_h264 && length > 0) {
                    // The parser works on a copy, so only the rate is taken over and the values
                    // from the descriptors stay as they are.
                    FS_FRAME_RECORD probe = r;
                    m_h264->ParseFrameInfo(r.framebody, length, &probe);
                    r.rate = probe.rate;
                }
            }
        }
    }
    if (m_owner) m_owner->OnDemuxFrame(&r);
    return 0;
}

} // namespace FrameSift
} // namespace Tarvo
