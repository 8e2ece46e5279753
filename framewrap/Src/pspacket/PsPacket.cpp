// Picks one program stream packetizer at construction and passes the accepted frames through it
// into one reused buffer. InputData checks the frame, empties m_buffer, lets the packetizer append
// a pack and hands the bytes to a callback with their running offset. The support and capacity
// queries go to the same packetizer. An unknown type or a failed allocation leaves m_package null,
// which the methods test before they use it.
#define FW_SOURCE_NAME "Src/pspacket/PsPacket"
#include "pspacket/PsPacket.h"

#include <new>

#include "pspacket/gd/GDPsPacket.h"
#include "pspacket/klps/KlPsPacket.h"
#include "pspacket/ps/PSPackaging.h"
#include "tool/FWSupport.h"

namespace Tarvo {
namespace FrameWrap {

CPsPacket::CPsPacket(int32_t t, const FW_CREATE_PARAM* param) : CPackage(t, param) {
    switch (t) {
    case FW_PACKAGE_PS: m_package.reset(new (std::nothrow) CPSPackaging(kStdsPs)); break;
    case FW_PACKAGE_KLPS: m_package.reset(new (std::nothrow) CKlPsPacket); break;
    case FW_PACKAGE_ZIVU_PS: m_package.reset(new (std::nothrow) CPSPackaging(kZivuPs)); break;
    case FW_PACKAGE_GD_PS: m_package.reset(new (std::nothrow) CGDPsPacket); break;
    case FW_PACKAGE_RIRI_PS: m_package.reset(new (std::nothrow) CPSPackaging(kRiriPs)); break;
    default: break;
    }
    m_buffer.Init(4096);
}

CPsPacket::~CPsPacket() = default;

bool CPsPacket::IsFrameSupported(const FW_FRAME_INFO* frame) {
    return m_package && m_package->IsFrameSupported(frame);
}

int32_t CPsPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return m_package ? m_package->GetPacketCapacityC(t, list, count) : FW_ERR_HANDLE;
}

int32_t CPsPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return m_package ? m_package->GetPacketCapacityCPP(t, list, count) : FW_ERR_HANDLE;
}

int32_t CPsPacket::InputData(FW_FRAME_INFO* frame, CPacket&) { return InputData(frame, static_cast<void*>(nullptr)); }

int32_t CPsPacket::InputData(FW_FRAME_INFO* frame, void*) {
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
    if (!m_package) return FW_ERR_HANDLE;
    // The pack handed out last lies in this buffer, so its pointer is good at most until the next
    // frame. Bytes left behind by a failed frame are dropped here too.
    m_buffer.Reset();
    if (!m_package->IsFrameSupported(frame)) return FW_ERR_NOT_SUPPORTED;
    if (frame->frame_size > kMaxFrameSize) {
        FW_LOG(2, "Frame of %u bytes is too large for one pack.\n", frame->frame_size);
        return FW_ERR_NOT_SUPPORTED;
    }
    FW_PACKET_FRAME_INFO record{};
    record.valid = 1;
    record.frame_type = frame->frame_type;
    record.frame_sub_type = frame->frame_sub_type;
    int32_t n = m_package->Packet_One_Frame(frame, m_buffer, &record);
    // Zero means a picture dropped while waiting for the first key frame. It is reported like a
    // failure, and m_offset stays where it was.
    if (n <= 0) return FW_ERR_NOT_SUPPORTED;
    FW_PACKET_INFO info{};
    info.size = 28;
    info.data = m_buffer.data;
    info.length = m_buffer.size;
    info.seek_origin = 0;
    // Holds the low 32 bits, so it starts again at 0 after 4 GiB while offset64 goes on.
    info.offset = static_cast<uint32_t>(m_offset);
    info.offset64 = m_offset;
    // At most one callback gets the pack, packet_callback first. The offset advances even when
    // neither is set.
    if (packet_callback) packet_callback(&info, &record, user);
    else if (data_callback) data_callback(&info, user);
    m_offset += info.length;
    return FW_OK;
}

}  // namespace FrameWrap
}  // namespace Tarvo
