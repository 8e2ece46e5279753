#define FW_SOURCE_NAME "Src/pspacket/cdjfps/RiriPsPacket"
#include "pspacket/cdjfps/RiriPsPacket.h"

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_MPEG4, FW_ENCODE_H265};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_G711_ALAW, FW_ENCODE_G711_ULAW};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {
    {FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}, {FW_ENCODE_G711_ALAW, {}}, {FW_ENCODE_G711_ULAW, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {28, {}}, {31, {}}};
}  // namespace

bool CRiriPsPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && InList(f->encode_type, kVideo)) ||
                 (f->frame_type == FW_FRAME_AUDIO && InList(f->encode_type, kAudio)));
}

int32_t CRiriPsPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoC, 3, kAudioC, 4, list, count, FW_SOURCE_NAME);
}

int32_t CRiriPsPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoCPP, 3, kAudioCPP, 4, list, count, FW_SOURCE_NAME);
}

uint8_t CRiriPsPacket::VideoStreamType(uint32_t e) const {
    switch (e) {
    case FW_ENCODE_MPEG4: return 0x10;
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264:
    case FW_ENCODE_H264_8: return 0x1B;
    case FW_ENCODE_SVAC: return 0x80;
    case FW_ENCODE_H265: return 0x24;
    default: return 0;
    }
}

uint8_t CRiriPsPacket::AudioStreamType(const FW_FRAME_INFO* f) const {
    switch (f->encode_type) {
    case FW_ENCODE_G711_ALAW: return 0x90;
    case FW_ENCODE_G711_ULAW: return 0x91;
    case FW_ENCODE_AAC: return 0x0F;
    case FW_ENCODE_MPEG_AUDIO: return 0x04;
    default: return 0;
    }
}

}  // namespace FrameWrap
}  // namespace Tarvo
