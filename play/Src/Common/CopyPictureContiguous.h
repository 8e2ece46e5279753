// A growable picture buffer and the copy of a decoded picture into it: the Y, U and V
// planes one after the other, each row cut to its plane width (10-bit samples reduced
// to 8 bits).
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstddef>
#include <cstdint>

namespace klplay {

struct SF_PICTURE_BUFFER {
    uint8_t* pData = nullptr;
    size_t nSize = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
};

// 1 on success; 0 when a plane address is missing or memory runs out (the buffer is
// then freed).
int CopyPictureContiguous(SF_PICTURE_BUFFER* buffer, const SF_YUV_FRAME* picture);
void FreePictureBuffer(SF_PICTURE_BUFFER* buffer);

} // namespace klplay
