// Input: a mode byte, three header bytes, then frames, each as [frame type][sub type]
// [encode type][rate byte][length (2 bytes, little-endian)][bytes]. The mode picks the
// container (ASF file or stream, AVI, FLV file or stream, Matroska, WAV); for AVI its
// high bit makes segments of a few KiB, so that the OpenDML paths run too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avipacket/AviPacket.h"
#include "framewrap/FrameWrapAPI.h"

using namespace Tarvo::FrameWrap;

namespace {
// Keeps the output's extent, so that a runaway position shows up as a crash.
struct Extent {
    uint64_t end = 0;
};

void take(FW_PACKET_INFO* info, void* user) {
    auto* e = static_cast<Extent*>(user);
    uint64_t end = info->offset64 + info->length;
    if (end > (uint64_t(1) << 40)) __builtin_trap();
    if (end > e->end) e->end = end;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const uint32_t kTypes[7] = {FW_PACKAGE_ASF_FILE, FW_PACKAGE_ASF_STREAM, FW_PACKAGE_AVI,
                                       FW_PACKAGE_FLV_FILE, FW_PACKAGE_FLV_STREAM, FW_PACKAGE_MKV,
                                       FW_PACKAGE_WAV};
    uint8_t mode = data[0];
    uint32_t type = kTypes[(mode & 0x7F) % 7];
    Extent extent;
    FW_CREATE_PARAM cp{};
    cp.size = sizeof cp;
    cp.user = &extent;
    cp.data_callback = take;
    FW_HANDLE h = FW_CreateHandle(type, &cp);
    if (!h) return 0;
    if (type == FW_PACKAGE_AVI && (mode & 0x80)) static_cast<CAviPacket*>(h)->SetSegmentSize(4096);
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    hi.has_video = data[1] & 1;
    hi.video_encode_type = data[1] >> 1;
    hi.width = 16u * data[2];
    hi.height = 16u * data[3];
    hi.frame_rate = data[2] % 61;
    hi.has_audio = data[3] & 1;
    hi.audio_encode_type = data[3] >> 1;
    hi.sample_rate = 8000u * (1 + data[2] % 6);
    hi.channels = 1 + (data[3] & 2) / 2;
    hi.bits_per_sample = 16;
    FW_CreateHeader(h, &hi);
    const uint8_t* p = data + 4;
    size_t left = size - 4;
    while (left >= 6) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_type = p[0] % 4;
        f.frame_sub_type = p[1] % 22;
        f.encode_type = p[2];
        uint8_t rate = p[3];
        size_t n = p[4] | (p[5] << 8);
        p += 6;
        left -= 6;
        if (n > left) n = left;
        f.frame_pointer = const_cast<uint8_t*>(p);
        f.frame_size = static_cast<uint32_t>(n);
        f.width = 16u * (rate & 0x3F);
        f.height = 16u * (rate >> 2);
        f.frame_rate = rate % 61;
        static const uint32_t kRates[8] = {0, 5500, 8000, 11000, 22000, 44000, 44100, 48000};
        f.sample_rate = kRates[rate & 7];
        f.bits_per_sample = (rate & 8) ? 8 : 16;
        f.channels = 1 + ((rate >> 4) & 1);
        f.timestamp = 40u * rate;
        // Decoding times behind, at or (damaged) ahead of the presentation time.
        f.dts_valid = (rate >> 6) & 1;
        f.dts = f.timestamp - 40u * (rate % 5) + ((rate & 0x80) ? 0x7FFFFFFFu : 0u);
        f.audio_channel_index = static_cast<uint8_t>((rate >> 5) & 1);
        FW_InputFrame(h, &f);
        p += n;
        left -= n;
    }
    FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    return 0;
}
