// Turns each frame into RTP units laid back to back in one output buffer, then hands them to the
// callback. InputData checks the frame, Pack resets the per-frame state, PackVideo or PackAudio
// moves that stream's clock, and an Encode method picks the payload format. EncodeJpeg builds its
// packets itself and the other formats go through SendFragments, but both use BeginUnit,
// WriteHeaderAt and EndUnit in that order. m_total and m_units grow only in EndUnit and are what
// Deliver reads. Sequence numbers, clocks and rounding carries live on from frame to frame.
#define FW_SOURCE_NAME "Src/rtppacket/RtpPacket"
#include "rtppacket/RtpPacket.h"

#include <cmath>
#include <cstring>

#include "rtppacket/RTPPacketJPEG.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_MPEG4, FW_ENCODE_MJPEG, FW_ENCODE_H265};
// Encode types that StreamOf puts on the audio stream; every other code gets the video stream's
// counter, clock, SSRC and prefix.
constexpr uint32_t kAudioStream[] = {FW_ENCODE_PCM_7, FW_ENCODE_G711_ALAW, FW_ENCODE_PCM, FW_ENCODE_G711_ULAW,
                                     FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO};
// The lengths of these four lists are passed to PickCapacity as the literals 4 and 5, so adding or
// removing an entry means changing the count there too.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_MJPEG, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_G711_ALAW, {}},
                                         {FW_ENCODE_G711_ULAW, {}},
                                         {FW_ENCODE_AAC, {}},
                                         {FW_ENCODE_MPEG_AUDIO, {}},
                                         {FW_ENCODE_PCM_7, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {5, {}}, {1, {}}, {3, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {31, {}}, {33, {}}, {38, {}}, {21, {}}};
// The AAC and MPEG audio payloads were assembled in a scratch area of this size.
constexpr uint32_t kAudioScratch = 1500;

// Copies n bytes, swapping the bytes of each 16-bit sample when asked.
void copyBytes(uint8_t* d, const uint8_t* s, uint32_t n, bool swap) {
    if (!swap) {
        std::memcpy(d, s, n);
        return;
    }
    // Bytes 12 34 56 become 34 12 56: an odd last byte has no partner and is copied as it is.
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) {
        d[i] = s[i + 1];
        d[i + 1] = s[i];
    }
    if (i < n) d[i] = s[i];
}
}  // namespace

// Both streams start with random SSRCs, which hold until ApplyRtpParam replaces them.
CRtpPacket::CRtpPacket(int32_t t, const FW_CREATE_PARAM* param)
    : CPackage(t, param), m_videoSsrc(fwRandom()), m_audioSsrc(fwRandom()) {}

CRtpPacket::~CRtpPacket() {
    // Only the buffer that InputData allocated is released, with the same size it was allocated
    // with. m_output is not freed, since it may point into a caller's CPacket.
    if (m_own) free(m_own, static_cast<int32_t>(kOutputSize));
}

// Video is checked against the codec list, while audio passes with any encode type; an unknown one
// is then sent as raw payload.
bool CRtpPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    if (!f) return false;
    if (f->frame_type == FW_FRAME_VIDEO) return InList(f->encode_type, kVideo);
    return f->frame_type == FW_FRAME_AUDIO;
}

int32_t CRtpPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoC, 4, kAudioC, 5, list, count, FW_SOURCE_NAME);
}

int32_t CRtpPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return PickCapacity(t, kVideoCPP, 4, kAudioCPP, 5, list, count, FW_SOURCE_NAME);
}

int32_t CRtpPacket::SetExtensionData(const void* data, int32_t length) {
    if (!data) {
        m_extension.clear();
        m_hasExtension = false;
        return FW_OK;
    }
    // A pointer obtained from GetExtensionData may come straight back. Assigning a vector from its
    // own elements is not allowed, so the stored bytes stay and the length passed along is
    // ignored.
    if (m_hasExtension && data == m_extension.data()) return FW_OK;
    // The header counts the extension in 32-bit words with 16 bits.
    uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (n > 4u * 0xFFFF) n = 4u * 0xFFFF;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // A length of zero or less ends up here as n = 0 and switches the extension off, just as a
    // null pointer does.
    m_extension.assign(p, p + n);
    m_hasExtension = n > 0;
    return FW_OK;
}

