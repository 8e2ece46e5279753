// What the index builder tells its file source.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

class IFileParserListener {
public:
    virtual ~IFileParserListener() = default;
    virtual void OnIndexEntry(SF_INDEX_INFO* entry) = 0;
    virtual void OnIndexFinished() = 0;
    virtual void OnIndexFailed() = 0;
    virtual void OnIndexReset() = 0;
    // First and last absolute time of the file in seconds.
    virtual void OnFileTime(int start, int end) = 0;
    virtual void OnIndexProgress(int percent) = 0;
};

} // namespace klplay
