// RTP packets (RFC 3550), one per input block, of one video and one audio stream, turned
// into whole frames by a container per medium.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/RTPStream/RTPAudioContainer.h"
#include "StreamAnalzyer/RTPStream/RTPVideoContainer.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CRTPStream : public CStreamParseBase, public IFrameCallBack {
public:
    CRTPStream() = default;
    ~CRTPStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 20; }
    bool GetParam(const char* name, int64_t* value) override;
    bool SetParam(const char* name, int64_t value) override;
    bool IsFrameHead(uint32_t) override { return true; }
    bool IsNextFrameHead(uint32_t) override { return true; }
    bool BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return true; }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    int OnFrame(FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return 0; }

private:
    CRTPAudioContainer* m_audio = nullptr;
    CRTPVideoContainer* m_video = nullptr;
    int64_t m_videoPayloadType = 0;
    int64_t m_videoEncodeType = 0;
    int64_t m_audioPayloadType = 0;
    int64_t m_audioEncodeType = 0;
    int64_t m_audioSampleRate = 0;
    int64_t m_audioChannels = 0;
};

} // namespace FrameSift
} // namespace Tarvo
