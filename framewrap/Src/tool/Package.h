// The muxer base: every container writer derives from CPackage, and the flat API and
// the components drive all of them through its virtual operations alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framewrap/CapacityType.h"
#include "framewrap/FrameWrapAPI.h"
#include "tool/FWPacket.h"

namespace Tarvo {
namespace FrameWrap {

class CPackage {
public:
    CPackage(int32_t type, const FW_CREATE_PARAM* param);
    virtual ~CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    virtual int32_t SetDataCallback(FW_DATA_CALLBACK fn, void* user);
    virtual int32_t SetPacketCallback(FW_PACKET_CALLBACK fn, void* user);
    virtual int32_t Prepare() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) = 0;
    virtual int32_t InputData(FW_FRAME_INFO* frame, CPacket& out);
    virtual int32_t InputData(FW_FRAME_INFO* frame, void* context) = 0;
    virtual int32_t WriteTailer(int32_t a, int32_t b) = 0;
    virtual int32_t SetExtensionData(const void* data, int32_t length);
    virtual int32_t GetExtensionData(const void** data, int32_t* length);
    virtual int32_t GetBackup(FW_BACKUP_INFO* out);
    virtual int32_t SetEncryptType(int32_t type, const char* key, int32_t key_length);
    virtual bool IsFrameSupported(const FW_FRAME_INFO* frame) = 0;
    virtual int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) = 0;
    virtual int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) = 0;

    int32_t type;
    void* user = nullptr;
    FW_ALLOC_FUNC alloc;
    FW_FREE_FUNC free;
    FW_DATA_CALLBACK data_callback = nullptr;
    FW_PACKET_CALLBACK packet_callback = nullptr;

    // True the first time frames of this type and codec are refused as not carried: the
    // flat API logs it once, so that a dropped track never goes unnoticed.
    bool FirstRefusal(uint32_t frameType, uint32_t encodeType);

    // Shared body of the capacity queries (also of the packetizers behind some muxers):
    // a list of encode types, 0 or 3.
    static int32_t PickCapacity(CapacityType type, const FW_CAPACITY_ENTRY* video, int32_t nVideo,
                                const FW_CAPACITY_ENTRY* audio, int32_t nAudio, const void** list,
                                int32_t* count, const char* source);

protected:
    // Hands LENGTH bytes at OFFSET of the output to the data callback and returns how many
    // it took (all of them without a callback). The first short write is logged and kept in
    // m_writeFailed, which the muxers report from their next call.
    uint64_t Deliver(const uint8_t* data, uint32_t length, uint64_t offset);
    bool m_writeFailed = false;

private:
    std::atomic<uint64_t> m_refused[3 * 256 / 64] = {};  // (frame type 1-3, encode type < 256)
};

// Whether an encode type is in a codec list.
template <size_t N>
bool InList(uint32_t value, const uint32_t (&list)[N]) {
    for (uint32_t v : list)
        if (v == value) return true;
    return false;
}

// Implemented by muxers whose flat-API parameters FW_SetParam / FW_GetParam reach
// (the RTP packetizer).
class IRtpParamAccess {
public:
    virtual ~IRtpParamAccess() = default;
    virtual void ApplyRtpParam(const FW_RTP_PARAM& in) = 0;
    virtual void ReadRtpParam(FW_RTP_PARAM& out) = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
