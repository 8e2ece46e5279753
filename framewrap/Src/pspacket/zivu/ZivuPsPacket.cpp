// The tables of the program stream variant with private audio stream types; its audio
// frames are taken at 8000 Hz only.
#include "pspacket/ps/PSPackaging.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Unlike the standard variant, this one has no FW_ENCODE_MPEG2, neither here nor in the capacity
// and stream type tables below.
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_MPEG4, FW_ENCODE_H265, FW_ENCODE_SVAC};
constexpr uint32_t kAudio[] = {FW_ENCODE_G711_ALAW, FW_ENCODE_AUDIO_25, FW_ENCODE_AUDIO_8};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {{FW_ENCODE_G711_ALAW, {}}, {FW_ENCODE_AUDIO_25, {}}, {FW_ENCODE_AUDIO_8, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{28, {}}, {32, {}}, {22, {}}};
constexpr PsStreamType kVideoTypes[] = {{FW_ENCODE_MPEG4, 0x10}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H264, 0x1B},
                                        {FW_ENCODE_H264_8, 0x1B}, {FW_ENCODE_SVAC, 0x80},  {FW_ENCODE_H265, 0x24}};
// All four codes lie between 0x80 and 0xFF, which the MPEG systems standard leaves to private use,
// so a receiver must know this mapping to pick the decoder.
constexpr PsStreamType kAudioTypes[] = {
    {FW_ENCODE_AUDIO_8, 0x99}, {FW_ENCODE_G711_ALAW, 0x90}, {FW_ENCODE_AUDIO_25, 0x93}, {FW_ENCODE_AUDIO_34, 0x92}};
}  // namespace

// 8000 is the audio rate limit in Hz. The spans only view the arrays above, whose static storage
// keeps them valid for as long as the program runs.
extern const PsVariant kZivuPs{kVideo,     kAudio,      8000,        kVideoC, kAudioC, kVideoCPP, kAudioCPP,
                               kVideoTypes, kAudioTypes, "Src/pspacket/zivu/ZivuPsPacket"};

}  // namespace FrameWrap
}  // namespace Tarvo