int32_t CRtpPacket::GetExtensionData(const void** data, int32_t* length) {
    // The caller gets a pointer into m_extension, not a copy; it goes stale when the extension is
    // next replaced.
    if (data) *data = m_hasExtension ? m_extension.data() : nullptr;
    if (length) *length = m_hasExtension ? static_cast<int32_t>(m_extension.size()) : 0;
    return FW_OK;
}

void CRtpPacket::SetAudioSample(uint32_t rate) {
    m_audioRate = rate;
    // RTP clock ticks per millisecond: 8000 Hz gives 8. The division drops the rest, so 44100 Hz
    // gives 44 and the clock advances 44000 ticks a second. A rate below 1000 gives 0, which
    // PackAudio refuses.
    m_granularity = rate / 1000;
    if (rate % 1000 != 0) FW_LOG(3, "AuidoSample is not multiple of 1000! May cause out-sync!\n");
}

void CRtpPacket::ApplyRtpParam(const FW_RTP_PARAM& in) {
    m_maxPacket = in.max_packet_len;
    // WriteHeaderAt increments before it writes, so the next packet carries this value plus one.
    m_videoSeq = static_cast<uint16_t>(in.video_seq);
    // A changed start time takes effect at once; the same value leaves the running clock.
    if (in.video_timestamp != m_initVideoTs) m_videoTs = in.video_timestamp;
    m_initVideoTs = in.video_timestamp;
    m_videoSsrc = in.video_ssrc;
    SetAudioSample(in.audio_sample_rate);
    // The payload type shares its byte with the marker bit, so only seven bits are kept.
    m_videoPt = in.video_payload_type & 0x7F;
    SetExtensionData(in.ext_data, static_cast<int32_t>(in.ext_len));
    // A null or overlong prefix leaves the earlier one in force; a non-null pointer with length 0
    // clears it.
    if (in.video_prefix && in.video_prefix_len < 128) {
        const uint8_t* p = static_cast<const uint8_t*>(in.video_prefix);
        m_videoPrefix.assign(p, p + in.video_prefix_len);
    }
    m_outputMode = in.output_mode;
    m_audioPt = in.audio_payload_type & 0x7F;
    if (in.audio_prefix && in.audio_prefix_len <= 4) {
        const uint8_t* p = static_cast<const uint8_t*>(in.audio_prefix);
        m_audioPrefix.assign(p, p + in.audio_prefix_len);
    }
    m_audioSeq = static_cast<uint16_t>(in.audio_seq);
    if (in.audio_timestamp != m_initAudioTs) m_audioTs = in.audio_timestamp;
    m_initAudioTs = in.audio_timestamp;
    m_audioSsrc = in.audio_ssrc;
}

void CRtpPacket::ReadRtpParam(FW_RTP_PARAM& out) {
    // video_prefix works both ways: non-null on entry asks for the prefix. When it is null, both
    // prefix fields are left untouched.
    bool wantPrefix = out.video_prefix != nullptr;
    out.max_packet_len = m_maxPacket ? m_maxPacket : kDefaultPacketLength;
    out.video_seq = m_videoSeq;
    // The start value is reported, not the running clock. Handing the same structure back to
    // ApplyRtpParam therefore finds no change and leaves the clock running.
    out.video_timestamp = m_initVideoTs;
    out.video_ssrc = m_videoSsrc;
    out.audio_sample_rate = m_audioRate;
    out.video_payload_type = m_videoPt;
    const void* ext = nullptr;
    int32_t extLen = 0;
    GetExtensionData(&ext, &extLen);
    out.ext_data = ext;
    out.ext_len = static_cast<uint32_t>(extLen);
    if (wantPrefix) {
        out.video_prefix = m_videoPrefix.empty() ? nullptr : m_videoPrefix.data();
        out.video_prefix_len = static_cast<uint32_t>(m_videoPrefix.size());
    }
    out.output_mode = m_outputMode;
    out.audio_payload_type = m_audioPt;
    // The audio prefix is not reported; a null here makes a later ApplyRtpParam keep the stored
    // one.
    out.audio_prefix = nullptr;
    out.audio_prefix_len = 0;
    out.audio_seq = m_audioSeq;
    out.audio_timestamp = m_initAudioTs;
    out.audio_ssrc = m_audioSsrc;
}

