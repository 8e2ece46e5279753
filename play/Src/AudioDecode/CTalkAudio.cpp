/*
 * Passes payloads through unchanged, with CPCM16's copy and size limit.
 */
#include "AudioDecode/CTalkAudio.h"

#include "AudioDecode/CPCM16.h"

namespace klplay {

int CTalkAudio::Decode(const SF_FRAME_INFO* frame, SF_AUDIO_PCM* pcm)
{
    return CPCM16::CopyPayload(frame, pcm);
}

} // namespace klplay
