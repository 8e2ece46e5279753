/*
 * Maps an audio type code to the function that creates its decoder. Creation finds the type's slot
 * and calls the creator stored there; a creator can be swapped at run time, and the table itself
 * never grows or shrinks.
 */
#include "AudioDecode/AudioDecoderTable.h"

#include "AudioDecode/CAAC.h"
#include "AudioDecode/CAMR.h"
#include "AudioDecode/CG711.h"
#include "AudioDecode/CG722_1.h"
#include "AudioDecode/CG723_1.h"
#include "AudioDecode/CG726.h"
#include "AudioDecode/CG729.h"
#include "AudioDecode/CIMA.h"
#include "AudioDecode/CMP2.h"
#include "AudioDecode/CMP3.h"
#include "AudioDecode/CMSAdpcm.h"
#include "AudioDecode/COGG.h"
#include "AudioDecode/COPUS.h"
#include "AudioDecode/CPCM16.h"
#include "AudioDecode/CPCM8.h"
#include "AudioDecode/CTalkAudio.h"

#include <atomic>
#include <new>

namespace klplay {

namespace {

template <class T> ISFAudioDecode* Make()
{
    // A failed allocation gives null instead of throwing, so callers must test the result.
    return new (std::nothrow) T;
}

// Only create changes after start-up; it is atomic so that a swap can run alongside decoder
// creation.
struct Slot {
    int type;
    std::atomic<AudioDecoderCreator> create;
};

// In the order the types are tried.
Slot g_slots[] = {
    {AUDIO_PCM8, Make<CPCM8>},
    {AUDIO_PCM16, Make<CPCM16>},
    {AUDIO_PCM16B, Make<CPCM16>},
    {AUDIO_G711A, Make<CG711a>},
    {AUDIO_G711U_B, Make<CG711u>},
    {AUDIO_G711U, Make<CG711u>},
    {AUDIO_AAC, Make<CAAC>},
    {AUDIO_MP2, Make<CMP2>},
    {AUDIO_G722_1, Make<CG722_1>},
    {AUDIO_G729, Make<CG729>},
    {AUDIO_G726_40, Make<CG726>},
    {AUDIO_G726_32, Make<CG726>},
    {AUDIO_G726_24, Make<CG726>},
    {AUDIO_G726_16, Make<CG726>},
    {AUDIO_G723_1, Make<CG723_1>},
    {AUDIO_MP3, Make<CMP3>},
    {AUDIO_OGG, Make<COGG>},
    {AUDIO_AMR, Make<CAMR>},
    {AUDIO_TALK, Make<CTalkAudio>},
    {AUDIO_MS_ADPCM, Make<CMSAdpcm>},
    {AUDIO_IMA, Make<CIMA>},
    {AUDIO_OPUS, Make<COPUS>},
};

Slot* Find(int type)
{
    for (Slot& s : g_slots) {
        if (s.type == type) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace

ISFAudioDecode* CreateAudioDecoder(int encodeType)
{
    Slot* s = Find(encodeType);
    // Loaded once into a local, so a swap to null between the test and the call cannot matter.
    const AudioDecoderCreator create = s != nullptr ? s->create.load() : nullptr;
    return create != nullptr ? create() : nullptr;
}

// Returns the previous creator so the caller can put it back. A null creator turns the type off;
// an unlisted type changes nothing and also gives null.
AudioDecoderCreator SetAudioDecoderCreator(int encodeType, AudioDecoderCreator creator)
{
    Slot* s = Find(encodeType);
    return s != nullptr ? s->create.exchange(creator) : nullptr;
}

} // namespace klplay