// The sequence counter is shared by pointer but the timestamp is copied, so this must be called
// after the frame's clock step. Otherwise the packets would carry the previous frame's time.
CRtpPacket::Stream CRtpPacket::StreamOf(uint32_t e) {
    if (InList(e, kAudioStream)) return Stream{&m_audioSeq, m_audioTs, m_audioSsrc, m_audioPt, &m_audioPrefix};
    return Stream{&m_videoSeq, m_videoTs, m_videoSsrc, m_videoPt, &m_videoPrefix};
}

// Must agree with what WriteHeaderAt writes, because packets are sized from it beforehand. The
// extension adds a 4-byte header and is rounded up to words: 5 bytes take 2 words, so 16 + 8 = 24.
uint32_t CRtpPacket::HeaderLength() const {
    if (!m_hasExtension) return 12;
    return 16 + 4 * static_cast<uint32_t>((m_extension.size() + 3) / 4);
}

// The configured maximum covers the whole unit, so prefix and length field come off it: 1000 with
// a 4-byte prefix and a length field leaves 994. If they use it all up the result is 0, which the
// senders refuse.
uint32_t CRtpPacket::MaxRtp(const Stream& s, bool lengthField) const {
    uint32_t l = m_maxPacket ? m_maxPacket : kDefaultPacketLength;
    uint32_t over = static_cast<uint32_t>(s.prefix->size()) + (lengthField ? 2 : 0);
    return l > over ? l - over : 0;
}

uint32_t CRtpPacket::WriteHeaderAt(uint8_t* p, const Stream& s, bool marker) {
    // The 16-bit counter wraps from 65535 to 0, as RTP expects. It moves even if the frame fails
    // later on.
    ++*s.seq;
    // 0x80 is RTP version 2, and 0x10 announces the header extension.
    p[0] = static_cast<uint8_t>(0x80 | (m_hasExtension ? 0x10 : 0));
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (s.payload_type & 0x7F));
    put_be16(p + 2, *s.seq);
    put_be32(p + 4, s.timestamp);
    put_be32(p + 8, s.ssrc);
    if (!m_hasExtension) return 12;
    // Every byte goes out defined: a zero profile field and zero padding to a word.
    uint32_t words = static_cast<uint32_t>((m_extension.size() + 3) / 4);
    put_be16(p + 12, 0);
    put_be16(p + 14, words);
    std::memcpy(p + 16, m_extension.data(), m_extension.size());
    std::memset(p + 16 + m_extension.size(), 0, words * 4 - m_extension.size());
    return 16 + words * 4;
}

uint8_t* CRtpPacket::BeginUnit(const Stream& s, bool lengthField, uint32_t rtpBytes) {
    // The sum is taken in 64 bits so that a large packet size cannot wrap and slip past the room
    // check. On null nothing has been written.
    uint64_t need = s.prefix->size() + (lengthField ? 2u : 0u) + static_cast<uint64_t>(rtpBytes);
    if (m_total + need > m_room) return nullptr;
    uint8_t* p = m_output + m_total;
    if (!s.prefix->empty()) std::memcpy(p, s.prefix->data(), s.prefix->size());
    p += s.prefix->size();
    return lengthField ? p + 2 : p;
}

// Closes the unit opened by BeginUnit and needs the pointer it returned: the length goes into the
// two bytes just before it. That length counts the RTP packet alone, while the size in m_units
// also covers prefix and length field.
void CRtpPacket::EndUnit(uint8_t* rtp, uint32_t rtpBytes, bool lengthField) {
    if (lengthField) put_be16(rtp - 2, rtpBytes);
    uint32_t unit = static_cast<uint32_t>(rtp - (m_output + m_total)) + rtpBytes;
    m_total += unit;
    m_units.push_back(unit);
}

