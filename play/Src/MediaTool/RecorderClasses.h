// The container recorders of the record types above 0 and 3 (AVI, ASF, packaged).
#pragma once

#include "MediaTool/IDataRecorder.h"

namespace klplay {

// A new recorder for the type, or null when the type has none.
IDataRecorder* CreateContainerRecorder(uint32_t type);

} // namespace klplay
