// Splits Annex B streams at their start codes, repacks or copies the NAL units, and reads picture
// size, aspect ratio and frame rate from H.264, H.265 and MPEG-4 headers. Every NAL search rests
// on findStartCode, whose limit must leave the bytes it looks ahead at inside the buffer. SPS data
// goes through unescape before a bit reader sees it, because emulation prevention bytes would
// shift every later field. GetSampleAspectRatio picks the parser by encode type and reduces its
// result to a ratio.
#define FW_SOURCE_NAME "Src/tool/CodecConfig"
#include "tool/CodecConfig.h"

#include "framesift/HevcSps.h"

#include <cstring>
#include <vector>

#include "tool/FWBitReader.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {

// Position of the next 00 00 01 at i with from <= i < limit, or -1.
int findStartCode(const uint8_t* p, int from, int limit) {
    // Reads up to p[i + 2], so limit may be at most the length minus 2. Callers that also look at
    // the NAL header byte pass the length minus 3, which keeps p[i + 3] readable.
    int i = from;
    while (i < limit) {
        const void* z = std::memchr(p + i, 0, static_cast<size_t>(limit - i));
        if (!z) return -1;
        i = static_cast<int>(static_cast<const uint8_t*>(z) - p);
        if (p[i + 1] == 0 && p[i + 2] == 1) return i;
        if (p[i + 1] != 0) ++i;  // the next zero cannot be before i + 2
        ++i;
    }
    return -1;
}

// Replaces each start code by a 4-byte big-endian length: 00 00 01 65 AA becomes 00 00 00 02 65
// AA. Bytes before the first start code are dropped.
int annexBToMp4(const uint8_t* src, int src_len, uint8_t* dst, int cap) {
    if (!dst || cap <= 0) return -1;
    if (!src || src_len < 4) return 0;
    int limit = src_len - 3;
    int out = 0;
    int pos = findStartCode(src, 0, limit);
    while (pos >= 0) {
        int nal = pos + 3;
        int next = findStartCode(src, nal, limit);
        int end = next < 0 ? src_len : next;
        // A four-byte start code begins one zero earlier.
        if (next >= 0 && end > nal && src[end - 1] == 0) --end;
        int len = end - nal;
        // A unit that does not fit ends the conversion; the result then covers the whole units
        // written so far.
        if (static_cast<int64_t>(out) + 4 + len > cap) break;
        put_be32(dst + out, static_cast<uint32_t>(len));
        std::memcpy(dst + out + 4, src + nal, static_cast<size_t>(len));
        out += 4 + len;
        pos = next;
    }
    return out;
}

// The first NAL unit whose header byte b satisfies (b & mask) == value: start and length.
bool findNal(const uint8_t* src, int len, uint8_t mask, uint8_t value, int* start, int* nalLen) {
    if (!src || len < 4) return false;
    int limit = len - 3;
    int pos = findStartCode(src, 0, limit);
    while (pos >= 0) {
        int nal = pos + 3;
        int next = findStartCode(src, nal, limit);
        if ((src[nal] & mask) == value) {
            int end = next < 0 ? len : next;
            // As in annexBToMp4, a zero right before the next start code belongs to that code and
            // not to this unit.
            if (next >= 0 && end > nal && src[end - 1] == 0) --end;
            *start = nal;
            *nalLen = end - nal;
            return true;
        }
        pos = next;
    }
    return false;
}

int copyAvcNal(const uint8_t* src, int len, uint8_t* dst, int cap, uint8_t type) {
    if (!dst || cap <= 0) return -1;
    int s = 0, n = 0;
    // A missing unit and one larger than the buffer both give 0, so a parameter set is never cut
    // short.
    if (!findNal(src, len, 0x1F, type, &s, &n) || n > cap) return 0;
    std::memcpy(dst, src + s, static_cast<size_t>(n));
    return n;
}

int copyHevcNal(const uint8_t* src, int len, uint8_t* dst, int cap, uint8_t value) {
    if (!dst || cap <= 0) return -1;
    int s = 0, n = 0;
    // The mask 0x7E picks the six type bits of an H.265 header byte. The copy gets a 16-bit length
    // in front, hence the two extra bytes and the 0xFFFF limit.
    if (!findNal(src, len, 0x7E, value, &s, &n) || n + 2 > cap || n > 0xFFFF) return 0;
    put_be16(dst, static_cast<uint32_t>(n));
    std::memcpy(dst + 2, src + s, static_cast<size_t>(n));
    return n + 2;
}

