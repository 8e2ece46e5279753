// Video of an RTP session: H.264 (single NAL units and FU-A), MPEG-2 video and H.265
// (single NAL units and fragmentation units) turned back into start-code form.
#pragma once

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/RTPStream/RTPMediaContainer.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRTPVideoContainer : public CRTPMediaContainer {
public:
    explicit CRTPVideoContainer(int encodeType) : CRTPMediaContainer(false), m_encodeType(encodeType) {}
    ~CRTPVideoContainer() override { delete m_parser; }
    void InputPacket(const uint8_t* packet, int length, int kind) override;
    bool CompleteAudioFrame(int, int) override { return true; }
    bool CompleteVideoFrame() override;

private:
    CESParser* m_parser = nullptr;
    bool m_sliceSeen = false;
    int m_encodeType;
    CFrameRateStat m_rate;
};

} // namespace FrameSift
} // namespace Tarvo
