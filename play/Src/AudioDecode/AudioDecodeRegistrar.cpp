// Gives the play graph's front factory the audio decode front.
#include "AudioDecode/CAudioDecode.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <new>

namespace klplay {

namespace {

IAudioDecodeFront* createAudioDecodeFront(int /*port*/)
{
    return new (std::nothrow) CAudioDecode;
}

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetAudioDecodeCreator(createAudioDecodeFront); }
};

const RegisterWithFactory g_register;

} // namespace

} // namespace klplay
