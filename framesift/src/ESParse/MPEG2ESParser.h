// ISO/IEC 13818-2 video parser.
#pragma once

#include "ESParse/ESParser.h"

namespace Tarvo {
namespace FrameSift {

class CMPEG2ESParser : public CESParser {
public:
    ~CMPEG2ESParser() override;
    int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) override;
    int GetFrameType(const uint8_t* bytes, int length) override;
    int GetEncodeType() override { return 9; }
    bool HasPicture(const uint8_t* bytes, int length) override;
    bool IsFrameStart(const uint8_t*, int) override { return true; }

private:
    // Values from the latest sequence header, with the size completed by its extension. They
    // persist between ParseFrameInfo calls, so one parser object should serve one stream, fed in
    // order.
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rate = 0;
};

} // namespace FrameSift
} // namespace Tarvo
