#include "aacenc.h"

#include "AACEnc.h"

#include <new>

namespace klplay {

namespace FM = Tarvo::FrameMorph;

namespace {

struct AacEncoder {
    FM::AACEncHandle* encoder = nullptr;
    int channels = 0; // 0 while not configured
    int staged = 0;   // sample frames staged
};

} // namespace

const char* AACEncGetVersion()
{
    return "187627";
}

int AACEncOpen(void** handle)
{
    if (handle == nullptr) {
        return -2;
    }
    auto* e = new (std::nothrow) AacEncoder;
    if (e == nullptr || FM::AACEncOpen(&e->encoder) != 0) {
        delete e;
        *handle = nullptr;
        return -1;
    }
    *handle = e;
    return 0;
}

int AACEncSetConfig(const AACENC_CONFIG* config, void** handle)
{
    if (config == nullptr || handle == nullptr || *handle == nullptr) {
        return -2;
    }
    if (config->nChannels < 1 || config->nChannels > 6) {
        return -8;
    }
    auto* e = static_cast<AacEncoder*>(*handle);
    const int blockControl = config->nFlags & 0xF;
    int objectType = (config->nFlags >> 4) & 0xF;
    if (objectType == 0) {
        objectType = 2;
    }
    // The encoder has no block-type control, and no SSR.
    if (blockControl != 0 || FM::AACEncSetObjectType(e->encoder, objectType) != 0) {
        return -6;
    }
    e->channels = 0;
    e->staged = 0;
    const FM::AACEncConfig c{config->nSampleRate, config->nChannels, config->nBitRate, 0};
    const int rc = FM::AACEncSetConfig(&c, e->encoder);
    if (rc != 0) {
        return rc == -8 ? -8 : rc == -6 ? -6 : -1;
    }
    e->channels = config->nChannels;
    return 0;
}

int AACEncEncode(void* handle, const AACENC_INPUT* input, uint8_t* out, int* outLength)
{
    if (handle == nullptr || input == nullptr || input->pData == nullptr || out == nullptr || outLength == nullptr) {
        return -2;
    }
    auto* e = static_cast<AacEncoder*>(handle);
    if (e->channels == 0 || input->nChannels != e->channels) {
        return -8;
    }
    if (input->nBlockAlign != 2 * e->channels) {
        return -7;
    }
    if (input->nLength < 1 || input->nLength % input->nBlockAlign != 0) {
        return -3;
    }
    const FM::AACEncInput in{input->pData, input->nLength, input->nBlockAlign, input->nChannels};
    const int rc = FM::AACEncEncode(e->encoder, &in, out, outLength);
    e->staged = (e->staged + input->nLength / input->nBlockAlign) % 1024;
    return rc;
}

int AACEncStagedSamples(void* handle)
{
    return handle != nullptr ? static_cast<AacEncoder*>(handle)->staged : 0;
}

int AACEncClose(void* handle)
{
    if (handle == nullptr) {
        return -2;
    }
    auto* e = static_cast<AacEncoder*>(handle);
    const int rc = e->channels == 0 ? -8 : 0;
    FM::AACEncClose(e->encoder);
    delete e;
    return rc;
}

} // namespace klplay
