#define FW_SOURCE_NAME "Src/pspacket/zivu/ZivuPsPacket"
#include "pspacket/zivu/ZivuPsPacket.h"

#include "tool/FWSupport.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_MPEG4, FW_ENCODE_H265, FW_ENCODE_SVAC};
constexpr uint32_t kAudio[] = {FW_ENCODE_G711_ALAW, FW_ENCODE_AUDIO_25, FW_ENCODE_AUDIO_8};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_G711_ALAW, {}}, {FW_ENCODE_AUDIO_25, {}}, {FW_ENCODE_AUDIO_8, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {32, {}}, {22, {}}};
}  // namespace

bool CZivuPsPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && InList(f->encode_type, kVideo)) ||
                 (f->frame_type == FW_FRAME_AUDIO && InList(f->encode_type, kAudio) && f->sample_rate == 8000));
}

int32_t CZivuPsPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoC, 3, kAudioC, 3, list, count, FW_SOURCE_NAME);
}

int32_t CZivuPsPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoCPP, 3, kAudioCPP, 3, list, count, FW_SOURCE_NAME);
}

uint8_t CZivuPsPacket::VideoStreamType(uint32_t e) const {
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

uint8_t CZivuPsPacket::AudioStreamType(const FW_FRAME_INFO* f) const {
    switch (f->encode_type) {
    case FW_ENCODE_AUDIO_8: return 0x99;
    case FW_ENCODE_G711_ALAW:
        if (f->sample_rate != 8000) {
            FW_LOG(2, "Sample Rate must be 8K in G711, actual value: %d.\n", static_cast<int>(f->sample_rate));
            return 0;
        }
        return 0x90;
    case FW_ENCODE_AUDIO_25: return 0x93;
    case FW_ENCODE_AUDIO_34: return 0x92;
    default: return 0;
    }
}

}  // namespace FrameWrap
}  // namespace Tarvo
