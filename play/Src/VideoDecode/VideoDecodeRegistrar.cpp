// Gives the play graph's front factory the video decode front.
#include "PlayGraph/CPlayFrontFactory.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/MultiDecode.h"
#include "VideoDecode/PrivateRecoverDecode.h"

#include <new>

namespace klplay {

namespace {

// Gives null instead of an exception when memory runs out, as do the two creators below.
IVideoDecodeFront* createVideoDecodeFront(int port)
{
    return new (std::nothrow) CVideoDecode(port);
}

IMultiDecodeFront* createMultiDecodeFront(int /*port*/, IMultiVideoDecode* receiver)
{
    return new (std::nothrow) CMultiDecode(receiver);
}

IPrivateRecoverFront* createPrivateRecoverFront(int /*port*/, IGetRefFrame* supply)
{
    return new (std::nothrow) CPrivateRecover(supply);
}

// The constructor exists for its side effect: it hands the three creators to the factory.
struct RegisterWithFactory {
    RegisterWithFactory()
    {
        CPlayFrontFactory::SetVideoDecodeCreator(createVideoDecodeFront);
        CPlayFrontFactory::SetMultiDecodeCreator(createMultiDecodeFront);
        CPlayFrontFactory::SetPrivateRecoverCreator(createPrivateRecoverFront);
    }
};

// Nothing reads this object. It stays at namespace scope so that registration runs during static
// initialisation, without an explicit call.
const RegisterWithFactory g_register;

} // namespace

} // namespace klplay
