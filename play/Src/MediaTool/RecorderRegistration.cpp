// Registers the recorder front and the pre-record ring with the play graph's front
// factory when the library loads.
#include "MediaTool/CPreRecord.h"
#include "MediaTool/CRecorder.h"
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

struct RecorderRegistration {
    RecorderRegistration()
    {
        CPlayFrontFactory::SetRecorderCreator(&MakeRecorder);
        CPlayFrontFactory::SetPreRecordCreator(&MakePreRecord);
    }
};

const RecorderRegistration g_registration;

} // namespace

} // namespace klplay
