// ITU-T H.264 (Annex B byte stream) parser.
#pragma once

#include "ESParse/ESParser.h"

namespace Tarvo {
namespace FrameSift {

// Collects what one parsing pass learns about a buffer. The H.265 parser hands one instance to its
// unit handlers in turn, so later units see what earlier ones wrote. There a frametype of -1 means
// no slice type was read, 0 is intra, 1 is P and 2 is B, and a rate of 0 means not known yet.
struct FSWorkInfo {
    int32_t frametype = 0;
    int32_t rate = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t structure = 0;
};

struct H264SpsInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rate = 0;
    int32_t interlaced = 0;
};

struct H264SliceInfo {
    int32_t frametype = -1;
    uint32_t first_mb_in_slice = 0;
    uint32_t slice_type = 0;
    uint32_t frame_num = 0;
    int32_t structure = 3;
};

class CH264ESParser : public CESParser {
public:
    CH264ESParser() = default;
    ~CH264ESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t* bytes, int length) override;
    int GetEncodeType() override { return 4; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t* bytes, int length) override;
    virtual int ParseNalUnit(const uint8_t* nal, int length, int nalType, FSWorkInfo* work);
    virtual int ParseSPS(const uint8_t* nal, int length, H264SpsInfo* sps);
    virtual int ParseSlice(const uint8_t* nal, int length, H264SliceInfo* slice);
    virtual int GetPicStructure(const uint8_t* bytes, int length);
    virtual bool GetPicSize(const uint8_t* bytes, int length, int* width, int* height);
    int Parse_SP(const uint8_t* bytes, int length, FSWorkInfo* work);

private:
    struct SpsState {
        // When this flag is 0, a slice header carries an extra field_pic_flag after frame_num, so
        // reading slices depends on the SPS read before them.
        int32_t frame_mbs_only_flag = 1;
        // The frame_num field of a slice header is this value plus 4 bits wide, so the default 0
        // means 4 bits.
        int32_t log2_max_frame_num_minus4 = 0;
    };
    // Reads an SPS from `rbsp` (positioned after the NAL header). `stopAtCropping` ends after
    // the cropping window. Returns 0 or -1; `sps` holds what was read.
    int ReadSps(const uint8_t* rbsp, int length, H264SpsInfo* sps, SpsState* state, bool stopAtCropping);

    FSWorkInfo m_remembered{-1, 0, 0, 0, 0};
    SpsState m_sps;
    int32_t m_spsRate = 0;
    int32_t m_spsWidth = 0;
    int32_t m_spsHeight = 0;
    bool m_firstSlice = true;
};

} // namespace FrameSift
} // namespace Tarvo
