// The decode front's table of codec classes by encode type.
#pragma once

#include "AudioDecode/ISFAudioDecode.h"

namespace klplay {

typedef ISFAudioDecode* (*AudioDecoderCreator)();

// The codec object for an encode type, or null for a type without codec (or no memory).
ISFAudioDecode* CreateAudioDecoder(int encodeType);

// Installs the creator of an encode type's slot (the codecs built elsewhere fill theirs
// this way); returns the one it replaces. Unknown types are ignored.
AudioDecoderCreator SetAudioDecoderCreator(int encodeType, AudioDecoderCreator creator);

} // namespace klplay
