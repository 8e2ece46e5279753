// Turns video, audio and private-data frames into an MP4 or MOV file. Media bytes leave
// as they arrive, each with its absolute file offset; the index is kept as a box tree
// and written at the end, into the space reserved after `ftyp` or at the end of the file.
#pragma once

#include <cstdint>
#include <memory>

#include "mp4packet/Box/Mp4Box.h"
#include "tool/FWBuffer.h"
#include "tool/FWMutex.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CMp4Packet : public CPackage {
public:
    CMp4Packet(int32_t type, const FW_CREATE_PARAM* param);
    ~CMp4Packet() override;

    int32_t Prepare() override;
    int32_t Release() override;
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) override;
    int32_t InputData(FW_FRAME_INFO*, CPacket&) override { return 0; }
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t, int32_t) override;
    // Snapshot of the index: its length, or FW_ERR_ARGUMENT when its position does not fit
    // the record's 32 bits (GetBackupWide gives the full position).
    int32_t GetBackup(FW_BACKUP_INFO* out) override;
    int32_t GetBackupWide(FW_BACKUP_INFO* out, uint64_t* position);
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

    int Variant() const { return m_variant; }
    // Test access to the index.
    CBox_moov* Moov() { return m_moov.get(); }

private:
    int32_t InputVideo(FW_FRAME_INFO* f);
    int32_t InputAudio(FW_FRAME_INFO* f);
    int32_t InputPrivate(FW_FRAME_INFO* f);
    bool DeliverAll(const uint8_t* data, uint32_t length, uint64_t offset);
    bool DeliverZeros(uint64_t count, uint64_t offset);
    // Appends the whole box to m_buffer; false when it could not be assembled.
    bool WriteBox(CBox* box);
    bool NoSeek() const { return type == FW_PACKAGE_MP4_NOSEEK; }
    int32_t AppendSample(const uint8_t* data, uint32_t length, uint32_t prefix);

    // Largest reserve: the index goes into it through a 32-bit box size.
    static constexpr int64_t kMaxReserve = 0x7FFFFFFF - 8;
    // Largest sample: lengths travel as signed 32-bit values.
    static constexpr uint64_t kMaxSampleBytes = 0x7FFFFFFF;

    int m_variant;
    CFWMutex m_mutex;
    CFWBuffer m_buffer;
    // Backups have a buffer of their own, so that frames fed from another thread do not
    // overwrite a snapshot that was just handed out.
    CFWBuffer m_backup;
    uint64_t m_position = 0;
    uint64_t m_freePos = 0;
    uint64_t m_mdatPos = 0;
    uint64_t m_moovPos = 0;
    int m_videoStarted = 0;
    bool m_audioOnly = false;  // the header declared audio and no video
    int m_videoCodec = 0;
    int m_audioAllocated = 0;
    int m_extStarted = 0;
    std::unique_ptr<CBox_ftyp> m_ftyp;
    std::unique_ptr<CBox_free> m_free;
    std::unique_ptr<CBox_moov> m_moov;
    std::unique_ptr<CBox_mdat> m_mdat;
};

}  // namespace FrameWrap
}  // namespace Tarvo
