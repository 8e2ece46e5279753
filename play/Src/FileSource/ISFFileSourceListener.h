// What a file source reports to the play graph about indexing, time and progress.
#pragma once

#include "Common/SFFrameInfo.h"

namespace klplay {

class ISFFileSourceListener {
public:
    virtual ~ISFFileSourceListener() = default;
    virtual void OnFileIndexCreated(int result) = 0;
    virtual void OnFileTimeDone(uint32_t start, uint32_t end) = 0;
    virtual void OnFrameInfo(SF_INDEX_INFO* entry, int last) = 0;
    virtual void OnIndexProgress(double fraction) = 0;
    virtual void OnPercent(int percent) = 0;
};

} // namespace klplay
