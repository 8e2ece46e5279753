// Input: a mode byte, two setting bytes, then frames, each as [frame type][sub type]
// [encode type][length (2 bytes, little-endian)][bytes]. The mode picks the stream
// muxer: the transport stream and program stream variants and the RTP packetizer (whose
// packet length, extension and prefix come from the setting bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framewrap/FrameWrapAPI.h"
#include "vuzaz3/LogFilter.h"

namespace {
void discard(FW_PACKET_INFO*, void*) {}
void discardPacket(FW_PACKET_INFO*, void*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Refusals are logged as errors; the run only needs the fatal ones.
    static const bool quiet = (Tarvo::Vuzaz::setPrintLogLevel(Tarvo::Vuzaz::logLevelFatal), true);
    (void)quiet;
    if (size < 3) return 0;
    static const uint32_t kTypes[] = {FW_PACKAGE_TS,      FW_PACKAGE_RIRI_TS, FW_PACKAGE_ZAVO_TS,
                                      FW_PACKAGE_PS,      FW_PACKAGE_KLPS,    FW_PACKAGE_ZIVU_PS,
                                      FW_PACKAGE_GD_PS,   FW_PACKAGE_RIRI_PS, FW_PACKAGE_RTP};
    uint32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    uint8_t a = data[1], b = data[2];
    const uint8_t* p = data + 3;
    size_t left = size - 3;
    FW_CREATE_PARAM cp{};
    cp.size = sizeof cp;
    cp.data_callback = discard;
    cp.packet_callback = (a & 1) ? discardPacket : nullptr;
    FW_HANDLE h = FW_CreateHandle(type, &cp);
    if (!h) return 0;
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    hi.has_video = a & 2;
    hi.video_encode_type = b;
    hi.has_audio = a & 4;
    hi.audio_encode_type = b ^ 0x1A;
    hi.start_time_ms = (a & 8) ? static_cast<int32_t>(b) * 1000003 : -1;
    FW_CreateHeader(h, &hi);
    uint8_t ext[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t prefix[5] = {9, 8, 7, 6, 5};
    if (type == FW_PACKAGE_RTP) {
        FW_RTP_PARAM r{};
        r.size = sizeof r;
        r.max_packet_len = (a & 0x10) ? 20u + b * 8u : 0;
        r.audio_sample_rate = (a & 0x20) ? 44100 : 8000;
        r.ext_data = (a & 0x40) ? ext : nullptr;
        r.ext_len = b % 8;
        r.video_prefix = (a & 0x80) ? prefix : nullptr;
        r.video_prefix_len = b % 6;
        r.audio_prefix = prefix;
        r.audio_prefix_len = b % 5;
        r.output_mode = b & 1;
        FW_SetParam(h, 0, &r, sizeof r);
    }
    while (left >= 5) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_type = p[0] % 4;
        f.frame_sub_type = p[1] % 22;
        f.encode_type = p[2];
        size_t n = p[3] | (p[4] << 8);
        p += 5;
        left -= 5;
        if (n > left) n = left;
        // The muxers may not write into the caller's frame: hand them a copy we own.
        std::vector<uint8_t> bytes(p, p + n);
        f.frame_pointer = bytes.empty() ? nullptr : bytes.data();
        f.frame_size = static_cast<uint32_t>(n);
        f.timestamp = (n & 4) ? 0 : static_cast<uint32_t>(n * 37);
        f.dts_valid = (n >> 3) & 1;
        f.dts = f.timestamp - static_cast<uint32_t>(n % 200);
        f.width = 8u * (n & 0xFF);
        f.height = 8u * ((n >> 4) & 0xFF);
        f.frame_rate = n % 61;
        f.frame_seq = static_cast<uint32_t>(n / 7);
        f.sample_rate = (n & 8) ? 8000 : 44100;
        f.channels = 1 + (n & 1);
        f.bits_per_sample = 16;
        f.discontinuity = (n & 16) ? 1 : 0;
        f.utc_time = (n & 32) ? 1700000000u + static_cast<uint32_t>(n) : 0;
        FW_InputFrame(h, &f);
        p += n;
        left -= n;
    }
    FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    return 0;
}
