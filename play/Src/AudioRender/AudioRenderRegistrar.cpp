// Gives the play graph's front factory the audio render front.
#include "AudioRender/CAudioRender.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <new>

namespace klplay {

namespace {

IAudioRenderFront* createAudioRenderFront(int /*port*/)
{
    return new (std::nothrow) CAudioRender;
}

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetAudioRenderCreator(createAudioRenderFront); }
};

const RegisterWithFactory g_register;

} // namespace

} // namespace klplay
