// Writes audio frames into a RIFF WAVE file: a 44-byte canonical header followed by the
// audio bytes as they arrive; the header is rewritten at position 0 with the real
// values at the first frame and with the final sizes at the end.
#pragma once

#include <cstdint>

#include "tool/FWBuffer.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CWavPacket : public CPackage {
public:
    static constexpr uint32_t kHeaderSize = 44;

    CWavPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CWavPacket() override;

    int32_t Prepare() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t a, int32_t b) override;
    int32_t GetBackup(FW_BACKUP_INFO*) override { return 0; }
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

private:
    int32_t WriteAudio(const FW_FRAME_INFO* frame);
    // Serialises the header with the current values and delivers it at position 0.
    void PutHeader();

    CFWBuffer m_buffer;
    uint8_t* m_header = nullptr;  // null until WriteHeader ran
    uint64_t m_written = 0;       // bytes of the file, header included
    bool m_dataStarted = false;
    uint32_t m_encodeType = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_channels = 1;
    uint16_t m_formatTag = 0;
    uint32_t m_mpegByteRate = 0;  // MPEG audio: bytes per second of its first frame
    // A piece of output the callback did not take in full: the file is broken from there.
};

}  // namespace FrameWrap
}  // namespace Tarvo
