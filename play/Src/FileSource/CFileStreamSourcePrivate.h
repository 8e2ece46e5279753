// What the CFileStreamSource*.cpp files share, included first by each: the headers they use,
// the byte readers and record names they take in, and one log source name for all of them.
#pragma once

#include "FileSource/CFileStreamSource.h"

#include "Common/CDateTime.h"
#include "Common/CFileEFS.h"
#include "Common/ConvertFrameInfo.h"
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "SF_Platform/SFLastError.h"
#include "StreamAnalyzer/CSFFrameSift.h"
#include "framesift/FrameSiftAPI.h"
#include "utils/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

// The methods split out of CFileStreamSource.cpp log under its name.
#undef SF_LOG_FILE
#define SF_LOG_FILE "Src/FileSource/CFileStreamSource.cpp"

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::ReadLe64;
using Tarvo::Utils::WriteLe16;

namespace klplay {

using Tarvo::FrameSift::FS_FRAME_INFO;
using Tarvo::FrameSift::FS_INDEX_INFO;

} // namespace klplay
