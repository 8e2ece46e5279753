/*
 * Reads PES packet headers, locates the payload behind them, and finds the first believable MPEG
 * audio frame header in a run of audio data. Nothing is kept between calls and no payload is
 * copied: the results point into the caller's buffer and live only as long as it does.
 * GetPayloadWithParse and GetMpeg1Payload return the bytes consumed, so a caller walks a buffer by
 * adding that count. When there is too little data for the header they return 4, which steps over
 * the start code alone and lets the search for the next one go on inside the packet.
 */
#include "StreamAnalzyer/MPEG-2/PESParser.h"

#include <cstring>

#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "Tools/FSFrameInfo.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\MPEG-2\\PESParser";
}

// The start code is not checked here; the caller has to pass the first byte of a packet. A header
// without a PTS gives false with no log entry, because that is normal, while a header that is too
// short is logged as an error.
bool CPESParser::GetPTS(const uint8_t* d, int length, uint64_t* pts)
{
    if (!d || length < 9) {
        FS_LOG(FS_LOG_ERROR, kSource, "PES header must more than %d bytes, actual:%d.", 9, length);
        return false;
    }
    const int flags = d[7] >> 6;
    if (flags != 2 && flags != 3) return false;
    const int headerDataLength = d[8];
    // The two tests together guarantee at least 14 bytes, so the reads up to d[13] below stay
    // inside the buffer.
    if (length < headerDataLength + 9 || headerDataLength < 5) {
        FS_LOG(FS_LOG_ERROR, kSource,
               "PES header is not enough to get PTS, need:%d, actual:%d,headerLen:%d, PTS-DTS.",
               headerDataLength + 9, length, headerDataLength);
        return false;
    }
    // The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits, with marker bits between them that
    // the shifts drop. For 21 00 05 BF 21 the parts are 0, 0, 2 << 15 = 65536, 191 << 7 = 24448
    // and 16, which add up to 90000, one second at 90 kHz.
    const uint64_t v = (static_cast<uint64_t>((d[9] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(d[10]) << 22) |
                       (static_cast<uint64_t>(d[11] >> 1) << 15) | (static_cast<uint64_t>(d[12]) << 7) |
                       static_cast<uint64_t>(d[13] >> 1);
    if (pts) *pts = v;
    return true;
}

bool CPESParser::HasIntactPTS(const uint8_t* d, int length)
{
    if (!d || length < 14) return false;
    const int flags = d[7] >> 6;
    if (flags != 2 && flags != 3) return false;
    // Tests one five-byte timestamp field: its upper nibble and the marker bit that ends its
    // first, third and fifth byte. With both stamps present the PTS carries prefix 3 and the DTS
    // prefix 1; a PTS alone carries prefix 2.
    auto intact = [d](int at, int prefix) {
        return (d[at] >> 4) == prefix && (d[at] & 1) && (d[at + 2] & 1) && (d[at + 4] & 1);
    };
    if (d[8] < (flags == 3 ? 10 : 5)) return false;
    if (!intact(9, flags)) return false;
    return flags == 2 || (length >= 19 && intact(14, 1));
}

int CPESParser::FindNextStartCode(const uint8_t* d, int length, int from)
{
    if (!d) return length;
    // Starting three bytes early lets a start code be found whose fourth byte is exactly at
    // `from`. With from = 9 the search begins at 6.
    int i = from - 3;
    if (i < 0) i = 0;
    for (; i + 3 < length; ++i) {
        // A third byte above 1 cannot belong to 00 00 01 at i, i + 1 or i + 2, so together with
        // the loop's own step the search moves on by three.
        if (d[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] >= 0xBC) return i;
    }
    return length;
}

int CPESParser::GetPayloadWithParse(const uint8_t* d, int length, FS_PES_PAYLOAD_INFO* out)
{
    FS_PES_PAYLOAD_INFO info;
    if (!d || length < 9) {
        FS_LOG(FS_LOG_ERROR, kSource, "PES header must more than %d bytes, actual:%d.", 9, length);
        if (out) *out = info;
        return 4;
    }
    const int headerDataLength = d[8];
    // An empty payload is refused too: with 5 header data bytes a packet of 14 bytes fails and one
    // of 15 passes.
    if (length <= headerDataLength + 9) {
        info.damaged = 1;
        FS_LOG(FS_LOG_ERROR, kSource, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.", length,
               headerDataLength);
        if (out) *out = info;
        return 4;
    }
    const int packetLength = (d[4] << 8) | d[5];
    int size = 6 + packetLength;
    // The declared length runs past the buffer, so the packet is cut at the next PES start code,
    // or at the end of the buffer when there is none.
    if (size > length) {
        info.damaged = 1;
        FS_LOG(FS_LOG_ERROR, kSource, "PES_packet_length(%d) is above than THE input buffer len(%d).", packetLength,
               length);
        size = FindNextStartCode(d, length, 6 + 3);
    }
    info.priority = static_cast<uint8_t>((d[6] >> 3) & 1);
    const int flags = d[7] >> 6;
    bool extra = false;
    if (flags == 0) extra = headerDataLength > 0;
    else if (flags == 2) extra = headerDataLength > 5;
    else if (flags == 3) extra = headerDataLength > 10;
    // The marker is the last header data byte, and counts only when the header is longer than its
    // timestamps need. With PTS and DTS and 11 header data bytes it is d[19]; a value of 3 there
    // gives 0x83.
    if (extra) info.marker = static_cast<uint8_t>((d[8 + headerDataLength] & 3) | 0x80);
    const int headerLength = 9 + headerDataLength;
    int consumed;
    // The packet ends before its own header does. A PES_packet_length of 0 also comes here, since
    // size is then 6 and the header at least 9: everything behind the header becomes payload, the
    // whole buffer is consumed and the damaged flag is set.
    if (headerLength > size) {
        info.damaged = 1;
        FS_LOG(FS_LOG_ERROR, kSource, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.", length,
               headerDataLength);
        info.data = d + headerLength;
        info.length = length - headerLength;
        consumed = length;
    } else {
        info.data = d + headerLength;
        info.length = size - headerLength;
        consumed = size;
    }
    if (out) *out = info;
    return consumed;
}

bool CPESParser::GetPayloadForOnePES(const uint8_t* d, int length, const uint8_t** payload, int* payloadLength)
{
    if (!d || length < 9) {
        FS_LOG(FS_LOG_ERROR, kSource, "PES header must more than %d bytes, actual:%d.", 9, length);
        return false;
    }
    const int headerDataLength = d[8];
    if (length <= 9 + headerDataLength) {
        FS_LOG(FS_LOG_WARN, kSource, "Get PayLoad from PES fail, pes_len: %d, pes_header_data_len: %d.", length,
               headerDataLength);
        return false;
    }
    const int packetLength = (d[4] << 8) | d[5];
    // A wrong length field is only logged. The payload runs to the end of the buffer, whatever the
    // field says.
    if (6 + packetLength != length)
        FS_LOG(FS_LOG_WARN, kSource, "PES_packet_length(%d) is not match THE input buffer len(%d).", packetLength,
               length);
    if (payload) *payload = d + 9 + headerDataLength;
    if (payloadLength) *payloadLength = length - 9 - headerDataLength;
    return true;
}

int CPESParser::GetPESLength(const uint8_t* d, int length)
{
    if (!d || length <= 5) return 4;
    const int total = 6 + ((d[4] << 8) | d[5]);
    return total <= length ? total : 4;
}

int CPESParser::GetMpeg1Payload(const uint8_t* d, int length, FS_PES_PAYLOAD_INFO* out, bool* hasPts, uint64_t* pts)
{
    FS_PES_PAYLOAD_INFO info;
    if (hasPts) *hasPts = false;
    if (!d || length < 7) {
        if (out) *out = info;
        return 4;
    }
    int size = 6 + ((d[4] << 8) | d[5]);
    if (size > length) {
        info.damaged = 1;
        size = FindNextStartCode(d, length, 6 + 3);
    }
    int i = 6;
    while (i < size && i < 6 + 16 && d[i] == 0xFF) ++i;  // stuffing
    // The two top bits 01 mark this optional field, which keeps it apart from the timestamp
    // nibbles 2 and 3 tested next.
    if (i + 2 <= size && (d[i] & 0xC0) == 0x40) i += 2;  // STD buffer scale and size
    if (i < size) {
        const int kind = d[i] >> 4;
        if (kind == 2 || kind == 3) {
            if (i + (kind == 2 ? 5 : 10) <= size) {
                if (pts) {
                    *pts = (static_cast<uint64_t>((d[i] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(d[i + 1]) << 22) |
                           (static_cast<uint64_t>(d[i + 2] >> 1) << 15) | (static_cast<uint64_t>(d[i + 3]) << 7) |
                           static_cast<uint64_t>(d[i + 4] >> 1);
                }
                if (hasPts) *hasPts = true;
            }
            // The step is taken even when the timestamp does not fit. That can carry i past the
            // packet, which the check below turns into an empty, damaged payload.
            i += kind == 2 ? 5 : 10;
        } else if (d[i] == 0x0F) {
            i += 1;
        } else {
            info.damaged = 1;
        }
    }
    if (i > size) {
        info.damaged = 1;
        i = size;
    }
    info.data = d + i;
    info.length = size - i;
    if (out) *out = info;
    return size;
}

bool ReadMPEGAudioHeader(const uint8_t* d, int n, FS_FRAME_RECORD* r, const FS_FRAME_RECORD* known)
{
    if (!d || !r || n < 4) return false;
    auto headerAt = [d](int64_t o) {
        return (static_cast<uint32_t>(d[o]) << 24) | (static_cast<uint32_t>(d[o + 1]) << 16) |
               (static_cast<uint32_t>(d[o + 2]) << 8) | d[o + 3];
    };
    // A PES may begin and end inside frames, and frame data can look like a header: a frame
    // counts only when it ends exactly at the end of the data or a header of the same kind
    // follows it. The search therefore goes on past a frame that fails that test, and past
    // a header whose frame would run past the end.
    const uint32_t length = static_cast<uint32_t>(n);
    // The condition leaves at least one byte for memchr to search, and its range stops three bytes
    // before the end so that a whole four-byte header can be read at each hit.
    for (uint32_t o = 0; o + 4 <= length; ++o) {
        // The next 0xFF byte (memchr), where a header may begin.
        const void* sync = std::memchr(d + o, 0xFF, length - 3 - o);
        if (!sync) break;
        o = static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - d);
        if ((d[o + 1] & 0xE0) != 0xE0 || MPEGAudioFrameLength(headerAt(o), nullptr) == 0) continue;
        MPEGAudioFrame f;
        const uint32_t end = o + ParseMPEGAudioHeader(d + o, length - o, &f);
        bool take = false;
        if (f.error == 0 && f.frame == d + o) {
            // The frame must end exactly with the data or be followed by a matching header. One to
            // three bytes left behind it are too few for a header, so the frame is refused.
            take = end == length;
            if (end + 4 <= length) {
                MPEGAudioFrame f2;
                take = MPEGAudioFrameLength(headerAt(end), &f2) != 0 && f2.sampleRate == f.sampleRate &&
                       f2.channels == f.channels && f2.layer == f.layer;
            }
        } else if (o == 0) {
            // Only a header at the very start whose frame runs past the end: nothing behind
            // it to check it by, so it must agree with what the stream said.
            MPEGAudioFrameLength(headerAt(0), &f);
            // The second MPEGAudioFrameLength call has filled f from the header itself. If the
            // stream was 48000 Hz with 2 channels, a cut frame claiming 44100 Hz is passed over
            // and the search goes on.
            take = !known || known->samplespersec <= 0 ||
                   (known->samplespersec == static_cast<int32_t>(f.sampleRate) &&
                    known->channels == static_cast<int32_t>(f.channels));
        }
        if (!take) continue;
        r->samplespersec = static_cast<int32_t>(f.sampleRate);
        r->bitspersec = static_cast<int32_t>(f.bitRate);
        r->channels = static_cast<int32_t>(f.channels);
        r->bitspersample = 16;
        return true;
    }
    return false;
}

} // namespace FrameSift
} // namespace Tarvo
