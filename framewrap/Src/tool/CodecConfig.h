// Stateless helpers that turn an elementary video stream into what a container needs:
// Annex B to length-prefixed NAL units, parameter-set extraction, and picture size,
// frame rate and sample aspect ratio from an H.264 SPS, an H.265 SPS or an MPEG-4
// part 2 video object layer header, plus the H.265 profile fields of `hvcC`.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

struct FWPictureInfo {
    int reserved;
    int frame_rate;
    int width;
    int height;
    int interlaced;
    int sar_width;
    int sar_height;
};

// Profile fields of an `hvcC` box.
struct HvcCProfile {
    uint8_t profile_byte = 0;         // general_profile_space, tier, profile_idc
    uint32_t compatibility = 0;
    uint16_t constraint[3] = {0, 0, 0};
    uint8_t level = 0;
    uint8_t chroma_byte = 0xFD;       // 0xFC | chroma_format_idc
    uint8_t luma_depth_byte = 0xF8;   // 0xF8 | bit_depth_luma_minus8
    uint8_t chroma_depth_byte = 0xF8; // 0xF8 | bit_depth_chroma_minus8
};

// Every start code becomes a 4-byte big-endian length; bytes before the first start code
// are dropped; conversion stops before a NAL unit that would not fit. Bytes written, or
// -1 for a null or zero-capacity destination.
int AvcAnnexBToMp4(const uint8_t* src, int src_len, uint8_t* dst, int dst_capacity);
int HevcAnnexBToMp4(const uint8_t* src, int src_len, uint8_t* dst, int dst_capacity);

// The first SPS / PPS NAL unit (header byte included): its length, 0 when absent or too
// large for the capacity, -1 for a null or zero-capacity destination.
int FindAvcSps(const uint8_t* src, int src_len, uint8_t* dst, int capacity);
int FindAvcPps(const uint8_t* src, int src_len, uint8_t* dst, int capacity);
// The same for H.265 VPS / SPS / PPS, written as a big-endian u16 length and the NAL unit;
// the result is length + 2.
int FindHevcVps(const uint8_t* src, int src_len, uint8_t* dst, int capacity);
int FindHevcSps(const uint8_t* src, int src_len, uint8_t* dst, int capacity);
int FindHevcPps(const uint8_t* src, int src_len, uint8_t* dst, int capacity);

class CH265ESParser {
public:
    virtual ~CH265ESParser() = default;
    // sps: the SPS from its NAL header. 0, or -1.
    int parseSPSForHvcC(const uint8_t* sps, int len, HvcCProfile* out);
};

class CAvcConvert {
public:
    virtual ~CAvcConvert() = default;
    int GetSPSInfo(const uint8_t* frame, int len, FWPictureInfo* info);
    int ParseSPS(const uint8_t* data, int len, FWPictureInfo* info);
};

class CHvcConvert {
public:
    virtual ~CHvcConvert() = default;
    int GetSPSInfo(const uint8_t* frame, int len, FWPictureInfo* info);
    int ParseSPS(const uint8_t* data, int len, FWPictureInfo* info);
};

class CFWBitReader;

class CMPEG4ESParser {
public:
    virtual ~CMPEG4ESParser() = default;
    bool Mpeg4ESParser(const uint8_t* frame, int len, FWPictureInfo* info);

private:
    bool Parse_VOL_Header(CFWBitReader& br, FWPictureInfo* info);
};

// out[0] = sar_width, out[1] = sar_height; (0, 1) when unknown. Always 0.
int GetSampleAspectRatio(uint32_t encode_type, const uint8_t* frame, int len, int out[2]);

}  // namespace FrameWrap
}  // namespace Tarvo
