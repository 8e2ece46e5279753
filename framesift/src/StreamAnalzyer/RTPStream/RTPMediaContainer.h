// One medium of an RTP session: parses the RTP header of each packet, collects the
// depacketized payload into the current frame and hands complete frames to the sink.
#pragma once

#include <cstdint>
#include <memory>

#include "StreamAnalzyer/IStreamAnalzyer.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CRTPMediaContainer {
public:
    // A frame that grows past this without its marker is dropped.
    static constexpr int kMaxFrame = 16 * 1024 * 1024;

    explicit CRTPMediaContainer(bool completePerPacket) : m_completePerPacket(completePerPacket) {}
    virtual ~CRTPMediaContainer() = default;
    CRTPMediaContainer(const CRTPMediaContainer&) = delete;
    CRTPMediaContainer& operator=(const CRTPMediaContainer&) = delete;

    virtual void InputPacket(const uint8_t* packet, int length, int kind) = 0;
    virtual bool CompleteAudioFrame(int sampleRate, int channels) = 0;
    virtual bool CompleteVideoFrame() = 0;
    virtual void SetChannels(int) {}
    virtual int GetChannels() { return 0; }

    void SetSink(IFrameCallBack* sink) { m_sink = sink; }
    // Frees the buffers of frames delivered before the current call.
    void ReleaseDelivered() { m_delivered.reset(); }

    int32_t channelCount = 0;
    int32_t channelId = 0;
    int32_t deinterlace = 0;
    int32_t frameRate = 0;
    uint8_t discard = 0;

protected:
    // Parses the header; false rejects the packet (and drops the frame in progress).
    bool ParseHeader(const uint8_t* packet, int length);
    // The frame buffer for the next payload bytes (a new one after a completed frame).
    CFSBuffer* Buffer();
    void DropFrame() { m_frame.reset(); }
    // Hands the current buffer over: it stays readable until the analyzer's next call.
    void RetireFrame()
    {
        m_delivered = std::move(m_frame);
        m_newFrame = true;
    }

    bool m_completePerPacket;
    std::unique_ptr<CFSBuffer> m_frame;
    std::unique_ptr<CFSBuffer> m_delivered;
    bool m_newFrame = true;
    int m_extensionLength = 0;
    int m_padding = 0;
    int m_headerLength = 0;
    int m_payloadLength = 0;
    uint32_t m_firstWord = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_ssrc = 0;
    uint16_t m_sequence = 0;
    uint16_t m_previousSequence = 0;
    bool m_lost = false;
    IFrameCallBack* m_sink = nullptr;
    int32_t m_completed = 0;
    int32_t m_deliveredCount = 0;
    int32_t m_lastDeliveredCounter = 0;
    uint32_t m_lastRtpTimestamp = 0;
    uint32_t m_outputTimestamp = 0;
    // Milliseconds of RTP ticks carried as (milliseconds, remainder) so that truncation
    // does not add up from frame to frame.
    int64_t m_tickRemainder = 0;
    int64_t m_remainderRate = 0;
    int64_t AddTicks(int64_t ticks, int64_t perSecond)
    {
        if (perSecond <= 0) return 0;
        if (perSecond != m_remainderRate) {
            m_tickRemainder = 0;
            m_remainderRate = perSecond;
        }
        m_tickRemainder += ticks * 1000;
        int64_t q = m_tickRemainder / perSecond;
        if (m_tickRemainder < 0 && q * perSecond != m_tickRemainder) --q;
        m_tickRemainder -= q * perSecond;
        return q;
    }
};

} // namespace FrameSift
} // namespace Tarvo
