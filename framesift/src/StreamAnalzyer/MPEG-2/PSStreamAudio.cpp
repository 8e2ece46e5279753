/*
 * Chooses the encode type of an audio PES packet and turns the packet into one frame record for
 * the sink. ClassifyAudio leaves its answer in m_audioEncodeType and m_audioMapped, which
 * BuildAndCallBackAudioFrame reads, so it has to run first. Sound parameters come from the first
 * source present: the KLES descriptor, the HIK audio descriptor, the HIK media header, or defaults
 * refined by headers in the payload.
 */
#include "StreamAnalzyer/MPEG-2/PSStreamShared.h"

namespace Tarvo {
namespace FrameSift {

// The low nine bits of the start code are the map key, so 0x1C0 finds the entry of stream id 0xC0.
// A mapped type missing from the switch leaves m_audioEncodeType as it was, and the stream id
// alone then decides.
bool CPSStream::ClassifyAudio(uint32_t code)
{
    auto it = m_streamMap.find(static_cast<int>(code & 0x1FF));
    m_audioMapped = it != m_streamMap.end();
    if (it != m_streamMap.end()) {
        int type = -1;
        switch (it->second) {
        case 0x03: case 0x04: type = 31; break;
        case 0x0F: type = 26; break;
        case 0x90: type = 14; break;
        case 0x91: type = 22; break;
        case 0x92: type = 34; break;
        case 0x96: type = 28; break;
        case 0x9C: type = 7; break;
        default: break;
        }
        if (type >= 0) {
            m_audioEncodeType = type;
            return true;
        }
    }
    return CPESParser::IsAudioStreamId(code);
}

int CPSStream::BuildAndCallBackAudioFrame(const uint8_t* p, int length)
{
    FS_PES_PAYLOAD_INFO pl;
    bool hasPts = false;
    uint64_t pts = 0;
    const int used = m_mpeg1 ? CPESParser::GetMpeg1Payload(p, length, &pl, &hasPts, &pts)
                             : CPESParser::GetPayloadWithParse(p, length, &pl);
    // An empty payload makes no frame, and the packs in m_pending stay there for the next one.
    if (!pl.data || pl.length <= 0) return used;
    if (!m_mpeg1) hasPts = CPESParser::GetPTS(p, length, &pts);
    if (hasPts)
        pts = static_cast<uint64_t>(
            m_guard[kAudio].Check(m_mpeg1 || CPESParser::HasIntactPTS(p, length), static_cast<int64_t>(pts)));
    FS_FRAME_RECORD r{};
    r.frametype = FS_FRAME_AUDIO;
    r.streamtype = m_streamType;
    r.encodetype = m_audioEncodeType;
    // 90 kHz ticks to milliseconds: 900000 becomes 10000. Only the low 32 bits count, as for video
    // frames, so both kinds wrap at the same point.
    r.timestamp = hasPts ? static_cast<int32_t>(static_cast<uint32_t>(pts) / 90) : 0;
    FSDateTime dt = m_descriptorTime;
    r.framebody = const_cast<uint8_t*>(pl.data);
    r.framebodylen = pl.length;
    // Taken before the drop test below, so that a dropped packet's packs do not go out with a
    // later frame.
    TakePendingPacks(&r);
    if (m_dropBeforeI && !m_iSeen) return used;
    if (!m_firstAudio && m_pHIKVideo) AdvanceByTimestamp(kAudio, static_cast<uint32_t>(r.timestamp), dt);
    m_firstAudio = false;
    r.year = dt.year;
    r.month = dt.month;
    r.day = dt.day;
    r.hour = dt.hour;
    r.minute = dt.minute;
    r.second = dt.second;
    r.millisecond = dt.millisecond;
    const uint8_t* media = m_hikMediaInfo ? m_hikMediaInfo->data() : nullptr;
    // The media header is little-endian, unlike the HIK descriptors: bytes 40 1F 00 00 are 8000.
    auto le32 = [](const uint8_t* b) {
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                    (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
    };
    if (m_pKLAudioInfo) {
        r.samplespersec = static_cast<int32_t>(m_pKLAudioInfo->sampleRate);
        r.bitspersample = m_pKLAudioInfo->bitsPerSample;
        r.channels = m_pKLAudioInfo->channels;
        if (m_pKLAudioInfo->codec != r.encodetype) {
            FS_LOG(FS_LOG_WARN, kSource, "EncodeType in KLES is not same with PS MAP.");
            r.encodetype = m_pKLAudioInfo->codec;
        }
    } else if (m_pHIKAudio) {
        r.bitspersec = static_cast<int32_t>(m_pHIKAudio->bitRate);
        // The map gives one type for several bit rates, so the descriptor's rate settles it: 24000
        // turns 28 into 29, and an unlisted rate gives 0.
        if (r.encodetype == 28) {
            switch (m_pHIKAudio->bitRate) {
            case 40000: r.encodetype = 27; break;
            case 32000: r.encodetype = 28; break;
            case 24000: r.encodetype = 29; break;
            case 16000: r.encodetype = 30; break;
            default: r.encodetype = 0; break;
            }
        }
        r.samplespersec = static_cast<int32_t>(m_pHIKAudio->sampleRate);
        if (media) {
            if (le32(media + 20) != r.bitspersec || le32(media + 16) != r.samplespersec)
                FS_LOG(FS_LOG_WARN, kSource,
                       "Parameter is different between HIKMediaInfo and AudioDescriptor, AudioDescriptor is prior!");
            // The audio descriptor carries neither channels nor sample size, so these come from
            // the header even when the rates disagree.
            r.channels = media[14];
            r.bitspersample = media[15];
        } else {
            r.channels = 1;
            r.bitspersample = 16;
        }
    } else if (media) {
        r.bitspersec = le32(media + 20);
        r.samplespersec = le32(media + 16);
        r.channels = media[14];
        r.bitspersample = media[15];
    } else {
        r.channels = 1;
        r.bitspersample = 16;
        r.samplespersec = 16000;
        if (r.encodetype == 14 || r.encodetype == 22) r.samplespersec = 8000;
        if (r.encodetype == 26) ParseADTSHeader(pl.data, pl.length, &r);
        // MPEG audio (named by the map, or an unmapped MPEG audio stream id whose payload
        // holds MPEG audio frames): the parameters of its own frame header.
        const bool unmappedMpeg = r.encodetype == 0 && !m_audioMapped && CPESParser::IsAudioStreamId(0x100u | p[3]);
        if (r.encodetype == 31 || unmappedMpeg) {
            // A PES that holds no header to be sure of (it may begin and end inside frames)
            // keeps what the stream's last header said.
            FS_FRAME_RECORD& last = m_mpegAudio[p[3] & 0x1F];
            if (ReadMPEGAudioHeader(pl.data, pl.length, &r, &last)) {
                r.encodetype = 31;
                last = r;
            } else if (last.samplespersec > 0) {
                // A positive rate shows that a header of this stream was read before. Until then
                // an unmapped stream stays type 0.
                r.encodetype = 31;
                r.samplespersec = last.samplespersec;
                r.channels = last.channels;
                r.bitspersec = last.bitspersec;
            }
        }
    }
    // Counted after the drop test, so dropped packets leave no gap in the numbering.
    r.frameseq = m_counters[kAudio]++;
    m_lastTs[kAudio] = static_cast<uint32_t>(r.timestamp);
    if (pl.damaged) r.pictureflag = 1;
    FS_FRAME_RECORD out = r;
    if (m_sink) m_sink->OnFrame(&out, nullptr);
    return used;
}

} // namespace FrameSift
} // namespace Tarvo
