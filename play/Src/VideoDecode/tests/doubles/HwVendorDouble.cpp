// Stand-in for the vendor's hardware H.264 library: every frame after the first yields
// a surface numbered by the frame count; calls are counted for the tests.
#include "VideoDecode/HwDecodeApi.h"

namespace {
int g_frames = 0;
int g_given = 0;
int g_shown = 0;
} // namespace

extern "C" {

__attribute__((visibility("default"))) void* MEDIA_Open(const MEDIA_OPEN* record)
{
    return record != nullptr && record->nOne == 1 && record->nAlign == 16 ? &g_frames : nullptr;
}

__attribute__((visibility("default"))) int MEDIA_Decode(void*, const MEDIA_INPUT* input, MEDIA_OUTPUT* output)
{
    output->nSurface = input->nDataLen > 0 && g_frames++ > 0 ? g_frames : 0;
    return 0;
}

__attribute__((visibility("default"))) void MEDIA_Close(void*) {}

__attribute__((visibility("default"))) int MEDIA_Present(void*, int32_t surface)
{
    g_shown = surface;
    return 0;
}

__attribute__((visibility("default"))) int MEDIA_ThrowFrame(void*, int32_t surface)
{
    g_given = surface;
    return 0;
}

__attribute__((visibility("default"))) int double_given()
{
    return g_given;
}

__attribute__((visibility("default"))) int double_shown()
{
    return g_shown;
}
}
