// ITU-T H.265 (Annex B byte stream) parser.
#pragma once

#include "ESParse/ESParser.h"
#include "ESParse/H264ESParser.h"
#include "framesift/HevcSps.h"

namespace Tarvo {
namespace FrameSift {

class CBitReader;

class CH265ESParser : public CESParser {
public:
    CH265ESParser() = default;
    ~CH265ESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t* bytes, int length) override;
    int GetEncodeType() override { return 12; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t* bytes, int length) override;
    int Parse_SP(const uint8_t* bytes, int length, FSWorkInfo* work);
    bool GetPicSize(const uint8_t* bytes, int length, int* width, int* height);
    struct SpsInfo {
        int width = 0;
        int height = 0;
        int bitDepth = 0;  // set only when luma and chroma depths are equal
    };
    // The first sequence parameter set whose NAL header passes the header check: picture
    // size and bit depth. False when there is none or it is out of range.
    bool GetSPSInfo(const uint8_t* bytes, int length, SpsInfo* info);
    static bool IsVclNalType(int type) { return (type >= 0 && type <= 9) || (type >= 16 && type <= 21); }

private:
    int ParseVPS(const uint8_t* unit, int length, FSWorkInfo* work);
    int ParseSPS(const uint8_t* unit, int length, FSWorkInfo* work);
    int ParsePPS(const uint8_t* unit, int length);
    int ParseSlice(const uint8_t* unit, int length, int nalType, FSWorkInfo* work);
    // Reads the SPS syntax; `sizeOnly` stops after the conformance window.
    int ReadSps(CBitReader& br, HevcSps::Fields& f, FSWorkInfo* work, bool sizeOnly);

    FSWorkInfo m_remembered{-1, 0, 0, 0, 0};
    HevcSps::Fields m_sps;
    uint32_t m_pps_pic_parameter_set_id = 0;
    uint32_t m_pps_seq_parameter_set_id = 0;
    uint32_t m_dependent_slice_segments_enabled_flag = 0;
    uint32_t m_num_extra_slice_header_bits = 0;
};

} // namespace FrameSift
} // namespace Tarvo
