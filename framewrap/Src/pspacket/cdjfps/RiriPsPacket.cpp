// The tables of the standard program stream variant with the G.711 audio codecs.
#include "pspacket/ps/PSPackaging.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// IsFrameSupported takes a picture only when its encode type stands in this list.
constexpr uint32_t kVideo[] = {FW_ENCODE_H264, FW_ENCODE_H264_2, FW_ENCODE_MPEG4, FW_ENCODE_H265};
constexpr uint32_t kAudio[] = {FW_ENCODE_AAC, FW_ENCODE_MPEG_AUDIO, FW_ENCODE_G711_ALAW, FW_ENCODE_G711_ULAW};
constexpr FW_CAPACITY_ENTRY kVideoC[] = {{FW_ENCODE_H264, {}}, {FW_ENCODE_MPEG4, {}}, {FW_ENCODE_H265, {}}};
constexpr FW_CAPACITY_ENTRY kAudioC[] = {
    {FW_ENCODE_AAC, {}}, {FW_ENCODE_MPEG_AUDIO, {}}, {FW_ENCODE_G711_ALAW, {}}, {FW_ENCODE_G711_ULAW, {}}};
constexpr FW_CAPACITY_ENTRY kVideoCPP[] = {{2, {}}, {1, {}}, {5, {}}};
constexpr FW_CAPACITY_ENTRY kAudioCPP[] = {{33, {}}, {38, {}}, {28, {}}, {31, {}}};
// FW_ENCODE_H264_8 and FW_ENCODE_SVAC have a stream type here but are missing from kVideo, so
// IsFrameSupported refuses them first.
constexpr PsStreamType kVideoTypes[] = {{FW_ENCODE_MPEG4, 0x10}, {FW_ENCODE_H264_2, 0x1B}, {FW_ENCODE_H264, 0x1B},
                                        {FW_ENCODE_H264_8, 0x1B}, {FW_ENCODE_SVAC, 0x80},  {FW_ENCODE_H265, 0x24}};
// The two G.711 laws get different types, so the map alone tells them apart.
constexpr PsStreamType kAudioTypes[] = {{FW_ENCODE_G711_ALAW, 0x90}, {FW_ENCODE_G711_ULAW, 0x91},
                                        {FW_ENCODE_AAC, 0x0F},       {FW_ENCODE_MPEG_AUDIO, 0x04}};
}  // namespace

// A const at namespace scope is private to its source by default; extern lets CPsPacket's
// constructor link to this one. The 0 is the audio rate, which means that any sampling rate is
// taken.
extern const PsVariant kRiriPs{kVideo,     kAudio,      0,           kVideoC, kAudioC, kVideoCPP, kAudioCPP,
                               kVideoTypes, kAudioTypes, "Src/pspacket/cdjfps/RiriPsPacket"};

}  // namespace FrameWrap
}  // namespace Tarvo
