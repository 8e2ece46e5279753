// The standard program stream variant's tables.
#include "pspacket/ps/PSPackaging.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Codecs are matched by membership here, apart from what is reported: FW_ENCODE_H264_2 and
// FW_ENCODE_SVAC are accepted but are not in kVideoC, so a new codec needs an entry in each table
// that concerns it.
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_H265, FW_ENCODE_MPEG4, FW_ENCODE_MPEG2,
                               FW_ENCODE_SVAC};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_MP3};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {
    {FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}, {FW_ENCODE_MPEG2, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}, {FW_ENCODE_MP3, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}, {6, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {40, {}}};
// The codes are those of the MPEG systems standard, with 0x80 from its private range; the three
// H.264 entries share 0x1B.
constexpr PsStreamType kVideoTypes[] = {{FW_ENCODE_MPEG4, 0x10}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H264, 0x1B},
                                        {FW_ENCODE_H264_8, 0x1B}, {FW_ENCODE_MPEG2, 0x02}, {FW_ENCODE_SVAC, 0x80},
                                        {FW_ENCODE_H265, 0x24}};
constexpr PsStreamType kAudioTypes[] = {{FW_ENCODE_AAC, 0x0F}, {FW_ENCODE_MPEG_AUDIO, 0x04}, {FW_ENCODE_MP3, 0x03}};
}  // namespace

// The four capacity spans have the same type, so swapping them would still compile. The audio rate
// of 0 leaves the sample rate unrestricted.
extern const PsVariant kStdsPs{kVideo,     kAudio,      0,           kVideoC, kAudioC, kVideoCPP, kAudioCPP,
                               kVideoTypes, kAudioTypes, "Src/pspacket/ps/StdsPsPacket"};

}  // namespace FrameWrap
}  // namespace Tarvo
