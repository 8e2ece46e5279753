// Fills the playback library's frame record from the parser's.
#pragma once

#include "Common/SFFrameInfo.h"
#include "framesift/FSFrameInfo.h"

namespace klplay {

// Fills `out` (cleared by the caller) from `in`. For an audio frame with 0 channels (or 0
// total channels) the parser record is set to 1 first.
void ConvertFrameInfo(Tarvo::FrameSift::FS_FRAME_INFO* in, SF_FRAME_INFO* out);

} // namespace klplay
