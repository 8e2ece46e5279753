/*
 * Holds one atomic function pointer for each replaceable part and turns a create call into a call
 * through that pointer. Setters swap a slot and hand back what was there, so a caller can put the
 * old creator back later. With an empty slot a create call makes a do-nothing object, or answers
 * null for the parts that have none. Slots are read only when a part is made, so a swap changes
 * later graphs and leaves existing objects alone.
 */
#include "PlayGraph/CPlayFrontFactory.h"

#include "PlayGraph/NullFronts.h"

#include <atomic>
#include <new>

namespace klplay {

namespace {

// One atomic exchange, not a load and a store: of two setters racing on a slot, the later one gets
// the earlier one's creator back, so no registration disappears unseen.
template <class T>
T exchangeCreator(std::atomic<T>& slot, T creator)
{
    return slot.exchange(creator);
}

// The constexpr constructor fills these slots before any dynamic initialiser runs, so a static
// object elsewhere can register a creator at start-up without losing it to a later initialisation.
std::atomic<CPlayFrontFactory::VideoDecodeCreator> g_videoDecode{nullptr};
std::atomic<CPlayFrontFactory::VideoRenderCreator> g_videoRender{nullptr};
std::atomic<CPlayFrontFactory::IvsDrawerCreator> g_ivsDrawer{nullptr};
std::atomic<CPlayFrontFactory::MultiDecodeCreator> g_multiDecode{nullptr};
std::atomic<CPlayFrontFactory::PrivateRecoverCreator> g_privateRecover{nullptr};
std::atomic<CPlayFrontFactory::AudioDecodeCreator> g_audioDecode{nullptr};
std::atomic<CPlayFrontFactory::AudioRenderCreator> g_audioRender{nullptr};
std::atomic<CPlayFrontFactory::AudioRecorderCreator> g_audioRecorder{nullptr};
std::atomic<CPlayFrontFactory::RecorderCreator> g_recorder{nullptr};
std::atomic<CPlayFrontFactory::PreRecordCreator> g_preRecord{nullptr};
std::atomic<CPlayFrontFactory::TimePictureFunction> g_timePicture{nullptr};
std::atomic<CPlayFrontFactory::VideoAlgorithmCreator> g_videoAlgorithm{nullptr};
std::atomic<CPlayFrontFactory::DecryptCreator> g_decrypt{nullptr};

} // namespace

// The setter's type and the slot's type must agree: T is deduced from both arguments, so a
// mismatched pair fails to compile.
#define KLPLAY_FRONT_SETTER(Name, Type, slot)                                                      \
    CPlayFrontFactory::Type CPlayFrontFactory::Name(Type creator) { return exchangeCreator(slot, creator); }

KLPLAY_FRONT_SETTER(SetVideoDecodeCreator, VideoDecodeCreator, g_videoDecode)
KLPLAY_FRONT_SETTER(SetVideoRenderCreator, VideoRenderCreator, g_videoRender)
KLPLAY_FRONT_SETTER(SetIvsDrawerCreator, IvsDrawerCreator, g_ivsDrawer)
KLPLAY_FRONT_SETTER(SetMultiDecodeCreator, MultiDecodeCreator, g_multiDecode)
KLPLAY_FRONT_SETTER(SetPrivateRecoverCreator, PrivateRecoverCreator, g_privateRecover)
KLPLAY_FRONT_SETTER(SetAudioDecodeCreator, AudioDecodeCreator, g_audioDecode)
KLPLAY_FRONT_SETTER(SetAudioRenderCreator, AudioRenderCreator, g_audioRender)
KLPLAY_FRONT_SETTER(SetAudioRecorderCreator, AudioRecorderCreator, g_audioRecorder)
KLPLAY_FRONT_SETTER(SetRecorderCreator, RecorderCreator, g_recorder)
KLPLAY_FRONT_SETTER(SetPreRecordCreator, PreRecordCreator, g_preRecord)
KLPLAY_FRONT_SETTER(SetTimePictureFunction, TimePictureFunction, g_timePicture)

CPlayFrontFactory::TimePictureFunction CPlayFrontFactory::GetTimePictureFunction()
{
    // Hands out the function itself without calling it.
    return g_timePicture.load();
}
KLPLAY_FRONT_SETTER(SetVideoAlgorithmCreator, VideoAlgorithmCreator, g_videoAlgorithm)
KLPLAY_FRONT_SETTER(Set3rdDecryptCreator, DecryptCreator, g_decrypt)

IVideoDecodeFront* CPlayFrontFactory::CreateVideoDecode(int port)
{
    // The slot is read once into a local. Reading it again for the call would let a setter store
    // null between the test and the call.
    auto c = g_videoDecode.load();
    return c ? c(port) : new (std::nothrow) CNullVideoDecodeFront;
}

IVideoRenderFront* CPlayFrontFactory::CreateVideoRender(int port)
{
    auto c = g_videoRender.load();
    return c ? c(port) : new (std::nothrow) CNullVideoRenderFront;
}

IIvsDrawerFront* CPlayFrontFactory::CreateIvsDrawer(int port)
{
    auto c = g_ivsDrawer.load();
    return c ? c(port) : new (std::nothrow) CNullIvsDrawerFront;
}

IMultiDecodeFront* CPlayFrontFactory::CreateMultiDecode(int port, IMultiVideoDecode* receiver)
{
    auto c = g_multiDecode.load();
    // Null is a normal answer here, so the caller has to test it before use.
    return c ? c(port, receiver) : nullptr;
}

IPrivateRecoverFront* CPlayFrontFactory::CreatePrivateRecover(int port, IGetRefFrame* getter)
{
    auto c = g_privateRecover.load();
    return c ? c(port, getter) : nullptr;
}

IAudioDecodeFront* CPlayFrontFactory::CreateAudioDecode(int port)
{
    auto c = g_audioDecode.load();
    return c ? c(port) : new (std::nothrow) CNullAudioDecodeFront;
}

IAudioRenderFront* CPlayFrontFactory::CreateAudioRender(int port)
{
    auto c = g_audioRender.load();
    return c ? c(port) : new (std::nothrow) CNullAudioRenderFront;
}

IAudioRecorderFront* CPlayFrontFactory::CreateAudioRecorder()
{
    // This creator takes no port, so the object it makes is not told which graph asked for it.
    auto c = g_audioRecorder.load();
    return c ? c() : new (std::nothrow) CNullAudioRecorderFront;
}

IRecorderFront* CPlayFrontFactory::CreateRecorder(int port)
{
    auto c = g_recorder.load();
    return c ? c(port) : nullptr;
}

IPreRecordFront* CPlayFrontFactory::CreatePreRecord(int port)
{
    auto c = g_preRecord.load();
    return c ? c(port) : nullptr;
}

IVideoAlgorithmFront* CPlayFrontFactory::CreateVideoAlgorithm(int port)
{
    auto c = g_videoAlgorithm.load();
    return c ? c(port) : new (std::nothrow) CNullVideoAlgorithmFront;
}

I3rdDecryptFront* CPlayFrontFactory::Create3rdDecrypt(int port)
{
    auto c = g_decrypt.load();
    return c ? c(port) : new (std::nothrow) CNull3rdDecryptFront;
}

} // namespace klplay
