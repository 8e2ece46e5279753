// The maker's 20-byte "KLES" descriptor of program stream map entries, as the parser's
// program stream readers take it apart: mark, the value 1, codec (video) or encode type
// (audio), sizes or sound parameters raised by a fixed bias, frame rate as a fraction,
// and the packed local date-time (little-endian).
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

constexpr char kKlesMark[4] = {'K', 'L', 'E', 'S'};
constexpr uint32_t kKlesDescriptorSize = 20;
// Added by the writer to width, height, sampling rate, bits per sample and channels.
constexpr uint32_t kKlesBias = 0x1234;

}  // namespace FrameWrap
}  // namespace Tarvo
