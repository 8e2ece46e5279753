/*
 * Turns each audio packet into one frame. InputPacket strips the RTP header and rewrites the
 * payload for its encode type into the frame buffer; CompleteAudioFrame then gives that buffer a
 * running millisecond time and hands it to the sink. The two have to be called in that order for
 * each packet. The last RTP timestamp moves on only with a delivered frame, so the next time step
 * also spans whatever was discarded in between.
 */
#include "StreamAnalzyer/RTPStream/RTPAudioContainer.h"

#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

int CRTPAudioContainer::AdtsIndexOfRate(int rate)
{
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    for (int k = 0; k < 13; ++k)
        if (kRates[k] == rate) return k;
    return 11;
}

void CRTPAudioContainer::InputPacket(const uint8_t* packet, int length, int)
{
    if (!ParseHeader(packet, length)) return;
    CFSBuffer* b = Buffer();
    if (!b) return;
    const uint8_t* p = packet + m_headerLength;
    const int n = m_payloadLength;
    if (m_encodeType == 26) {
        if (n <= 4) return;
        const int aacLength = n - 4;
        const int frameLength = 7 + aacLength;
        const int index = AdtsIndexOfRate(m_sampleRate);
        uint8_t adts[7];
        // Packs the 7-byte header without CRC; its length field counts the header too. For 44100
        // Hz, 2 channels and 100 AAC bytes, index is 4 and frameLength 107, giving FF F1 50 80 0D
        // 7F FC.
        adts[0] = 0xFF;
        adts[1] = 0xF1;
        adts[2] = static_cast<uint8_t>((1 << 6) | ((index & 15) << 2) | ((m_channels >> 2) & 1));
        adts[3] = static_cast<uint8_t>(((m_channels & 3) << 6) | ((frameLength >> 11) & 3));
        adts[4] = static_cast<uint8_t>(frameLength >> 3);
        adts[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);
        adts[6] = 0xFC;
        b->Append(adts, 7);
        b->Append(p + 4, aacLength);
    } else if (m_encodeType == 31) {
        if (n > 4) b->Append(p + 4, n - 4);
    } else {
        b->Append(p, n);
    }
}

bool CRTPAudioContainer::CompleteAudioFrame(int sampleRate, int channels)
{
    // No frame is left when ParseHeader rejected the packet, so the caller need not ask
    // InputPacket how it went.
    if (!m_frame) return false;
    ++m_completed;
    if (discard && m_lost) {
        m_lost = false;
        m_newFrame = true;
        return false;
    }
    FS_FRAME_RECORD r{};
    r.frametype = FS_FRAME_AUDIO;
    r.streamtype = 20;
    r.encodetype = m_encodeType;
    r.framedata = r.framebody = m_frame->Data();
    r.framedatalen = r.framebodylen = m_frame->Size();
    r.matotalchannels = static_cast<uint8_t>(channelCount);
    r.macurchannel = static_cast<uint8_t>(channelId);
    r.channels = channels;
    r.samplespersec = sampleRate;
    r.frameseq = m_completed;
    if (sampleRate == 0 || m_deliveredCount == 0) {
        m_outputTimestamp = 0;
    } else {
        uint32_t d = m_timestamp - m_lastRtpTimestamp;
        if (m_timestamp < m_lastRtpTimestamp) d -= 1;
        const int gap = m_completed - m_lastDeliveredCounter;
        const uint32_t rate = static_cast<uint32_t>(sampleRate);
        if (gap == 1 || gap == 2) {
            // The ticks since the last delivered frame measure that frame, not this one.
            const uint64_t t = static_cast<uint64_t>(d) * 1000 / rate;
            // Ticks are first read at the sample rate; a step longer than the last frame means
            // they run at 90 kHz. At 48000 Hz a 1024-sample frame lasts 21.3 ms, but 1920 ticks
            // read as 40 ms, so the switch is made, and it stays.
            if (!m_clock90k && m_lastDuration > 0 && static_cast<double>(t) > m_lastDuration + 1.0) m_clock90k = true;
        }
        m_outputTimestamp += static_cast<uint32_t>(AddTicks(d, m_clock90k ? 90000 : rate));
    }
    r.timestamp = static_cast<int32_t>(m_outputTimestamp);
    if (m_encodeType == 16) {
        if (r.framebodylen & 1) return false;  // the next packet completes the sample
        uint8_t* s = r.framebody;
        for (int k = 0; k + 1 < r.framebodylen; k += 2) {
            const uint8_t t = s[k];
            s[k] = s[k + 1];
            s[k + 1] = t;
        }
    }
    m_lastDuration = GetAudioFrameDuration(&r);
    // Moves the buffer to m_delivered before the callback, so the record's pointers stay readable
    // after it returns.
    RetireFrame();
    if (m_sink) m_sink->OnFrame(&r, nullptr);
    ++m_deliveredCount;
    m_lastRtpTimestamp = m_timestamp;
    m_lastDeliveredCounter = m_completed;
    return true;
}

} // namespace FrameSift
} // namespace Tarvo
