// Stand-in for the platform-video library that lacks its release entry point.
#include "VideoDecode/HwDecodeApi.h"

extern "C" {

__attribute__((visibility("default"))) int hwdxva_init()
{
    return 0;
}

__attribute__((visibility("default"))) int hwdxva_create(const HWDXVA_CREATE*, HWDXVA_DECODER** out)
{
    *out = nullptr;
    return -1;
}
}
