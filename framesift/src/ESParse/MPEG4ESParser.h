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
};

} // namespace FrameSift
} // namespace Tarvo
