// Writes H.264 video with PCM or AAC audio as FLV: a file (its header and metadata are
// rewritten at the end) or a stream (written once, front to back).
#pragma once

#include <cstdint>

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CFlvPacket : public CPackage {
public:
    static constexpr uint32_t kBufferSize = 0x200000;
    static constexpr uint32_t kScriptTagSize = 11 + 268 + 4;
    static constexpr uint32_t kParamSetMax = 256;

    CFlvPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CFlvPacket() override;

    int32_t Prepare() override { return 0; }
    int32_t Release() override { return 0; }
    // A header that declares audio and no video makes a sound-only file: its audio is
    // written without waiting for a picture.
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t) override {
        m_audioOnly = info && info->has_audio && !info->has_video;
        return 0;
    }
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t a, int32_t b) override;
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

private:
    int32_t WriteVideo(const FW_FRAME_INFO* frame);
    int32_t WriteAudio(const FW_FRAME_INFO* frame);
    // FLV header and script tag with the current values; bytes written.
    uint32_t PutFileHeader(uint8_t* d) const;
    static uint32_t PutTagHeader(uint8_t* d, uint8_t type, uint32_t dataSize, uint32_t timestamp);
    uint32_t VideoTimestamp() const;
    double AudioEnd(const FW_FRAME_INFO* frame) const;
    uint32_t CompositionTime(const FW_FRAME_INFO* frame);

    uint8_t* m_buffer = nullptr;
    uint64_t m_position = 0;
    uint8_t m_flags = 1;
    bool m_videoStarted = false;
    bool m_audioOnly = false;
    bool m_fileStarted = false;  // header and script tag written
    bool m_audioPresent = false;

    // AVCDecoderConfigurationRecord
    uint8_t m_profile = 0, m_compatibility = 0, m_level = 0;
    uint8_t m_sps[kParamSetMax];
    uint8_t m_pps[kParamSetMax];
    uint32_t m_spsLength = 0, m_ppsLength = 0;
    uint8_t m_spsCount = 0, m_ppsCount = 0;

    // metadata
    double m_duration = 0, m_width = 0, m_height = 0, m_framerate = 0, m_videocodecid = 0;
    double m_audiosamplerate = 0, m_audiosamplesize = 0, m_audiocodecid = 0, m_filesize = 0;
    bool m_stereo = false;

    uint64_t m_videoFrames = 0;
    uint32_t m_frameRate = 0;
    // The first video frame's composition offset: audio is shifted by it, so that both
    // tracks keep the source's alignment.
    uint32_t m_videoDelay = 0;
    uint32_t m_audioTimestamp = 0;
    uint32_t m_aacStep = 0;        // whole milliseconds of the previous AAC or MP3 frame
    double m_aacRemainder = 0;
    uint64_t m_audioFrames = 0;
    uint8_t m_audioChannelIndex = 0;
    uint64_t m_pcmBytes = 0;
    bool m_aacStarted = false;
    // A piece of output the callback did not take in full: the file is broken from there.
};

}  // namespace FrameWrap
}  // namespace Tarvo
