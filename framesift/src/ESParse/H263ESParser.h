// ITU-T H.263 picture header parser.
#pragma once

#include "ESParse/ESParser.h"

namespace Tarvo {
namespace FrameSift {

// GetFrameType ignores its bytes and repeats the type stored by the last ParseFrameInfo, so it
// gives -1 until a picture header with a size format below 6 was parsed.
class CH263ESParser : public CESParser {
public:
    ~CH263ESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t*, int) override { return m_lastType; }
    int GetEncodeType() override { return 46; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t*, int) override { return true; }

private:
    int32_t m_lastType = -1;
};

} // namespace FrameSift
} // namespace Tarvo
