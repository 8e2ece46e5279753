// The MPEG-4 Visual codec API of the playback library, over xvidcore: decodes each
// frame into the input's picture buffer.
#pragma once

#include "VideoDecode/IVideoDecode.h"

namespace klplay {

// Global set-up with the given processor flags (0: detect).
void MPEG4_DEC_Init(int cpuFlags);
// A decoder for the parameter's size, or null.
void* MPEG4_DEC_Open(const VIDEO_DECODE_OPEN_PARAM* param);
// nDataLen when the frame was consumed (with or without a picture), a negative codec
// result otherwise, -1 for null arguments.
int MPEG4_DEC_Decode(void* handle, const VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out);
void MPEG4_DEC_Close(void* handle);

} // namespace klplay