int32_t CRtpPacket::SendFragments(const Stream& s, bool lengthField, const uint8_t* head, uint32_t headLen,
                                  const uint8_t* data, uint32_t length, bool markLast, bool swapPcm,
                                  uint8_t firstFlag, uint8_t lastFlag, int flagByte) {
    uint32_t header = HeaderLength();
    uint32_t maxRtp = MaxRtp(s, lengthField);
    // At least one payload byte must fit, or the loop below would never advance.
    if (maxRtp <= header + headLen) {
        FW_LOG(2, "Packet length %u leaves no room for payload.\n", maxRtp);
        return FW_ERR_ARGUMENT;
    }
    uint32_t room = maxRtp - header - headLen;
    // Keeps 16-bit samples whole across packets: a room of 987 bytes becomes 986.
    if (swapPcm && room > 1) room &= ~1u;
    uint32_t done = 0;
    do {
        uint32_t n = length - done < room ? length - done : room;
        bool last = done + n >= length;
        uint32_t rtpBytes = header + headLen + n;
        uint8_t* p = BeginUnit(s, lengthField, rtpBytes);
        if (!p) {
            FW_LOG(2, "Output buffer cannot hold the frame's packets.\n");
            // Packets already built stay undelivered, since InputData calls Deliver only on
            // success, but their sequence numbers are used up.
            return FW_ERR_ARGUMENT;
        }
        uint32_t h = WriteHeaderAt(p, s, markLast && last);
        if (headLen) std::memcpy(p + h, head, headLen);
        // The flags are set in the packet's own copy of head, so a start bit does not carry over
        // into the next fragment.
        if (flagByte >= 0) {
            if (done == 0) p[h + flagByte] |= firstFlag;
            if (last) p[h + flagByte] |= lastFlag;
        }
        copyBytes(p + h + headLen, data + done, n, swapPcm);
        EndUnit(p, rtpBytes, lengthField);
        done += n;
    } while (done < length);
    return FW_OK;
}

void CRtpPacket::FindStartCodes(const uint8_t* f, uint32_t size) { find_start_codes(f, size, true, false, m_startCodes); }

int32_t CRtpPacket::EncodeGeneric(FW_FRAME_INFO* f, const Stream& s, bool swapPcm) {
    const uint8_t* data = f->frame_pointer;
    uint32_t size = f->frame_size;
    uint32_t header = HeaderLength();
    uint32_t maxRtp = MaxRtp(s, true);
    if (f->encode_type == FW_ENCODE_AAC && f->frame_type == FW_FRAME_AUDIO) {
        if (size >= kAudioScratch) return FW_ERR_MEMORY;
        if (size <= 7) {
            FW_LOG(2, "AAC frame of %u bytes has no room for its ADTS header.\n", size);
            return FW_ERR_ARGUMENT;
        }
        // RFC 3640: 16 bits of AU headers, one AU header with the 13-bit size and index 0;
        // a unit larger than a packet is sent in fragments that each repeat the header.
        uint32_t au = size - 7;
        // Two bytes give the AU header length, 16 bits; the next two hold the size shifted left by
        // 3. For 300 bytes they are 0x09 0x60. The scratch limit keeps au at 1492 or less, well
        // inside 13 bits.
        uint8_t head[4] = {0x00, 0x10, static_cast<uint8_t>(au >> 5), static_cast<uint8_t>((au & 0x1F) << 3)};
        return SendFragments(s, true, head, 4, data + 7, au, true, false);
    }
    if (f->encode_type == FW_ENCODE_MPEG_AUDIO && f->frame_type == FW_FRAME_AUDIO) {
        if (size >= kAudioScratch - 4) return FW_ERR_MEMORY;
        // RFC 2250: MBZ and the fragment offset, in every packet of the frame.
        if (maxRtp <= header + 4) {
            FW_LOG(2, "Packet length %u leaves no room for payload.\n", maxRtp);
            return FW_ERR_ARGUMENT;
        }
        // Matches the room SendFragments works out for a 4-byte head, so each call below makes
        // exactly one packet and its offset is right for it.
        uint32_t room = maxRtp - header - 4;
        uint32_t done = 0;
        while (done < size) {
            uint32_t n = size - done < room ? size - done : room;
            // The offset is big-endian: 600 bytes already sent gives 0x02 0x58.
            uint8_t head[4] = {0, 0, static_cast<uint8_t>(done >> 8), static_cast<uint8_t>(done)};
            int32_t rc = SendFragments(s, true, head, 4, data + done, n, done + n >= size, false);
            if (rc != FW_OK) return rc;
            done += n;
        }
        return FW_OK;
    }
    return SendFragments(s, true, nullptr, 0, data, size, true, swapPcm);
}

