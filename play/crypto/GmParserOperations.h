// The GM operations the playback library's parser copy uses, over the module's tables.
#pragma once

#include "Tools/FSGmOperations.h"

namespace klplay {

const Tarvo::FrameSift::FS_GM_OPERATIONS* GmParserOperations();

} // namespace klplay
