// MPEG-4 Visual decoding through the library's own MPEG-4 codec API.
#pragma once

#include "VideoDecode/IVideoDecode.h"

namespace klplay {

// Filled by position from kOwnMpeg4, so the field order must match that list.
struct MPEG4_API_TABLE {
    void (*Init)(int);
    void* (*Open)(const VIDEO_DECODE_OPEN_PARAM*);
    int (*Decode)(void*, const VIDEO_DECODE_INPUT*, SF_YUV_FRAME*);
    void (*Close)(void*);
};

const MPEG4_API_TABLE* LoadMpeg4Library();

// Owns one codec handle from Open until Close or destruction. Close returns -1 when there is no
// handle, so calling it twice does no harm.
class Mpeg4Decoder : public IVideoDecode {
public:
    Mpeg4Decoder() = default;
    ~Mpeg4Decoder() override;

    int Open(const VIDEO_DECODE_OPEN_PARAM* param) override;
    int Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out) override;
    int Close() override;

private:
    const MPEG4_API_TABLE* m_pApi = nullptr;
    void* m_hHandle = nullptr;
};

} // namespace klplay
