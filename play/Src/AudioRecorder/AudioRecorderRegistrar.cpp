// Gives the play graph's front factory the audio recorder.
#include "AudioRecorder/CAudioRecorder.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <new>

namespace klplay {

namespace {

IAudioRecorderFront* createAudioRecorder()
{
    return new (std::nothrow) CAudioRecorder;
}

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetAudioRecorderCreator(createAudioRecorder); }
};

const RegisterWithFactory g_register;

} // namespace

} // namespace klplay
