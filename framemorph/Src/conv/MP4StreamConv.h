// MP4 and MOV converter (output types 3, 10, 17, 18, 19): video of five codecs and AAC or
// MPEG-1/2 Layer II audio pass to the MP4 packager, PCM and G.711 audio is re-encoded to
// AAC, and a new file can be started whenever the video format changes.
#pragma once

#include <string>

#include "audio/AudioToAAC.h"
#include "conv/IStreamConv.h"
#include "conv/MpegAudioFrames.h"
#include "engine/FMFile.h"

namespace Tarvo {
namespace FrameMorph {

class CMP4StreamConv : public IStreamConv {
public:
    explicit CMP4StreamConv(int packagerType);
    ~CMP4StreamConv() override;

    int StreamConv(uint8_t* out, int* length, const FS_FRAME_INFO* frame) override;
    int GetType() override { return 3; }
    int Open(const char* path, const ConvCallbacks* callbacks, int mode, int value) override;
    int SetOutputCallback(FM_PROC_CALLBACK fn, void* user) override;
    int SetSplitMode(uint32_t mode, uint32_t flag);
    int Drain() override;
    int Finish() override;
    void SetWriteBuffer(uint32_t bytes) override { m_file.setWriteBuffer(bytes); }
    int GetBackup(FW_BACKUP_INFO* out) override;
    bool WriteFailed() const override { return m_writeFailed; }
    int FileCount() const { return m_fileCount; }
    int PackagerType() const { return m_packagerType; }

protected:
    void StartOutput(bool audioOnly) override;

private:
    static void OnPacket(FW_PACKET_INFO* info, void* user);
    void Packet(FW_PACKET_INFO* info);
    bool IsFormatChange(const FS_FRAME_INFO& in) const;
    int InputAudio(const FS_FRAME_INFO& in);
    // Hands the whole MPEG audio frames gathered so far to the packager (at the end of the
    // input also the last one).
    int InputMpegAudio(const FS_FRAME_INFO& in, bool end);
    int Input(FW_FRAME_INFO& record);
    int InputNow(FW_FRAME_INFO& record);

    const int m_packagerType;
    FW_HANDLE m_handle = nullptr;
    std::string m_baseName;
    std::string m_extension;
    bool m_baseSet = false;
    CFMFile m_file;
    FM_PROC_CALLBACK m_rawFn = nullptr;
    void* m_rawUser = nullptr;
    CAudioToAAC m_aac;
    FS_FRAME_INFO m_keyFrame{};
    bool m_haveKeyFrame = false;
    FS_FRAME_INFO m_lastAudio{};
    CMpegAudioFrames m_mpegAudio;
    uint32_t m_splitMode = 0;
    uint32_t m_splitFlag = 0;
    int m_fileCount = 0;
    int m_preHeaderLen = 0;
    int m_lastResult = 0;
    bool m_writeFailed = false;

};

}  // namespace FrameMorph
}  // namespace Tarvo
