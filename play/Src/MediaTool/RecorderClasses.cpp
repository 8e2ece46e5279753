#include "MediaTool/RecorderClasses.h"

#include "MediaTool/RecordType.h"

#include <new>

namespace klplay {

IDataRecorder* CreateContainerRecorder(uint32_t /*type*/)
{
    return nullptr;
}

} // namespace klplay
