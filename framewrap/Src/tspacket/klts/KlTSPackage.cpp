// Decides which codecs CKlTSPackage accepts and which ones it reports as its capabilities, with
// G.711 among the audio codecs.
#define FW_SOURCE_NAME "Src/tspacket/klts/KlTSPackage"
#include "tspacket/klts/KlTSPackage.h"

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_H264_8, FW_ENCODE_MPEG4, FW_ENCODE_H265,
                               FW_ENCODE_MPEG2};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_G711_ALAW, FW_ENCODE_G711_ULAW};
// Shorter than kVideo because the further H.264 codes are accepted but not reported. The counts of
// 4 in the PickCapacity calls must follow any change here.
constexpr FW_CAPACITY_ENTRY kVideoC[] = {
    {FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MPEG2, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {
    {FW_ENCODE_G711_ALAW, {}}, {FW_ENCODE_G711_ULAW, {}}, {FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}};
// The same codecs in the component interface's numbering.
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {6, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {31, {}}, {33, {}}, {38, {}}};
}  // namespace

// Frame type and codec have to match: an audio codec on a video frame is refused, as are a null
// frame and other frame types.
bool CKlTSPackage::IsFrameSupported(const FW_FRAME_INFO* f) {
    return f && ((f->frame_type == FW_FRAME_VIDEO && InList(f->encode_type, kVideo)) ||
                 (f->frame_type == FW_FRAME_AUDIO && InList(f->encode_type, kAudio)));
}

int32_t CKlTSPackage::GetPacketCapacityC(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoC, 4, kAudioC, 4, list, count, FW_SOURCE_NAME);
}

int32_t CKlTSPackage::GetPacketCapacityCPP(CapacityType t, const void** list, int32_t* count) {
    return CPackage::PickCapacity(t, kVideoCPP, 4, kAudioCPP, 4, list, count, FW_SOURCE_NAME);
}

}  // namespace FrameWrap
}  // namespace Tarvo