int32_t CRtpPacket::EncodeH264(FW_FRAME_INFO* f, const Stream& s) {
    const uint8_t* data = f->frame_pointer;
    uint32_t size = f->frame_size;
    FindStartCodes(data, size);
    struct Nal {
        uint32_t begin, length;
    };
    std::vector<Nal> nals;
    // Without any start code the whole frame is taken as a single NAL unit.
    if (m_startCodes.empty()) {
        nals.push_back({0, size});
    } else {
        for (size_t k = 0; k < m_startCodes.size(); ++k) {
            uint32_t sc = m_startCodes[k];
            // A start code is 00 00 01 or 00 00 00 01; the third byte tells which, so 3 or 4 bytes
            // are skipped.
            uint32_t begin = sc + (data[sc + 2] == 1 ? 3 : 4);
            uint32_t end = k + 1 < m_startCodes.size() ? m_startCodes[k + 1] : size;
            // Empty units are dropped, so nal[0] can be read below and the marker lands on a unit
            // that is really sent.
            if (end > begin) nals.push_back({begin, end - begin});
        }
    }
    uint32_t header = HeaderLength();
    uint32_t maxRtp = MaxRtp(s, true);
    for (size_t k = 0; k < nals.size(); ++k) {
        const uint8_t* nal = data + nals[k].begin;
        uint32_t n = nals[k].length;
        bool lastNal = k + 1 == nals.size();
        int32_t rc;
        if (header + n <= maxRtp) {
            rc = SendFragments(s, true, nullptr, 0, nal, n, lastNal, false);
        } else {
            // Whatever the frame type: a unit that does not fit goes as FU-A fragments.
            uint8_t head[2] = {static_cast<uint8_t>((nal[0] & 0xE0) | 28), static_cast<uint8_t>(nal[0] & 0x1F)};
            // The NAL header byte is not sent, as the head rebuilds it: 0x65 gives 0x7C 0x05, with
            // 0x85 in the first fragment and 0x45 in the last. A unit that comes here needs at
            // least two fragments, so start and end bits never meet in one packet.
            rc = SendFragments(s, true, head, 2, nal + 1, n - 1, lastNal, false, 0x80, 0x40, 1);
        }
        if (rc != FW_OK) return rc;
    }
    return FW_OK;
}

