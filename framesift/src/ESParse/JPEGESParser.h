// JPEG picture parser (size from the first SOF0..SOF3 segment after SOI).
#pragma once

#include "ESParse/ESParser.h"

namespace Tarvo {
namespace FrameSift {

class CJPEGESParser : public CESParser {
public:
    ~CJPEGESParser() override;
    int ParseFrameInfo(const uint8_t*, int, FS_FRAME_RECORD*) override { return -1; }
    int GetFrameType(const uint8_t*, int) override { return 0; }
    int GetEncodeType() override { return 3; }
    bool HasPicture(const uint8_t*, int) override { return true; }
    bool IsFrameStart(const uint8_t*, int) override { return true; }
    bool GetPicSize(const uint8_t* bytes, int length, int* width, int* height);
};

} // namespace FrameSift
} // namespace Tarvo
