// MPEG-2 transport stream muxer: each frame becomes one run of 188-byte packets handed
// out in one piece. No header, no trailer: the stream can be cut or joined at any frame.
#pragma once

#include <cstdint>
#include <memory>

#include "tool/Package.h"
#include "tspacket/ts/TSPackageBase.h"

namespace Tarvo {
namespace FrameWrap {

class CTsPacket : public CPackage {
public:
    static constexpr int32_t kOutputSize = 3 * 1024 * 1024;

    CTsPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CTsPacket() override;

    int32_t Prepare() override { return FW_OK; }
    int32_t Release() override { return FW_OK; }
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) override;
    int32_t InputData(FW_FRAME_INFO* frame, CPacket& out) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t, int32_t) override { return FW_OK; }
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

private:
    int32_t Check(const FW_FRAME_INFO* frame) const;
    int32_t Pack(FW_FRAME_INFO* frame, uint8_t* dest, int32_t destLen);

    std::unique_ptr<CTSPackageBase> m_package;
    uint8_t* m_out = nullptr;
    uint64_t m_offset = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