int32_t CRtpPacket::EncodeH265(FW_FRAME_INFO* f, const Stream& s) {
    const uint8_t* data = f->frame_pointer;
    uint32_t size = f->frame_size;
    FindStartCodes(data, size);
    // Unlike H.264, a frame without start codes yields no packets and still succeeds; Deliver then
    // has nothing to hand out.
    if (m_startCodes.empty()) return FW_OK;
    struct Nal {
        uint32_t begin, length;
    };
    std::vector<Nal> nals;
    for (size_t k = 0; k < m_startCodes.size(); ++k) {
        uint32_t sc = m_startCodes[k];
        uint32_t begin = sc + (data[sc + 2] == 1 ? 3 : 4);
        uint32_t end = k + 1 < m_startCodes.size() ? m_startCodes[k + 1] : size;
        // The unit must reach beyond its two header bytes.
        if (end > begin + 2) nals.push_back({begin, end - begin});
    }
    // The 2-byte length is written only along with a prefix here and in EncodeJpeg; the other
    // encoders always write it.
    bool lengthField = !m_videoPrefix.empty();
    uint32_t header = HeaderLength();
    uint32_t maxRtp = MaxRtp(s, lengthField);
    for (size_t k = 0; k < nals.size(); ++k) {
        const uint8_t* nal = data + nals[k].begin;
        uint32_t n = nals[k].length;
        bool lastNal = k + 1 == nals.size();
        int32_t rc;
        if (header + n <= maxRtp) {
            rc = SendFragments(s, lengthField, nullptr, 0, nal, n, lastNal, false);
        } else {
            // Type 49 replaces the unit's own type, which moves to the third byte. With nal[0] =
            // 0x26 (type 19) the head is 0x62, nal[1], 0x13, and the third byte becomes 0x93 in
            // the first fragment and 0x53 in the last.
            uint8_t head[3] = {static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1],
                               static_cast<uint8_t>((nal[0] >> 1) & 0x3F)};
            rc = SendFragments(s, lengthField, head, 3, nal + 2, n - 2, lastNal, false, 0x80, 0x40, 2);
        }
        if (rc != FW_OK) return rc;
    }
    return FW_OK;
}

int32_t CRtpPacket::EncodeJpeg(FW_FRAME_INFO* f, const Stream& s) {
    JpegScanInfo info;
    int parsed = CRTPPacketJPEG::parse(f->frame_pointer, f->frame_size, &info);
    if (parsed == CRTPPacketJPEG::kOwnTables) return FW_ERR_JPEG_TABLES;
    if (parsed != 0) {
        FW_LOG(2, "parse JPEG frame failed.\n");
        return FW_ERR_ARGUMENT;
    }
    if (info.main.width == 0 || info.main.height == 0) {
        FW_LOG(6, "Didnot get WIDTH and HEIGHT in JPEG frame, get it from FWFrameInfo.\n");
        // The header stores sizes in units of 8 pixels in one byte, so 255 * 8 = 2040 is the
        // largest.
        if (f->width > 2040 || f->height > 2040) return FW_ERR_ARGUMENT;
        info.main.width = static_cast<uint8_t>(f->width / 8);
        info.main.height = static_cast<uint8_t>(f->height / 8);
    }
    bool lengthField = !m_videoPrefix.empty();
    uint32_t header = HeaderLength();
    uint32_t maxRtp = MaxRtp(s, lengthField);
    const uint8_t* scan = f->frame_pointer + info.scan_offset;
    // Relies on scan_offset lying within the frame; the unsigned subtraction would wrap otherwise.
    uint32_t scanLen = f->frame_size - info.scan_offset;
    uint32_t done = 0;
    bool first = true;
    do {
        uint32_t fixed = header + 8 + (info.has_restart ? 4 : 0);
        // Quantization tables travel only in the first packet. With 128 bytes of tables and
        // neither restart header nor extension, the first packet has 12 + 8 + 4 + 128 = 152 fixed
        // bytes and later ones 20.
        if (first && info.qtables.count) fixed += 4 + info.qtables.length;
        if (maxRtp <= fixed) {
            FW_LOG(2, "buf is not enough to hold JPEG_RESTART_HEADER. actual:%d, need:%d.\n",
                   static_cast<int>(maxRtp), static_cast<int>(fixed + 1));
            return FW_ERR_ARGUMENT;
        }
        uint32_t n = scanLen - done < maxRtp - fixed ? scanLen - done : maxRtp - fixed;
        bool last = done + n >= scanLen;
        uint32_t rtpBytes = fixed + n;
        uint8_t* p = BeginUnit(s, lengthField, rtpBytes);
        if (!p) {
            FW_LOG(2, "Buffer size is not enough to hold the JPEG frame.\n");
            return FW_ERR_ARGUMENT;
        }
        uint32_t pos = WriteHeaderAt(p, s, last);
        // The offset counts scan bytes only, not the headers sent with them.
        info.main.fragment_offset = done;
        int w = CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(p + pos, static_cast<int>(rtpBytes - pos), info.main);
        if (w < 0) return FW_ERR_ARGUMENT;
        pos += static_cast<uint32_t>(w);
        if (info.has_restart) {
            w = CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(p + pos, static_cast<int>(rtpBytes - pos), info.restart);
            if (w < 0) return FW_ERR_ARGUMENT;
            pos += static_cast<uint32_t>(w);
        }
        if (first && info.qtables.count) {
            w = CRTPPacketJPEG::packet_JPEG_QTableHeader(p + pos, static_cast<int>(rtpBytes - pos), info.qtables);
            if (w < 0) return FW_ERR_ARGUMENT;
            pos += static_cast<uint32_t>(w);
        }
        std::memcpy(p + pos, scan + done, n);
        EndUnit(p, rtpBytes, lengthField);
        done += n;
        first = false;
    } while (done < scanLen);
    return FW_OK;
}

