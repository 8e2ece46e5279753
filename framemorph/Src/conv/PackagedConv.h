// Shared part of the converters that own one packager handle from construction: the
// handle, the output file, the callbacks, the write status and the audio channel lock.
#pragma once

#include <string>

#include "conv/IStreamConv.h"
#include "engine/FMFile.h"

namespace Tarvo {
namespace FrameMorph {

class CPackagedConv : public IStreamConv {
public:
    ~CPackagedConv() override;

    int GetType() override { return m_type; }
    int SetOutputCallback(FM_PROC_CALLBACK fn, void* user) override;
    int Finish() override;
    void SetWriteBuffer(uint32_t bytes) override { m_file.setWriteBuffer(bytes); }
    int GetBackup(FW_BACKUP_INFO* out) override { return m_handle ? FW_GetBackup(m_handle, out) : 1; }
    FW_HANDLE PackagerHandle() override { return m_handle; }
    bool WriteFailed() const override { return m_status == 7 || m_writeFailed; }

protected:
    // `allocators`, `described`: which parts of the creation record are given.
    CPackagedConv(int type, int packagerType, bool allocators, bool described);

    // Opens `path` for writing (closing any open file); false on failure.
    bool OpenPath(const char* path);
    // Skips audio of another channel than the first one seen.
    bool ChannelLocked(const FS_FRAME_INFO& in);
    int Input(FW_FRAME_INFO& record);
    // Audio input for containers that store one audio frame per chunk or tag: an AAC payload
    // of several ADTS frames (a whole PES of a transport stream) goes in frame by frame; any
    // other payload as it is. The last result is returned.
    int InputAudioFrames(FW_FRAME_INFO& record);
    // Writes the packager's header; a sound-only one when `audioOnly`.
    void StartOutput(bool audioOnly) override;
    // Converters that hold sound call this from Open in place of FW_CreateHeader.
    void OpenOutput();
    // Each converter's own order of outputs for one packet.
    virtual void OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) = 0;

    bool CallDescribed(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary);
    bool CallPlain(FW_PACKET_INFO* info);
    bool CallRaw(FW_PACKET_INFO* info);
    // Seeks and writes; false when the file is not open. A failed seek or short write sets
    // status 7 when `strict`, otherwise only marks the output incomplete.
    bool WriteFile(FW_PACKET_INFO* info, bool strict);

    const int m_type;
    FW_HANDLE m_handle = nullptr;
    CFMFile m_file;
    ConvCallbacks m_cbs;
    FM_PROC_CALLBACK m_rawFn = nullptr;
    void* m_rawUser = nullptr;
    int m_status = 0;
    bool m_writeFailed = false;
    bool m_channelSet = false;
    uint8_t m_channel = 0;
    bool m_holdAudio = false;  // the packager drops sound that comes before the first picture

private:
    static void DataThunk(FW_PACKET_INFO* info, void* user);
    static void PacketThunk(FW_PACKET_INFO* info, void* context, void* user);
};

}  // namespace FrameMorph
}  // namespace Tarvo
