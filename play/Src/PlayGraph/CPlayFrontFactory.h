// Makes the fronts of a play graph: one creator per front, registered by the part of the
// library that implements it; without one the null front is made (none for the
// recorder, the pre-record ring, the multi-picture decoder and privacy recovery).
#pragma once

#include "PlayGraph/PlayFronts.h"
#include "klplay/PlayAPI.h"

namespace klplay {

class CPlayFrontFactory {
public:
    typedef IVideoDecodeFront* (*VideoDecodeCreator)(int port);
    typedef IVideoRenderFront* (*VideoRenderCreator)(int port);
    typedef IIvsDrawerFront* (*IvsDrawerCreator)(int port);
    typedef IMultiDecodeFront* (*MultiDecodeCreator)(int port, IMultiVideoDecode* receiver);
    typedef IPrivateRecoverFront* (*PrivateRecoverCreator)(int port, IGetRefFrame* getter);
    typedef IAudioDecodeFront* (*AudioDecodeCreator)(int port);
    typedef IAudioRenderFront* (*AudioRenderCreator)(int port);
    typedef IAudioRecorderFront* (*AudioRecorderCreator)();
    typedef IRecorderFront* (*RecorderCreator)(int port);
    typedef IPreRecordFront* (*PreRecordCreator)(int port);
    typedef IVideoAlgorithmFront* (*VideoAlgorithmCreator)(int port);
    typedef I3rdDecryptFront* (*DecryptCreator)(int port);
    // The picture at a wall-clock second of a file (1, 0, -1, -2), served by the recording part.
    typedef int (*TimePictureFunction)(const char* path, const PLAY_DATETIME* time,
                                       PLAY_TIMEPICTURE_CALLBACK picture, void* user);

    // Each setter returns the creator it replaces; null restores the default.
    static VideoDecodeCreator SetVideoDecodeCreator(VideoDecodeCreator creator);
    static VideoRenderCreator SetVideoRenderCreator(VideoRenderCreator creator);
    static IvsDrawerCreator SetIvsDrawerCreator(IvsDrawerCreator creator);
    static MultiDecodeCreator SetMultiDecodeCreator(MultiDecodeCreator creator);
    static PrivateRecoverCreator SetPrivateRecoverCreator(PrivateRecoverCreator creator);
    static AudioDecodeCreator SetAudioDecodeCreator(AudioDecodeCreator creator);
    static AudioRenderCreator SetAudioRenderCreator(AudioRenderCreator creator);
    static AudioRecorderCreator SetAudioRecorderCreator(AudioRecorderCreator creator);
    static RecorderCreator SetRecorderCreator(RecorderCreator creator);
    static PreRecordCreator SetPreRecordCreator(PreRecordCreator creator);
    static VideoAlgorithmCreator SetVideoAlgorithmCreator(VideoAlgorithmCreator creator);
    static DecryptCreator Set3rdDecryptCreator(DecryptCreator creator);
    static TimePictureFunction SetTimePictureFunction(TimePictureFunction function);

    static IVideoDecodeFront* CreateVideoDecode(int port);
    static IVideoRenderFront* CreateVideoRender(int port);
    static IIvsDrawerFront* CreateIvsDrawer(int port);
    static IMultiDecodeFront* CreateMultiDecode(int port, IMultiVideoDecode* receiver);
    static IPrivateRecoverFront* CreatePrivateRecover(int port, IGetRefFrame* getter);
    static IAudioDecodeFront* CreateAudioDecode(int port);
    static IAudioRenderFront* CreateAudioRender(int port);
    static IAudioRecorderFront* CreateAudioRecorder();
    static IRecorderFront* CreateRecorder(int port);
    static IPreRecordFront* CreatePreRecord(int port);
    static IVideoAlgorithmFront* CreateVideoAlgorithm(int port);
    static I3rdDecryptFront* Create3rdDecrypt(int port);
    // Null when no part serves it.
    static TimePictureFunction GetTimePictureFunction();
};

} // namespace klplay
