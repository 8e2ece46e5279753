// MPEG-2 program stream muxer: each frame becomes exactly one pack, handed out in one
// piece. No header, no trailer.
#pragma once

#include <cstdint>
#include <memory>

#include "pspacket/ps/PSPackaging.h"
#include "tool/FWBuffer.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CPsPacket : public CPackage {
public:
    // Largest frame taken: its pack must stay addressable by 32-bit lengths.
    static constexpr uint32_t kMaxFrameSize = 0x7FF00000;

    CPsPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CPsPacket() override;

    int32_t Prepare() override { return FW_OK; }
    int32_t Release() override { return FW_OK; }
    int32_t WriteHeader(const FW_HEADER_INFO*, int32_t) override { return FW_OK; }
    int32_t InputData(FW_FRAME_INFO* frame, CPacket& out) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t, int32_t) override { return FW_OK; }
    int32_t GetBackup(FW_BACKUP_INFO*) override { return FW_OK; }
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

private:
    std::unique_ptr<CPSPackaging> m_package;
    uint64_t m_offset = 0;
    CFWBuffer m_buffer;
};

}  // namespace FrameWrap
}  // namespace Tarvo
