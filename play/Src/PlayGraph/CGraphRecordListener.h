// The play graph's side of its recorders' events: each one goes to the user callback the
// recording functions registered with the port's callback manager.
#pragma once

#include "MediaTool/IRecordEventListener.h"

namespace klplay {

class CCallBackManager;

class CGraphRecordListener : public IRecordEventListener {
public:
    explicit CGraphRecordListener(CCallBackManager* callbacks) : m_pCallBack(callbacks) {}

    // Conversion callback with event 1 and (reopen, path); the recording goes on.
    int OnFrameRateChanged(int frameRate, uint32_t frameTime, int* reopen, char* path) override;
    // Conversion callback with event 2 and (reopen, path); the recording goes on.
    int OnResolutionChanged(int width, int height, uint32_t frameTime, int* reopen, char* path) override;
    // Record listener with the bytes, their length and the file offset (low, high).
    int OnRecordData(const uint8_t* data, uint32_t length, uint32_t offsetLow, uint32_t offsetHigh) override;
    // Segment listener with the finished file's path and size.
    int OnSegmentClosed(const char* path, uint64_t size) override;

private:
    CCallBackManager* m_pCallBack;
};

} // namespace klplay
