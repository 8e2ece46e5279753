/*
 * Picks the recorder class for a record type and creates it, the caller taking ownership.
 */
#include "MediaTool/RecorderClasses.h"

#include "MediaTool/CASFRecorder.h"
#include "MediaTool/CAVIRecorder.h"
#include "MediaTool/CPackageRecorder.h"
#include "MediaTool/RecordType.h"

#include <new>

namespace klplay {

IDataRecorder* CreateContainerRecorder(uint32_t type)
{
    switch (type) {
    case RECORD_AVI:
    case RECORD_AVI_RESIZE:
    case RECORD_SAVI: return new (std::nothrow) CAVIRecorder;
    case RECORD_ASF: return new (std::nothrow) CASFRecorder;
    case RECORD_MP4:
    case RECORD_MP4_ENCODE:
    case RECORD_MP4_NOSEEK:
    case RECORD_MP4_NOSEEK_ENCODE:
    case RECORD_TS:
    case RECORD_PS:
    case RECORD_KLAV_ENCODE:
    case RECORD_KLAV:
    // Despite its name this type goes to the packaging recorder, not to CASFRecorder.
    case RECORD_SASF:
    case RECORD_SMP4:
    case RECORD_STS:
    case RECORD_SPS: return new (std::nothrow) CPackageRecorder;
    // Types 0 and 3 end here too. Null can also mean a failed allocation.
    default: return nullptr;
    }
}

} // namespace klplay
