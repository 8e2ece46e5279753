// Gives the play graph's front factory the video decode front.
#include "PlayGraph/CPlayFrontFactory.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/MultiDecode.h"

#include <new>

namespace klplay {

namespace {

IVideoDecodeFront* createVideoDecodeFront(int port)
{
    return new (std::nothrow) CVideoDecode(port);
}

IMultiDecodeFront* createMultiDecodeFront(int /*port*/, IMultiVideoDecode* receiver)
{
    return new (std::nothrow) CMultiDecode(receiver);
}

struct RegisterWithFactory {
    RegisterWithFactory()
    {
        CPlayFrontFactory::SetVideoDecodeCreator(createVideoDecodeFront);
        CPlayFrontFactory::SetMultiDecodeCreator(createMultiDecodeFront);
    }
};

const RegisterWithFactory g_register;

} // namespace

} // namespace klplay
