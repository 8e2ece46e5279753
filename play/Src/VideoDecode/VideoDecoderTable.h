// The decoder class for an encode type and engine.
#pragma once

#include "VideoDecode/IVideoDecode.h"

namespace klplay {

// Null when no decoder of this build serves the type on that engine.
IVideoDecode* CreateVideoDecoder(int encodeType, int engine, void* sharedDevice);

} // namespace klplay
