/*
 * Puts a handle-based C interface over two AAC encoders and picks one when the handle is
 * configured. Block control 0 passes PCM to the shared FrameMorph encoder; 1 and 2 gather it here
 * into whole frames for the own core. A handle is opened, configured, fed any number of times and
 * closed, and a channel count of 0 marks it as not configured, which makes encoding return -8.
 */
#include "aacenc.h"

#include "AACEnc.h"
#include "CAacLcEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace klplay {

namespace FM = Tarvo::FrameMorph;

namespace {

// The shared encoder stays open for the handle's whole life, even while the own core does the
// work. A non-null own core selects the path in AACEncEncode, and its staging buffer is created
// and dropped along with it.
struct AacEncoder {
    FM::AACEncHandle* encoder = nullptr;
    int channels = 0; // 0 while not configured
    int staged = 0;   // sample frames staged
    // Block-type controls 1 and 2: our own core, with its staging of one frame.
    std::unique_ptr<CAacLcEncoder> own;
    std::unique_ptr<int16_t[]> staging;
};

// Stages the input into frames of 1,024 samples per channel and encodes each completed one
// with the own core, the ADTS frames back to back at out.
int EncodeOwn(AacEncoder* e, const AACENC_INPUT* input, uint8_t* out, int* outLength)
{
    // Lengths in the loop count 16-bit values, while staged counts samples per channel. In stereo
    // a frame is 2,048 values, so with 1,000 staged the next copy takes at most 48 values, or 24
    // per channel. The caller has checked that the input holds whole sample frames, which keeps
    // the division by channels exact.
    const int capacity = *outLength;
    const uint8_t* src = input->pData;
    const int total = input->nLength / 2;
    const int frame = CAacLcEncoder::kFrameSamples * e->channels;
    int produced = 0;
    for (int done = 0; done < total;) {
        const int take = std::min(total - done, frame - e->staged * e->channels);
        std::memcpy(e->staging.get() + e->staged * e->channels, src + size_t(done) * 2, size_t(take) * 2);
        done += take;
        e->staged += take / e->channels;
        if (e->staged < CAacLcEncoder::kFrameSamples) continue;
        // Emptied before encoding, so a frame that fails is dropped rather than encoded again.
        e->staged = 0;
        const int n = e->own->EncodeFrame(e->staging.get(), out + produced, capacity - produced);
        // Frames already written stay counted in the output length; the rest of the input is not
        // staged.
        if (n < 0) {
            *outLength = produced;
            return -10;
        }
        produced += n;
    }
    *outLength = produced;
    return 0;
}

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
    // Flags 0x21 give block control 1 and object type 2; 0x01 gives the same, since type 0 stands
    // for 2.
    const int blockControl = config->nFlags & 0xF;
    int objectType = (config->nFlags >> 4) & 0xF;
    if (objectType == 0) {
        objectType = 2;
    }
    // FFmpeg's encoder chooses its own blocks: the controls 1 (no short blocks) and 2 (no
    // long blocks) go to our own core, which codes Low Complexity only. No SSR at all.
    if (blockControl > 2 || (blockControl != 0 && objectType != 2) ||
        FM::AACEncSetObjectType(e->encoder, objectType) != 0) {
        return -6;
    }
    // The old configuration and its staged samples go before the new one is tried. Channels is set
    // again only on success, so a failure below leaves the handle unconfigured.
    e->channels = 0;
    e->staged = 0;
    e->own.reset();
    e->staging.reset();
    if (blockControl != 0) {
        e->own.reset(new (std::nothrow) CAacLcEncoder);
        e->staging.reset(new (std::nothrow) int16_t[size_t(config->nChannels) * CAacLcEncoder::kFrameSamples]);
        if (!e->own || !e->staging) {
            e->own.reset();
            e->staging.reset();
            return -1;
        }
        const int rc = e->own->Open(config->nSampleRate, config->nChannels, config->nBitRate, blockControl);
        if (rc != 0) {
            e->own.reset();
            e->staging.reset();
            return rc;
        }
        e->channels = config->nChannels;
        return 0;
    }
    const FM::AACEncConfig c{config->nSampleRate, config->nChannels, config->nBitRate, 0};
    const int rc = FM::AACEncSetConfig(&c, e->encoder);
    if (rc != 0) {
        // Channel and setting refusals pass through; other failures are reported as -1.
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
    // The block align is known to be at least 2 here, so the remainder never divides by zero.
    if (input->nLength < 1 || input->nLength % input->nBlockAlign != 0) {
        return -3;
    }
    if (e->own) {
        return EncodeOwn(e, input, out, outLength);
    }
    const FM::AACEncInput in{input->pData, input->nLength, input->nBlockAlign, input->nChannels};
    const int rc = FM::AACEncEncode(e->encoder, &in, out, outLength);
    // Mirrors the fill of the shared encoder's frame for AACEncStagedSamples: 1,000 staged plus
    // 100 new leaves 76.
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
    // Read before the delete, which frees the field.
    const int rc = e->channels == 0 ? -8 : 0;
    FM::AACEncClose(e->encoder);
    delete e; // the own core goes with it
    return rc;
}

} // namespace klplay
