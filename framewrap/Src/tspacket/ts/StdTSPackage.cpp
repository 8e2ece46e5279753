// Holds the codec choice of the standard packetizer: a test for incoming frames and the lists
// reported to callers, while the packing itself is inherited from CTSPackageBase.
#define FW_SOURCE_NAME "Src/tspacket/ts/StdTSPackage"
#include "tspacket/ts/StdTSPackage.h"

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_H264_8, FW_ENCODE_MPEG4, FW_ENCODE_H265,
                               FW_ENCODE_MPEG2};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_MP3};
// Reported lists, kept apart from the accepted ones above; the component numbering below follows
// the same codec order. Each array's length is repeated as a literal 3 in the PickCapacity calls.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MPEG4, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}, {FW_ENCODE_MP3, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {5, {}}, {1, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {40, {}}};
}  // namespace

// A null frame is refused, and the codec is looked up only in the list for the frame's own type.
bool CStdTSPackage::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && InList(f->encode_type, kVideo)) ||
                 (f->frame_type == FW_FRAME_AUDIO && InList(f->encode_type, kAudio)));
}

int32_t CStdTSPackage::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoC, 3, kAudioC, 3, list, count, FW_SOURCE_NAME);
}

int32_t CStdTSPackage::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoCPP, 3, kAudioCPP, 3, list, count, FW_SOURCE_NAME);
}

}  // namespace FrameWrap
}  // namespace Tarvo
