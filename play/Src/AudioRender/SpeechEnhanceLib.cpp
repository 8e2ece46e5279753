/*
 * Implements the enhancer behind an opaque handle on top of WebRTC's noise suppression, which is
 * loaded at run time. An instance is made by Speech_enhance_init, configured by
 * Speech_enhance_setFormat and only then usable by Speech_enhance, which collects samples into
 * fixed blocks, suppresses noise, optionally limits the band and writes the finished blocks.
 * Samples short of a block wait in the instance for the next call. The library binding is shared
 * by the whole process under its own lock, while an instance has no lock, so its calls must not
 * overlap.
 */
#include "AudioRender/SpeechEnhanceLib.h"

#include "AudioRender/CSpectralBand.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace klplay {

namespace {

// State of one stream. It owns apm through a raw pointer, so it has to be freed with Release; a
// plain delete would leak the processor.
struct Enhancer {
    webrtc::AudioProcessing* apm = nullptr;
    webrtc::AudioFrame frame;
    int16_t block[480] = {};
    int gathered = 0;
    int blockLength = 0;
    int rate = 0;
    int stride = 0;
    int lowBin = 0;
    int highBin = 0;
    std::unique_ptr<CSpectralBand> band; // none when the whole band is kept
};

using Create = webrtc::AudioProcessing* (*)();

// The WebRTC library is opened when speech enhancement is first set up, not when the
// playback library loads.
struct Binding {
    std::mutex lock;
    std::string library = "libwebrtc_audio_processing.so.1";
    bool bound = false;
    bool failureTold = false;
    Create create = nullptr;
};

Binding& TheBinding()
{
    static Binding b;
    return b;
}

// Null when the library is missing.
Create BoundCreate(bool* firstFailure)
{
    Binding& b = TheBinding();
    std::lock_guard<std::mutex> lock(b.lock);
    if (!b.bound) {
        // Set before the outcome is known, so a missing library is not searched for again on each
        // block; only a rebind allows another attempt.
        b.bound = true;
        // The library handle is not kept and never closed, so the code behind create and the
        // objects it made stays loaded.
        void* library = dlopen(b.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The symbol is a mangled C++ name, so the lookup works only with a library that exports
        // this exact signature.
        b.create = library ? reinterpret_cast<Create>(dlsym(library, "_ZN6webrtc15AudioProcessing6CreateEv")) : nullptr;
    }
    if (firstFailure != nullptr) {
        *firstFailure = b.create == nullptr && !b.failureTold;
    }
    // A call without firstFailure also uses up the one report, so a caller that wants to log the
    // failure must bind before CreateProcessing runs.
    if (b.create == nullptr) {
        b.failureTold = true;
    }
    return b.create;
}

webrtc::AudioProcessing* CreateProcessing()
{
    const Create create = BoundCreate(nullptr);
    return create ? create() : nullptr;
}

webrtc::NoiseSuppression::Level LevelOf(int level)
{
    switch (level) {
    case 0:
        return webrtc::NoiseSuppression::kLow;
    case 1:
        return webrtc::NoiseSuppression::kModerate;
    case 2:
        return webrtc::NoiseSuppression::kHigh;
    default:
        // Level 4 (level 3 with almost no floor on the suppression gain) answers as level 3:
        // the suppressor sets its gain floor only through its four levels.
        return webrtc::NoiseSuppression::kVeryHigh;
    }
}

void Release(Enhancer* e)
{
    delete e->apm;
    delete e;
}

} // namespace

int SpeechEnhanceBindLibrary(bool* firstFailure)
{
    return BoundCreate(firstFailure) != nullptr ? 1 : 0;
}

// All the state is reset together, so the next bind tries again and can report a failure again.
// Instances that already exist keep their processor.
void SpeechEnhanceRebindForTest(const char* library)
{
    Binding& b = TheBinding();
    std::lock_guard<std::mutex> lock(b.lock);
    b.library = library;
    b.bound = false;
    b.failureTold = false;
    b.create = nullptr;
}

const char* SpeechEnhanceGetVersion()
{
    return "40044";
}

// The new instance has no processor yet, so Speech_enhance refuses it until a format is set.
int Speech_enhance_init(void** handle)
{
    if (handle == nullptr) {
        return -2;
    }
    *handle = new (std::nothrow) Enhancer;
    return *handle != nullptr ? 0 : -1;
}

int Speech_enhance_setFormat(void** handle, const SENHANCE_FORMAT* format)
{
    if (handle == nullptr || *handle == nullptr || format == nullptr) {
        return -2;
    }
    const int rate = format->nSampleRate;
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) {
        return -7;
    }
    // The refusals up to here leave the instance alive and its earlier format in force, so the
    // caller still has to release it.
    if (format->nStride <= 0) {
        return -8;
    }
    if (format->nLevel < 0 || format->nLevel > 4) {
        return -9;
    }
    if (format->nLowHz < 0 || format->nLowHz > rate / 2 || format->nHighHz < format->nLowHz ||
        format->nHighHz > rate / 2) {
        return -10;
    }
    auto* e = static_cast<Enhancer*>(*handle);
    // The format may be set again on a live instance: the old processor goes first, and the
    // partial block is dropped further down.
    delete e->apm;
    e->apm = CreateProcessing();
    // 32 and 48 kHz samples are not resampled; they are handed over labelled as 16 kHz.
    const int processRate = rate == 8000 ? 8000 : 16000;
    if (e->apm == nullptr || e->apm->noise_suppression()->Enable(true) != 0 ||
        e->apm->noise_suppression()->set_level(LevelOf(format->nLevel)) != 0) {
        Release(e);
        *handle = nullptr;
        return -1;
    }
    const int analysis = rate == 8000 ? 128 : 256;
    e->blockLength = rate == 8000 ? 80 : 160;
    e->gathered = 0;
    e->rate = rate;
    e->stride = format->nStride;
    // Converts Hz to bins, rounding down. At 16000 Hz a bin is 62.5 Hz wide, so 300 Hz gives 300 *
    // 256 / 16000 = 4 and 3400 Hz gives 54: bins 4 to 53 are kept.
    e->lowBin = format->nLowHz * analysis / rate;
    e->highBin = format->nHighHz * analysis / rate;
    e->band.reset();
    // Without a filter the output also escapes its delay of one analysis length.
    if (e->lowBin > 0 || e->highBin < analysis / 2) {
        e->band.reset(new (std::nothrow) CSpectralBand(analysis, e->lowBin, e->highBin));
        if (e->band == nullptr) {
            Release(e);
            *handle = nullptr;
            return -1;
        }
    }
    e->frame.sample_rate_hz_ = processRate;
    e->frame.num_channels_ = 1;
    e->frame.samples_per_channel_ = size_t(e->blockLength);
    return 0;
}

