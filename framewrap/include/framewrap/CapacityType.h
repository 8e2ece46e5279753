// Which capacity list a muxer is asked for.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

enum CapacityType : int32_t { kCapacityVideo = 0, kCapacityAudio = 1 };

}  // namespace FrameWrap
}  // namespace Tarvo
