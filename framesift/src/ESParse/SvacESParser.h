// SVAC video parser (sequence headers and slice headers).
#pragma once

#include "ESParse/ESParser.h"
#include "ESParse/H264ESParser.h"

namespace Tarvo {
namespace FrameSift {

class CSvacESParser : public CESParser {
public:
    ~CSvacESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t* bytes, int length) override;
    int GetEncodeType() override { return 11; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t* bytes, int length) override;
    virtual int ParseSPS(const uint8_t* nal, int length, H264SpsInfo* sps);
    virtual int ParseSlice(const uint8_t* nal, int length, H264SliceInfo* slice);

private:
    int32_t m_frameFlag = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rate = 0;
};

} // namespace FrameSift
} // namespace Tarvo
