// Program-stream converter (output types 1, 4, 5, 21, 22, 23; 16 has no packager).
#pragma once

#include "audio/AudioToAAC.h"
#include "audio/AudioToG711A.h"
#include "conv/DebugDump.h"
#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

// Adds the sound conversion and the choice of sinks to CPackagedConv, which owns the packager
// handle and the file. One object serves one output type, fixed at construction.
class CPSStreamConv : public CPackagedConv {
public:
    explicit CPSStreamConv(int type);

    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;
    int Drain() override;
    int SetParam(const char* name, int64_t value) override;
    void SetDumpFolder(const char* folder) override { m_dump.SetFolder(folder ? folder : ""); }

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;
    int AudioConv(const FS_FRAME_INFO& in);
    int SendAac(const FS_FRAME_INFO& in, const uint8_t* adts, int n);
    int SendG711(const FS_FRAME_INFO& in, FW_FRAME_INFO& record);

    CAudioToAAC m_aac;
    CAudioToG711A m_g711;
    // True once m_g711 has been given its format; it is not set up again after that.
    bool m_g711Open = false;
    CDebugDump m_dump;
    uint32_t m_targetBitrate = 0;
    int64_t m_lastVideoSeq = 0;
    int64_t m_lastAudioSeq = 0;
    // Supplies the frame numbers of re-encoded AAC frames.
    int64_t m_aacFrames = 0;
    // Last record sent to the AAC encoder, kept so that Drain can describe the remaining frames.
    FS_FRAME_INFO m_lastAudio{};
};

}  // namespace FrameMorph
}  // namespace Tarvo
