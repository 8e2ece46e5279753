// Registers the recorder front, the pre-record ring and the picture at a time of a file with the play graph's front
// factory when the library loads.
#include "MediaTool/CPreRecord.h"
#include "MediaTool/CRecorder.h"
#include "MediaTool/CTakePicture.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <new>

namespace klplay {

namespace {

IRecorderFront* MakeRecorder(int port)
{
    return new (std::nothrow) CRecorder(port);
}

IPreRecordFront* MakePreRecord(int port)
{
    return new (std::nothrow) CPreRecord(port);
}

int TakePicture(const char* path, const PLAY_DATETIME* time, PLAY_TIMEPICTURE_CALLBACK picture, void* user)
{
    CTakePicture take;
    return take.GetTimePicture(path, time, picture, user);
}

struct RecorderRegistration {
    RecorderRegistration()
    {
        CPlayFrontFactory::SetRecorderCreator(&MakeRecorder);
        CPlayFrontFactory::SetPreRecordCreator(&MakePreRecord);
        CPlayFrontFactory::SetTimePictureFunction(&TakePicture);
    }
};

const RecorderRegistration g_registration;

} // namespace

} // namespace klplay