int32_t CRtpPacket::PackVideo(FW_FRAME_INFO* f, bool) {
    m_frameRate = f->frame_rate ? static_cast<int32_t>(f->frame_rate) : 25;
    if (m_frameRate <= 0) m_frameRate = 25;
    if (m_videoCount == 0) {
        // When audio is already running, video starts at the same elapsed time instead of its
        // configured start: audio clock 16000 at 8 ticks per ms is 2000 ms, so 180000 at 90 per
        // ms.
        if (m_audioCount && m_granularity) m_initVideoTs = (m_audioTs / m_granularity) * 90;
        m_videoTs = m_initVideoTs;
    } else {
        int64_t step;
        // A timestamp of 0 means none was given, so the step comes from the frame rate. At 30 fps
        // it is 33 ms, and the carried fraction adds a millisecond about every third frame, which
        // keeps the clock from drifting.
        if (f->timestamp == 0) {
            double a = 1000.0 / m_frameRate;
            double whole = std::trunc(a);
            double frac = a - whole + m_videoCarry;
            step = static_cast<int64_t>(whole) + static_cast<int64_t>(std::trunc(frac));
            m_videoCarry = frac - std::trunc(frac);
            // The computed time is written into the caller's frame and becomes m_lastVideoTs
            // below.
            f->timestamp = m_lastVideoTs + static_cast<uint32_t>(step);
        } else {
            int32_t d = static_cast<int32_t>(f->timestamp - m_lastVideoTs);
            // Source time stamps count 16-bit milliseconds: a small step back over the wrap.
            if (d < 0 && d + 65536 >= 0 && d + 65536 < 2000 / m_frameRate) d += 65536;
            // After 65530 a stamp of 24 differs by -65506; adding 65536 gives 30 ms, below the
            // limit of 80 at 25 fps, so it counts as a wrap.
            step = d;
        }
        m_videoTs = static_cast<uint32_t>(m_videoTs + static_cast<uint32_t>(step * 90));
    }
    Stream s = StreamOf(f->encode_type);
    int32_t rc;
    switch (f->encode_type) {
    case FW_ENCODE_MPEG4: rc = EncodeGeneric(f, s, false); break;
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264: rc = EncodeH264(f, s); break;
    case FW_ENCODE_MJPEG: rc = EncodeJpeg(f, s); break;
    case FW_ENCODE_H265: rc = EncodeH265(f, s); break;
    default: rc = FW_ERR_ARGUMENT; break;
    }
    // Count and last stamp move even when encoding failed, so the next step is measured from this
    // frame.
    ++m_videoCount;
    m_lastVideoTs = f->timestamp;
    return rc;
}

