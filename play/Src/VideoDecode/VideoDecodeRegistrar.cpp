// Gives the play graph's front factory the video decode front.
#include "PlayGraph/CPlayFrontFactory.h"
#include "VideoDecode/CVideoDecode.h"

#include <new>

namespace klplay {

namespace {

IVideoDecodeFront* createVideoDecodeFront(int port)
{
    return new (std::nothrow) CVideoDecode(port);
}

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetVideoDecodeCreator(createVideoDecodeFront); }
};

const RegisterWithFactory g_register;

} // namespace

} // namespace klplay
