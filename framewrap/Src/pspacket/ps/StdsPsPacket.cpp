#define FW_SOURCE_NAME "Src/pspacket/ps/StdsPsPacket"
#include "pspacket/ps/StdsPsPacket.h"

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_H265, FW_ENCODE_MPEG4, FW_ENCODE_MPEG2,
                               FW_ENCODE_SVAC};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_MP3};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {
    {FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MPEG2, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}, {FW_ENCODE_MP3, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {6, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {40, {}}};
}  // namespace

bool CStdsPsPacket::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && InList(f->encode_type, kVideo)) ||
                 (f->frame_type == FW_FRAME_AUDIO && InList(f->encode_type, kAudio)));
}

int32_t CStdsPsPacket::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoC, 4, kAudioC, 3, list, count, FW_SOURCE_NAME);
}

int32_t CStdsPsPacket::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoCPP, 4, kAudioCPP, 3, list, count, FW_SOURCE_NAME);
}

uint8_t CStdsPsPacket::VideoStreamType(uint32_t e) const {
    switch (e) {
    case FW_ENCODE_MPEG4: return 0x10;
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264:
    case FW_ENCODE_H264_8: return 0x1B;
    case FW_ENCODE_MPEG2: return 0x02;
    case FW_ENCODE_SVAC: return 0x80;
    case FW_ENCODE_H265: return 0x24;
    default: return 0;
    }
}

uint8_t CStdsPsPacket::AudioStreamType(const FW_FRAME_INFO* f) const {
    switch (f->encode_type) {
    case FW_ENCODE_AAC: return 0x0F;
    case FW_ENCODE_MPEG_AUDIO: return 0x04;
    case FW_ENCODE_MP3: return 0x03;
    default: return 0;
    }
}

}  // namespace FrameWrap
}  // namespace Tarvo
