// ISO/IEC 14496-2 visual parser.
#pragma once

#include "ESParse/ESParser.h"

namespace Tarvo {
namespace FrameSift {

class CMPEG4ESParser : public CESParser {
public:
    ~CMPEG4ESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t* bytes, int length) override;
    int GetEncodeType() override { return 1; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t* bytes, int length) override;
    bool GetPicSize(const uint8_t* bytes, int length, int* width, int* height);
    // vop_time_increment_resolution / fixed_vop_time_increment of the video object layer the
    // last ParseFrameInfo read; 0 when it read none or the layer has no fixed rate.
    int32_t FixedVopRate() const { return m_fixedRate; }
    // vop_time_increment_resolution of that layer (0 when none was read).
    uint32_t TimeResolution() const { return m_resolution; }

private:
    int32_t m_fixedRate = 0;
    uint32_t m_resolution = 0;
};

} // namespace FrameSift
} // namespace Tarvo
