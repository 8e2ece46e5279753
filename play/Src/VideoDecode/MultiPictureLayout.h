// The sub-picture table of a multi-picture frame, read and checked: rows at most 1,
// 1..8 sub-pictures, a table of 16 bytes each inside the frame, data offsets ascending
// inside the body, rectangles inside the frame.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>

namespace klplay {

struct MultiSubPicture {
    int left, top, right, bottom;
    const uint8_t* data;
    int length;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct MultiPictureLayout {
    int rows = 0;
    int count = 0;
    MultiSubPicture pictures[8];
};

// False (the frame is skipped) for any layout that breaks the rules.
bool ReadMultiPictureLayout(const SF_FRAME_INFO& frame, MultiPictureLayout* layout);

} // namespace klplay
