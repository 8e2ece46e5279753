// An AAC encoder with the entry points the recorders bind, over FFmpeg's native encoder:
// 16-bit PCM staged into 1024-sample frames, ADTS frames out.
#pragma once

#include "MediaTool/CAACEncoderSymbol.h"

#include <vector>

namespace klplay::test {

const AAC_ENC_FUNCTIONS& AacEncoderDouble();
// The block aligns the double was given, in call order.
std::vector<int>& AacBlockAligns();

} // namespace klplay::test