int Speech_enhance(void* handle, const SENHANCE_INPUT* in, SENHANCE_OUTPUT* out)
{
    if (handle == nullptr || in == nullptr) {
        return -2;
    }
    auto* e = static_cast<Enhancer*>(handle);
    if (in->nChannels != 1) {
        return -5;
    }
    if (in->nLength <= 0) {
        return -4;
    }
    if (in->nBits != 16) {
        return -6;
    }
    // The block length and the processor were chosen for the rate given to setFormat, so another
    // rate needs a new format first.
    if (in->nSampleRate != e->rate) {
        return -7;
    }
    if (in->pData == nullptr || out == nullptr || out->pData == nullptr) {
        return -3;
    }
    if (e->stride <= 0 || e->apm == nullptr) {
        return -8;
    }
    out->nSampleRate = in->nSampleRate;
    // No capacity is passed in: the buffer must have room for the samples gathered earlier plus
    // those of this call. The length stays 0 if no block is completed.
    out->nLength = 0;
    out->nBits = 16;
    out->nStride = e->stride;
    out->nChannels = 1;
    const int step = in->nBlockAlign > 0 ? in->nBlockAlign : 2;
    for (int pos = 0; pos + 2 <= in->nLength; pos += step) {
        // At 8 kHz a call with 100 samples writes 80 and keeps 20; the next 100 make 120, so 80
        // are written and 40 kept.
        e->block[e->gathered++] = int16_t(uint16_t(in->pData[pos] | (in->pData[pos + 1] << 8)));
        if (e->gathered < e->blockLength) {
            continue;
        }
        e->gathered = 0;
        e->frame.sample_rate_hz_ = e->rate == 8000 ? 8000 : 16000;
        e->frame.num_channels_ = 1;
        e->frame.samples_per_channel_ = size_t(e->blockLength);
        for (int i = 0; i < e->blockLength; ++i) {
            e->frame.data_[i] = e->block[i];
        }
        // The frame is both input and output of the call, so after a failure it is filled again
        // from the gathered copy.
        if (e->apm->ProcessStream(&e->frame) != 0) {
            // The block passes unchanged.
            for (int i = 0; i < e->blockLength; ++i) {
                e->frame.data_[i] = e->block[i];
            }
        }
        // Runs for blocks that failed suppression too, which keeps the filter's overlap and delay
        // continuous.
        if (e->band != nullptr) {
            // The suppression band: a short-time transform of the suppressor's analysis length
            // zeroes the bins outside it before its inverse.
            e->band->Process(e->frame.data_, e->blockLength);
        }
        for (int i = 0; i < e->blockLength; ++i) {
            uint8_t* p = out->pData + out->nLength;
            p[0] = uint8_t(e->frame.data_[i]);
            p[1] = uint8_t(uint16_t(e->frame.data_[i]) >> 8);
            // Advances by the stride from setFormat, not by the input's nBlockAlign, so a wider
            // stride leaves the bytes between samples untouched.
            out->nLength += e->stride;
        }
    }
    return 0;
}

// Clearing the caller's handle makes a second call return -2 instead of freeing the instance
// twice.
int Speech_enhance_deinit(void** handle)
{
    if (handle == nullptr || *handle == nullptr) {
        return -2;
    }
    Release(static_cast<Enhancer*>(*handle));
    *handle = nullptr;
    return 0;
}

} // namespace klplay
