// Input: a mode byte, then frames, each as [frame type][sub type][encode type][length
// (2 bytes, little-endian)][bytes]. Mode 0-5 picks the container, mode 6 drives the
// parameter-set and audio readers on the whole rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framewrap/FrameWrapAPI.h"
#include "tool/CodecConfig.h"
#include "tool/FWTools.h"

using namespace Tarvo::FrameWrap;

namespace {
void discard(FW_PACKET_INFO*, void*) {}

// Runs the readers one after another over the same bytes and ignores what they return, so a reader
// that rejects the input doesn't keep the next from running. Only a crash, a hang or a sanitizer
// report counts.
void readers(const uint8_t* d, size_t n) {
    int len = static_cast<int>(n);
    FWPictureInfo info{};
    CAvcConvert().GetSPSInfo(d, len, &info);
    CAvcConvert().ParseSPS(d, len, &info);
    CHvcConvert().GetSPSInfo(d, len, &info);
    CHvcConvert().ParseSPS(d, len, &info);
    CMPEG4ESParser().Mpeg4ESParser(d, len, &info);
    HvcCProfile p;
    CH265ESParser().parseSPSForHvcC(d, len, &p);
    int sar[2];
    for (uint32_t e : {1u, 4u, 12u}) GetSampleAspectRatio(e, d, len, sar);
    // Annex B start codes can be 3 bytes long where an MP4 length field takes 4, so the output can
    // outgrow the input by a third: 300 bytes get 300 + 100 + 16 = 416.
    std::vector<uint8_t> out(n + n / 3 + 16);
    AvcAnnexBToMp4(d, len, out.data(), static_cast<int>(out.size()));
    uint8_t ps[256];
    FindAvcSps(d, len, ps, sizeof ps);
    FindHevcPps(d, len, ps, sizeof ps);
    const uint8_t* f = nullptr;
    int32_t fl = 0;
    int32_t left = len;
    const uint8_t* pos = d;
    while (left > 0) {
        int32_t used = split_audio_frame(pos, left, 31, &f, &fl);
        // A count of zero or less would stall the walk or move it backwards, so it ends the loop.
        if (used <= 0) break;
        pos += used;
        left -= used;
    }
    split_aac_frame(d, len, &f, &fl);
    count_adts_frames(d, len);
    int32_t vb, lb;
    count_mpeg_audio_frames(d, len, 44100, &vb, &lb);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t mode = data[0] % 7;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    if (mode == 6) {
        readers(p, left);
        return 0;
    }
    // Mode 6 has returned by now, so mode is a valid index: a first byte of 12 gives 12 % 7 = 5,
    // the last entry.
    static const uint32_t kTypes[6] = {FW_PACKAGE_MP4, FW_PACKAGE_MOV, FW_PACKAGE_MP4_NOSEEK, FW_PACKAGE_MP4_64,
                                       FW_PACKAGE_KAV, FW_PACKAGE_KAV2};
    FW_CREATE_PARAM cp{};
    cp.size = sizeof cp;
    cp.data_callback = discard;
    FW_HANDLE h = FW_CreateHandle(kTypes[mode], &cp);
    if (!h) return 0;
    FW_HEADER_INFO hi{};
    // These settings only peek at p without consuming it; the same bytes are read again as the
    // first frame's types.
    hi.pre_header_len = left > 0 ? p[0] * 4u : 0;
    hi.check_type = static_cast<uint8_t>(left > 1 ? p[1] % 4 : 0);
    hi.osd_reserve = 1;
    hi.osd_reserve_len = static_cast<uint8_t>(left > 2 ? p[2] : 0);
    FW_CreateHeader(h, &hi);
    if (mode >= 4) FW_SetEncryptType(h, 0, "0123456789abcdef", 16);
    // Shared by all frames. The slice counts set below reach at most 4 x 3 = 12, within these 16
    // entries.
    std::vector<FW_BLOCK_INFO> blocks(16);
    uint32_t frames = 0;
    while (left >= 5) {
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_type = p[0] % 4;
        f.frame_sub_type = p[1] % 22;
        f.encode_type = p[2];
        // Presentation times out of decoding order, with jumps: the MP4 composition offsets.
        f.timestamp = 40u * frames++ + 40u * (p[1] & 7) - ((p[1] & 0x80) ? 100000u : 0u);
        size_t n = p[3] | (p[4] << 8);
        p += 5;
        left -= 5;
        if (n > left) n = left;
        f.frame_pointer = const_cast<uint8_t*>(p);
        f.frame_size = static_cast<uint32_t>(n);
        f.width = 8u * (n & 0xFF);
        f.height = 8u * ((n >> 4) & 0xFF) + 2;
        f.frame_rate = n % 61;
        f.sample_rate = 44100;
        f.channels = 1 + (n & 1);
        // The claimed range runs past the frame once n reaches 3: for n = 300 it starts at 100 and
        // is 300 long, ending at 400.
        f.encrypt_offset = static_cast<uint16_t>(n / 3);
        f.encrypt_length = static_cast<uint32_t>(n);
        f.audio_total_channels = static_cast<uint8_t>(n % 4);
        // Can exceed the channel total on purpose of the two moduli: n = 4 gives a total of 0 and
        // an index of 4.
        f.audio_channel_index = static_cast<uint8_t>(n % 5);
        f.has_blocks = n & 2;
        f.n_slice = 1 + (n % 4);
        f.m_slice = 1 + (n % 3);
        f.blocks = blocks.data();
        FW_InputFrame(h, &f);
        p += n;
        left -= n;
    }
    FW_BACKUP_INFO b{};
    FW_GetBackup(h, &b);
    FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    return 0;
}
