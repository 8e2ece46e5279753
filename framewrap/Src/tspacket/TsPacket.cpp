// Adapts the transport stream variants to the common muxer interface. The type given at
// construction selects one inner packetizer, which does the packing and answers the capability
// queries. Each input frame passes Check, then Pack, which has the packetizer write into either
// the internal buffer or the caller's packet, hands the result to a callback and advances the
// running output offset.
#define FW_SOURCE_NAME "Src/tspacket/TsPacket"
#include "tspacket/TsPacket.h"

#include <new>

#include "tool/FWSupport.h"
#include "tspacket/cdjfts/ZavoTSPacket.h"
#include "tspacket/klts/KlTSPackage.h"
#include "tspacket/ts/StdTSPackage.h"
#include "tspacket/tzdzts/RiriTSPackage.h"

namespace Tarvo {
namespace FrameWrap {

// The constructor cannot return an error: an unknown type or a failed allocation leaves a null
// pointer, which later calls test for.
CTsPacket::CTsPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    switch (t) {
    case FW_PACKAGE_TS:
        m_package.reset(new (std::nothrow) CStdTSPackage);
        if (!m_package) FW_LOG(2, "Create StdTS package failed.\n");
        break;
    case FW_PACKAGE_RIRI_TS:
        m_package.reset(new (std::nothrow) CRiriTSPackage);
        if (!m_package) FW_LOG(2, "Create RiriTS package failed.\n");
        break;
    case FW_PACKAGE_ZAVO_TS:
        m_package.reset(new (std::nothrow) CZavoTSPacket);
        if (!m_package) FW_LOG(2, "Create CZavoTS package failed.\n");
        break;
    case FW_PACKAGE_KLTS:
        m_package.reset(new (std::nothrow) CKlTSPackage);
        if (!m_package) FW_LOG(2, "Create KLTS package failed.\n");
        break;
    default:
        break;
    }
    m_out = static_cast<uint8_t*>(alloc(kOutputSize));
}

// The buffer goes back through the caller's free function with the size it was allocated with.
// This works here because the base class, which holds that function pointer, is destroyed
// afterwards.
CTsPacket::~CTsPacket() {
    m_package.reset();
    if (m_out) free(m_out, kOutputSize);
}

int32_t CTsPacket::WriteHeader(const FW_HEADER_INFO* info, int32_t) {
    if (!m_package) return FW_ERR_HANDLE;
    m_package->SetHeaderInfo(info);
    return FW_OK;
}

// Without a packetizer this answers true, yet InputData still rejects the frame, because Check
// runs first and returns FW_ERR_HANDLE.
bool CTsPacket::IsFrameSupported(const FW_FRAME_INFO* frame) {
    return m_package ? m_package->IsFrameSupported(frame) : true;
}

int32_t CTsPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return m_package ? m_package->GetPacketCapacityC(t, list, count) : FW_ERR_HANDLE;
}

int32_t CTsPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return m_package ? m_package->GetPacketCapacityCPP(t, list, count) : FW_ERR_HANDLE;
}

int32_t CTsPacket::Check(const FW_FRAME_INFO* frame) const {
    if (!m_package) {
        FW_LOG(2, "Pointer %s is NULL.\n", "m_pTSPackage");
        return FW_ERR_HANDLE;
    }
    if (!frame) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrame");
        return FW_ERR_ARGUMENT;
    }
    if (!frame->frame_pointer) {
        FW_LOG(2, "Pointer %s is NULL.\n", "pFrame->frame_pointer");
        return FW_ERR_ARGUMENT;
    }
    if (frame->frame_size == 0) {
        FW_LOG(2, "Size %s is zero.\n", "pFrame->frame_size");
        return FW_ERR_ARGUMENT;
    }
    // A null buffer means the allocation in the constructor failed, and this is where that
    // surfaces.
    if (!m_out) {
        FW_LOG(2, "Pointer %s is NULL.\n", "m_pOutBuffer");
        return FW_ERR_ARGUMENT;
    }
    return FW_OK;
}

// Relies on Check having passed, as neither the packetizer nor the frame is tested for null again.
// A packetizer result of zero or less is returned as not supported, with no callback made and the
// offset unchanged.
int32_t CTsPacket::Pack(FW_FRAME_INFO* frame, uint8_t* dest, int32_t destLen) {
    if (!m_package->IsFrameSupported(frame)) return FW_ERR_NOT_SUPPORTED;
    FW_PACKET_FRAME_INFO record{};
    record.valid = 1;
    record.frame_type = frame->frame_type;
    record.frame_sub_type = frame->frame_sub_type;
    int32_t n = m_package->Packet_One_Frame(dest, destLen, frame, &record);
    if (n <= 0) return FW_ERR_NOT_SUPPORTED;
    FW_PACKET_INFO info{};
    info.size = 28;
    info.data = dest;
    info.length = static_cast<uint32_t>(n);
    info.seek_origin = 0;
    info.offset = static_cast<uint32_t>(m_offset);
    info.offset64 = m_offset;
    // The packet callback takes precedence, so a frame is never announced through both. With
    // neither set, the bytes simply remain in dest.
    if (packet_callback) packet_callback(&info, &record, user);
    else if (data_callback) data_callback(&info, user);
    // Runs after the callback because info carries the start of this frame's output. If the
    // lengths stay unaltered, outputs of 1880 and 940 bytes are announced at 0 and 1880, leaving
    // the offset at 2820.
    m_offset += info.length;
    return FW_OK;
}

int32_t CTsPacket::InputData(FW_FRAME_INFO* frame, void*) {
    int32_t rc = Check(frame);
    if (rc != FW_OK) return rc;
    return Pack(frame, m_out, kOutputSize);
}

int32_t CTsPacket::InputData(FW_FRAME_INFO* frame, CPacket& out) {
    int32_t rc = Check(frame);
    if (rc != FW_OK) return rc;
    // The packet's storage and its current length are the room; the length stays as it is.
    if (!out.valid() || out.size() == 0) {
        FW_LOG(2, "Size %s is zero.\n", "out.size()");
        return FW_ERR_ARGUMENT;
    }
    uint32_t room = out.size();
    // Pack takes a signed length, so the room is capped at the largest int32_t; 0x80000000 would
    // otherwise turn negative.
    return Pack(frame, out.getBuffer(), room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(room));
}

}  // namespace FrameWrap
}  // namespace Tarvo
