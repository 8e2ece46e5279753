// Audio of an RTP session: one frame per packet; AAC (one access unit per packet) gets
// an ADTS header, MPEG audio loses its 4-byte header, L16 PCM is turned to host order.
#pragma once

#include "StreamAnalzyer/RTPStream/RTPMediaContainer.h"

namespace Tarvo {
namespace FrameSift {

class CRTPAudioContainer : public CRTPMediaContainer {
public:
    explicit CRTPAudioContainer(int encodeType) : CRTPMediaContainer(true), m_encodeType(encodeType) {}
    void InputPacket(const uint8_t* packet, int length, int kind) override;
    bool CompleteAudioFrame(int sampleRate, int channels) override;
    bool CompleteVideoFrame() override { return true; }
    void SetChannels(int channels) override { m_channels = channels; }
    int GetChannels() override { return m_channels; }
    void SetSampleRate(int rate) { m_sampleRate = rate; }
    // ADTS sampling-frequency index of a rate (ISO/IEC 14496-3 table); 11 (8000 Hz) when not listed.
    static int AdtsIndexOfRate(int rate);

private:
    int m_encodeType;
    int m_channels = 0;
    int m_sampleRate = 0;
    bool m_clock90k = false;
    double m_lastDuration = 0.0;  // of the last delivered frame, in milliseconds
};

} // namespace FrameSift
} // namespace Tarvo
