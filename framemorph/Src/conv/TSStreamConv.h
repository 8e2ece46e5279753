// Transport-stream converter (output types 0, 24, 26; 15 has no packager).
#pragma once

#include "audio/AudioToAAC.h"
#include "audio/AudioToG711A.h"
#include "conv/PackagedConv.h"
#include "conv/DebugDump.h"

namespace Tarvo {
namespace FrameMorph {

// Adds to CPackagedConv the state that a transport-stream conversion carries from call to call:
// two audio converters, a debug dump, and bookkeeping for audio frames and a timestamp base.
// Frames arrive through StreamConv, and packets come back through OnPacket.
class CTSStreamConv : public CPackagedConv {
public:
    explicit CTSStreamConv(int type);

    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;
    int Finish() override;
    int Drain() override;
    // Answers -1 without asking the packager while there is no handle; otherwise the packager's
    // own result is passed on unchanged.
    int GetBackup(FW_BACKUP_INFO* out) override { return m_handle ? FW_GetBackup(m_handle, out) : -1; }
    int SetParam(const char* name, int64_t value) override;
    int GetParam(const char* name, int64_t* value) override;
    // A null folder becomes an empty string, so m_dump gets a valid string either way.
    void SetDumpFolder(const char* folder) override { m_dump.SetFolder(folder ? folder : ""); }

private:
    void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) override;
    int AudioConv(const FS_FRAME_INFO& in);
    int SendAac(const FS_FRAME_INFO& in, const uint8_t* adts, int n);

    CAudioToAAC m_aac;
    CAudioToG711A m_g711;
    bool m_g711Open = false;
    CDebugDump m_dump;
    int64_t m_lastAudioSeq = 0;
    uint32_t m_pendingBase = 0;
    bool m_basePending = false;
    int32_t m_firstAudioTs = 0;
    bool m_firstAudioTaken = false;
    bool m_firstAudioUsed = false;
    FS_FRAME_INFO m_lastAudio{};
};

}  // namespace FrameMorph
}  // namespace Tarvo