// Copies at most `max` bytes of src with emulation prevention removed (00 00 03 -> 00 00).
std::vector<uint8_t> unescape(const uint8_t* src, int len, int max) {
    std::vector<uint8_t> out;
    // The limit counts source bytes, so the output is shorter when escapes are removed.
    if (len > max) len = max;
    if (len <= 0) return out;
    out.reserve(static_cast<size_t>(len));
    int zeros = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t b = src[i];
        if (zeros >= 2 && b == 3) {
            // The count starts anew after a removed 03, so 00 00 03 00 00 03 loses both of its 03
            // bytes.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

}  // namespace

int AvcAnnexBToMp4(const uint8_t* src, int src_len, uint8_t* dst, int dst_capacity) {
    return annexBToMp4(src, src_len, dst, dst_capacity);
}

int HevcAnnexBToMp4(const uint8_t* src, int src_len, uint8_t* dst, int dst_capacity) {
    return annexBToMp4(src, src_len, dst, dst_capacity);
}

int FindAvcSps(const uint8_t* s, int l, uint8_t* d, int c) { return copyAvcNal(s, l, d, c, 7); }
int FindAvcPps(const uint8_t* s, int l, uint8_t* d, int c) { return copyAvcNal(s, l, d, c, 8); }
// The values are the NAL types shifted left by one, as they stand in the header byte: 32, 33 and
// 34 give 0x40, 0x42 and 0x44.
int FindHevcVps(const uint8_t* s, int l, uint8_t* d, int c) { return copyHevcNal(s, l, d, c, 0x40); }
int FindHevcSps(const uint8_t* s, int l, uint8_t* d, int c) { return copyHevcNal(s, l, d, c, 0x42); }
int FindHevcPps(const uint8_t* s, int l, uint8_t* d, int c) { return copyHevcNal(s, l, d, c, 0x44); }

// ---------------------------------------------------------------- H.265 hvcC fields

int CH265ESParser::parseSPSForHvcC(const uint8_t* sps, int len, HvcCProfile* out) {
    if (!sps || len <= 0 || !out) return -1;
    // The input begins at the NAL header, with no start code in front.
    std::vector<uint8_t> rbsp = unescape(sps, len, 256);
    CFWBitReader br;
    br.Init(rbsp.data(), static_cast<uint32_t>(rbsp.size()));
    br.SkipBits(1);
    uint32_t type = br.ReadBits(6);
    if (type != 33) {
        FW_LOG(2, "Error NAL type, need SPS!\n");
        return -1;
    }
    br.SkipBits(6 + 3);  // nuh_layer_id, nuh_temporal_id_plus1
    // The profile takes the fields as they are, without refusing any.
    HevcSps::Fields f;
    HevcSps::ReadHead(br, f, false);
    HevcSps::ReadBitDepths(br, f);
    out->profile_byte = f.general.profileByte;
    out->compatibility = f.general.compatibility;
    for (int i = 0; i < 3; ++i) out->constraint[i] = f.general.constraint[i];
    out->level = f.general.level;
    // The unused upper bits of these three bytes are set to ones, as hvcC wants them: chroma
    // format 1 gives 0xFD, and a 10-bit depth, stored as 2, gives 0xFA.
    out->chroma_byte = static_cast<uint8_t>(0xFC | (f.chromaFormatIdc & 3));
    out->luma_depth_byte = static_cast<uint8_t>(0xF8 | (f.bitDepthLumaMinus8 & 7));
    out->chroma_depth_byte = static_cast<uint8_t>(0xF8 | (f.bitDepthChromaMinus8 & 7));
    return 0;
}

// ---------------------------------------------------------------- H.264 SPS

int CAvcConvert::GetSPSInfo(const uint8_t* frame, int len, FWPictureInfo* info) {
    if (!frame || len < 5 || !info) return -1;
    int limit = len - 3;
    int pos = findStartCode(frame, 0, limit);
    while (pos >= 0) {
        // Passes the start code along, because ParseSPS searches for it again. Without an SPS the
        // function returns 0 and leaves info untouched, so the caller has to initialise it.
        if ((frame[pos + 3] & 0x1F) == 7) return ParseSPS(frame + pos, len - pos, info);
        pos = findStartCode(frame, pos + 3, limit);
    }
    return 0;
}

namespace {
// False when a delta lies outside -128..127: the list is damaged.
bool skipScalingList(CFWBitReader& br, int size) {
    int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        // Once next is 0 the rest of the list has no coded deltas; with last = 8, a first delta of
        // -8 does that. Reading on would take bits of the following fields.
        if (next != 0) {
            int64_t delta = br.ReadSE();
            if (delta < -128 || delta > 127) return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}
}  // namespace

int CAvcConvert::ParseSPS(const uint8_t* data, int len, FWPictureInfo* info) {
    if (!data || len <= 0 || !info) return -1;
    // From here on a refused SPS also returns 0, so a caller recognises it by the sizes still
    // being 0.
    std::memset(info, 0, sizeof *info);
    int copyLen = len < 256 ? len : 256;
    int sc = copyLen >= 3 ? findStartCode(data, 0, copyLen - 2) : -1;
    if (sc < 0 || sc + 4 > copyLen) return 0;
    // Skips the 3-byte start code and the one-byte NAL header.
    std::vector<uint8_t> rbsp = unescape(data + sc + 4, copyLen - sc - 4, 256);
    CFWBitReader br;
    br.Init(rbsp.data(), static_cast<uint32_t>(rbsp.size()));

    uint32_t profile = br.ReadBits(8);
    br.SkipBits(8);
    br.SkipBits(8);
    if (br.ReadUE() >= 32) {
        FW_LOG(2, "sps_id out of range\n");
        return 0;
    }
    // Only these profiles carry chroma format, bit depths and scaling lists. For the others the
    // next field follows directly.
    switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128:
    case 138: case 144: case 244: {
        uint32_t chroma = br.ReadUE();
        if (chroma > 3) return 0;
        if (chroma == 3) br.SkipBits(1);
        uint32_t lumaDepth = br.ReadUE();
        uint32_t chromaDepth = br.ReadUE();
        if (lumaDepth != chromaDepth) {
            FW_LOG(2, "Different chroma and luma bit depth.\n");
            return 0;
        }
        if (lumaDepth > 6 || chromaDepth > 6) {
            FW_LOG(2, "Illagel bit depth.\n");
            return 0;
        }
        br.SkipBits(1);
        if (br.ReadBit()) {
            int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (br.ReadBit() && !skipScalingList(br, i < 6 ? 16 : 64)) {
                    FW_LOG(2, "Scaling list out of range.\n");
                    return 0;
                }
        }
        break;
    }
    default:
        break;
    }
    br.ReadUE();  // log2_max_frame_num_minus4
    uint32_t pocType = br.ReadUE();
    if (pocType == 0) {
        if (br.ReadUE() > 12) {
            FW_LOG(2, "Out of range.\n");
            return 0;
        }
    } else if (pocType == 1) {
        br.SkipBits(1);
        br.ReadSE();
        br.ReadSE();
        uint32_t n = br.ReadUE();
        if (n > 15) return 0;
        for (uint32_t i = 0; i < n; ++i) br.ReadSE();
    } else if (pocType != 2) {
        return 0;
    }
    br.ReadUE();  // max_num_ref_frames
    br.SkipBits(1);
    // Sizes and crops are read wide: a damaged SPS can carry values near 2^32.
    uint64_t wMbs = br.ReadUE();
    uint64_t hMaps = br.ReadUE();
    uint32_t frameMbsOnly = br.ReadBit();
    int64_t width = static_cast<int64_t>((wMbs + 1) * 16);
    // Without frame_mbs_only the map units count field rows and are doubled: 67 with the flag set
    // gives 68 * 16 = 1088, and 33 without it gives 2 * 34 * 16 = 1088.
    int64_t height = static_cast<int64_t>((2 - frameMbsOnly) * (hMaps + 1) * 16);
    if (!frameMbsOnly) {
        info->interlaced = 1;
        br.SkipBits(1);
    }
    br.SkipBits(1);  // direct_8x8_inference_flag
    if (br.ReadBit()) {
        // The declarators are evaluated from left to right, which matches the order in the stream:
        // left, right, top, bottom.
        int64_t l = br.ReadUE(), r = br.ReadUE(), t = br.ReadUE(), b = br.ReadUE();
        width -= 2 * (l + r);
        // A coded height of 1088 with the flag set and a bottom crop of 4 becomes 1080.
        height -= 2 * static_cast<int64_t>(2 - frameMbsOnly) * (t + b);
    }
    // A size that is negative or beyond an int is unknown (0), as the parser takes it.
    info->width = width < 0 || width > 0x7FFFFFFF ? 0 : static_cast<int>(width);
    info->height = height < 0 || height > 0x7FFFFFFF ? 0 : static_cast<int>(height);
    if (!br.ReadBit()) return 0;  // no VUI
    if (br.ReadBit()) {
        uint32_t idc = br.ReadBits(8);
        // Only an explicitly coded ratio is stored; with any other code both fields stay 0.
        if (idc == 255) {
            info->sar_width = static_cast<int>(br.ReadBits(16));
            info->sar_height = static_cast<int>(br.ReadBits(16));
        }
    }
    if (br.ReadBit()) br.SkipBits(1);       // overscan
    if (br.ReadBit()) {                     // video signal type
        br.SkipBits(4);
        if (br.ReadBit()) br.SkipBits(24);
    }
    if (br.ReadBit()) {                     // chroma location
        br.ReadUE();
        br.ReadUE();
    }
    if (!br.ReadBit()) return 0;            // no timing
    uint32_t units = br.ReadBits(32);
    uint32_t scale = br.ReadBits(32);
    br.SkipBits(1);
    // The time scale counts fields, two to a frame: 50 over 1 unit gives 25. The result is cut to
    // an integer, so 60000 over 1001 gives 29. The 64-bit factor keeps the doubling from
    // overflowing.
    if (units) info->frame_rate = static_cast<int>(scale / (2ull * units));
    return 0;
}

// ---------------------------------------------------------------- H.265 SPS

int CHvcConvert::GetSPSInfo(const uint8_t* frame, int len, FWPictureInfo* info) {
    if (!frame || len <= 0 || !info) return -1;
    if (len < 5) return 0;
    int limit = len - 3;
    int pos = findStartCode(frame, 0, limit);
    while (pos >= 0) {
        if ((frame[pos + 3] & 0x7E) == 0x42) return ParseSPS(frame + pos, len - pos, info);
        pos = findStartCode(frame, pos + 3, limit);
    }
    return 0;
}

int CHvcConvert::ParseSPS(const uint8_t* data, int len, FWPictureInfo* info) {
    if (!data || len <= 0 || !info) return -1;
    std::memset(info, 0, sizeof *info);
    int sc = len >= 3 ? findStartCode(data, 0, len - 2) : -1;
    if (sc < 0) return -1;
    // Three bytes of start code and two of NAL header. ReadHead expects the reader right behind
    // that header, which parseSPSForHvcC reaches by skipping 16 bits instead.
    int body = sc + 3 + 2;
    if (body >= len) return -1;
    std::vector<uint8_t> rbsp = unescape(data + body, len - body, 256);
    CFWBitReader br;
    br.Init(rbsp.data(), static_cast<uint32_t>(rbsp.size()));

    HevcSps::Fields f;
    HevcSps::Error e = HevcSps::ReadHead(br, f);
    if (e == HevcSps::Error::None) {
        // The size is stored before the remaining fields are read, so a refusal in ReadRest
        // returns -1 with width and height already filled.
        info->width = f.width;
        info->height = f.height;
        HevcSps::Checks checks;
        checks.transformWithinTree = true;
        checks.scalingListsWithinData = true;
        checks.deltaPocsAtMost16 = true;
        e = HevcSps::ReadRest(br, f, checks);
    }
    if (e != HevcSps::Error::None) {
        // The head's refusals and the bit depths are warnings here, the rest errors.
        const bool head = e == HevcSps::Error::MaxSubLayers || e == HevcSps::Error::SpsId ||
                          e == HevcSps::Error::ChromaFormat || e == HevcSps::Error::BitDepths;
        if (const char* message = HevcSps::Message(e)) FW_LOG(head ? 3 : 2, "%s\n", message);
        return -1;
    }
    info->sar_width = f.sarWidth;
    info->sar_height = f.sarHeight;
    if (f.vuiRate) {
        if (info->frame_rate && info->frame_rate != f.vuiRate)
            FW_LOG(3, "Rate is not same in VPS and VUI, prior to use VUI\n");
        info->frame_rate = f.vuiRate;
    }
    // A stream without timing information is reported as 25 frames per second.
    if (info->frame_rate == 0) info->frame_rate = 25;
    return 0;
}

// ---------------------------------------------------------------- MPEG-4 part 2

bool CMPEG4ESParser::Mpeg4ESParser(const uint8_t* frame, int len, FWPictureInfo* info) {
    if (!frame || len <= 0 || !info) return false;
    std::memset(info, 0, sizeof *info);
    CFWBitReader br;
    br.Init(frame, static_cast<uint32_t>(len));
    bool studio = false;
    while (br.BitPosition() / 8 < static_cast<uint64_t>(len)) {
        // Start codes sit on byte boundaries. Each branch that stays in the loop moves on by at
        // least one byte, so the scan ends.
        br.ByteAlign();
        uint32_t code = br.ShowBits(32);
        if (code == 0x000001B0) {
            br.SkipBits(32);
            uint32_t profile = br.ReadBits(4);
            uint32_t level = br.ReadBits(4);
            // Once a header with this profile and level range was seen, a later one outside it
            // ends the parse.
            if (profile == 14 && level >= 1 && level <= 8) {
                studio = true;
            } else if (studio) {
                FW_LOG(2, "MPEG4 error patch\n");
                return false;
            }
        } else if (code >= 0x00000120 && code <= 0x0000012F) {
            // The start code is still unread at this point; Parse_VOL_Header skips it itself.
            return Parse_VOL_Header(br, info);
        } else if (code == 0x000001B2 || code == 0x000001B3 || (code >= 0x000001B5 && code <= 0x000001B8)) {
            br.SkipBits(32);
        } else {
            br.SkipBits(8);
        }
    }
    return false;
}

bool CMPEG4ESParser::Parse_VOL_Header(CFWBitReader& br, FWPictureInfo* info) {
    br.SkipBits(32);
    br.SkipBits(1);
    uint32_t typeIndication = br.ReadBits(8);
    if (typeIndication == 14 || typeIndication == 15) {
        FW_LOG(2, "MPEG4 Invalid data.\n");
        return false;
    }
    if (br.ReadBit()) br.SkipBits(7);
    uint32_t aspect = br.ReadBits(4);
    // Pixel aspect ratios for the codes 0 to 5. Code 0 gives 0:1, the same as the codes 6 to 14
    // below.
    static const int kPar[6][2] = {{0, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    if (aspect == 15) {
        info->sar_width = static_cast<int>(br.ReadBits(8));
        info->sar_height = static_cast<int>(br.ReadBits(8));
    } else if (aspect < 6) {
        info->sar_width = kPar[aspect][0];
        info->sar_height = kPar[aspect][1];
    } else {
        info->sar_width = 0;
        info->sar_height = 1;
    }
    if (br.ReadBit()) {
        br.SkipBits(3);
        // The buffer fields behind this flag take 79 bits, marker bits included.
        if (br.ReadBit()) br.SkipBits(79);
    }
    // Only a rectangular layer (shape 0) is read further, since other shapes lay out the following
    // fields differently.
    if (br.ReadBits(2) != 0) return false;
    br.SkipBits(1);
    uint32_t resolution = br.ReadBits(16);
    if (resolution == 0) return false;
    br.SkipBits(1);
    // The fixed time increment takes as many bits as resolution - 1 needs: a resolution of 25
    // gives 24, which is 5 bits.
    if (br.ReadBit()) br.SkipBits(static_cast<uint32_t>(bit_length(resolution - 1)));
    br.SkipBits(1);
    info->width = static_cast<int>(br.ReadBits(13));
    br.SkipBits(1);
    info->height = static_cast<int>(br.ReadBits(13));
    return true;
}

int GetSampleAspectRatio(uint32_t encode_type, const uint8_t* frame, int len, int out[2]) {
    // Zeroed first because a parser that finds no header may leave it untouched. The parsers'
    // return values are not looked at, so a failed parse shows only in the ratio.
    FWPictureInfo info{};
    switch (encode_type) {
    case FW_ENCODE_MPEG4: {
        CMPEG4ESParser p;
        p.Mpeg4ESParser(frame, len, &info);
        break;
    }
    case FW_ENCODE_H264_2:
    case FW_ENCODE_H264:
    case FW_ENCODE_H264_8: {
        CAvcConvert c;
        c.GetSPSInfo(frame, len, &info);
        break;
    }
    case FW_ENCODE_H265: {
        CHvcConvert c;
        c.GetSPSInfo(frame, len, &info);
        break;
    }
    default:
        break;
    }
    if (out) {
        out[0] = info.sar_width;
        out[1] = info.sar_height;
        // 0:1 stands for an unknown ratio and keeps the second number from being 0 when neither is
        // known.
        if (out[0] == 0 && out[1] == 0) out[1] = 1;
    }
    return 0;
}

}  // namespace FrameWrap
}  // namespace Tarvo