int32_t CRtpPacket::PackAudio(FW_FRAME_INFO* f, bool swapPcm) {
    if (m_audioRate == 0 || m_granularity == 0) {
        FW_LOG(2, "AudioSample(%d), AudioGranularity(%d) should not be 0.\n", static_cast<int>(m_audioRate),
               static_cast<int>(m_granularity));
        return FW_ERR_ARGUMENT;
    }
    double d = audio_frame_duration(f);
    if (m_audioCount == 0) {
        // The reverse of the alignment in PackVideo: the video clock is turned into milliseconds,
        // then into audio ticks.
        if (m_videoCount) m_initAudioTs = (m_videoTs / 90) * m_granularity;
        m_audioTs = m_initAudioTs;
    } else {
        int64_t step;
        if (f->timestamp == 0) {
            // Without a stamp, this frame begins where the previous one ended, hence the previous
            // frame's duration. The fraction is carried as for video.
            double whole = std::trunc(m_prevAudioDuration);
            double frac = m_prevAudioDuration - whole + m_audioCarry;
            step = static_cast<int64_t>(whole) + static_cast<int64_t>(std::trunc(frac));
            m_audioCarry = frac - std::trunc(frac);
            f->timestamp = m_lastAudioTs + static_cast<uint32_t>(step);
        } else {
            int32_t st = static_cast<int32_t>(f->timestamp - m_lastAudioTs);
            // A step back counts as a 16-bit wrap only if the corrected step is shorter than two
            // frames.
            if (st < 0 && static_cast<double>(st + 65536) < 2 * d) st += 65536;
            step = st;
        }
        m_audioTs = static_cast<uint32_t>(m_audioTs + static_cast<uint32_t>(step * m_granularity));
    }
    bool swap = false;
    if (f->encode_type == FW_ENCODE_PCM && swapPcm) {
        if (f->frame_size % 2) return FW_ERR_ARGUMENT;
        // Samples go out in network order; the caller's frame is left as it is.
        swap = true;
    }
    Stream s = StreamOf(f->encode_type);
    int32_t rc = EncodeGeneric(f, s, swap);
    m_prevAudioDuration = d;
    ++m_audioCount;
    m_lastAudioTs = f->timestamp;
    return rc;
}

// Starts each frame with an empty output; m_total and m_units describe this frame alone until the
// next call.
int32_t CRtpPacket::Pack(FW_FRAME_INFO* f, uint8_t* dest, uint32_t room, bool swapPcm) {
    m_output = dest;
    m_room = room;
    m_total = 0;
    m_units.clear();
    if (f->frame_type == FW_FRAME_VIDEO) return PackVideo(f, swapPcm);
    if (f->frame_type == FW_FRAME_AUDIO) return PackAudio(f, swapPcm);
    return FW_OK;
}

void CRtpPacket::Deliver() {
    if (!data_callback || m_total == 0) return;
    FW_PACKET_INFO info{};
    info.size = 28;
    info.seek_origin = 1;
    // Mode 1 hands over the whole frame as one block, any other mode one unit per call. The data
    // points into the output buffer, which the next frame overwrites when it is the packetizer's
    // own.
    if (m_outputMode == 1) {
        info.data = m_output;
        info.length = m_total;
        data_callback(&info, user);
        return;
    }
    uint8_t* p = m_output;
    for (uint32_t unit : m_units) {
        info.data = p;
        info.length = unit;
        info.offset = 0;
        info.offset64 = 0;
        data_callback(&info, user);
        p += unit;
    }
}

int32_t CRtpPacket::InputData(FW_FRAME_INFO* f, void*) {
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (!m_own) {
        m_own = static_cast<uint8_t*>(alloc(static_cast<int32_t>(kOutputSize)));
        if (!m_own) return FW_ERR_MEMORY;
    }
    // PCM is swapped to network order on this path only; the CPacket overload passes false and
    // sends samples as they come.
    int32_t rc = Pack(f, m_own, kOutputSize, true);
    if (rc != FW_OK) return rc;
    Deliver();
    return FW_OK;
}

int32_t CRtpPacket::InputData(FW_FRAME_INFO* f, CPacket& out) {
    if (!f || !f->frame_pointer || f->frame_size == 0) return FW_ERR_ARGUMENT;
    if (!IsFrameSupported(f)) return FW_ERR_NOT_SUPPORTED;
    if (!out.valid()) return FW_ERR_ARGUMENT;
    // The caller's storage is the bound: packets that do not fit fail the frame.
    int32_t rc = Pack(f, out.getBuffer(), out.capacity(), false);
    if (rc != FW_OK) return rc;
    // The callback, if set, gets the packets on this path too. The packet's size is set only once
    // the frame has succeeded.
    Deliver();
    out.resize(m_total);
    return FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
