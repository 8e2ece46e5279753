// A listener that records every event of a recording, in order.
#pragma once

#include "MediaTool/IRecordEventListener.h"

#include <cstring>
#include <string>
#include <vector>

namespace klplay::test {

class RecordingListener : public IRecordEventListener {
public:
    struct Event {
        char kind;  // 'f' frame rate, 'r' resolution, 'd' data, 's' segment
        std::string path;
        uint64_t value = 0;  // size, offset or frame rate
        int width = 0;
        int height = 0;
    };

    int OnFrameRateChanged(int frameRate, uint32_t, int* reopen, char* path) override
    {
        events.push_back({'f', "", uint64_t(frameRate)});
        return Answer(reopen, path);
    }
    int OnResolutionChanged(int width, int height, uint32_t, int* reopen, char* path) override
    {
        events.push_back({'r', "", 0, width, height});
        return Answer(reopen, path);
    }
    int OnRecordData(const uint8_t* data, uint32_t length, uint32_t low, uint32_t high) override
    {
        const uint64_t offset = (uint64_t(high) << 32) | low;
        if (data != nullptr) {
            if (memory.size() < offset + length) {
                memory.resize(offset + length);
            }
            std::memcpy(memory.data() + offset, data, length);
        }
        ++dataCalls;
        lastOffsets.push_back(offset);
        return 0;
    }
    int OnSegmentClosed(const char* path, uint64_t size) override
    {
        events.push_back({'s', path ? path : "", size});
        return 0;
    }

    std::vector<Event> events;
    std::vector<uint8_t> memory;  // what OnRecordData described, laid out by offset
    std::vector<uint64_t> lastOffsets;
    int dataCalls = 0;
    // Answer to parameter changes: 0 stops; with reopenPath set the recording moves.
    int answer = 1;
    std::string reopenPath;

private:
    int Answer(int* reopen, char* path)
    {
        if (!reopenPath.empty() && reopen && path) {
            *reopen = 1;
            std::strncpy(path, reopenPath.c_str(), 511);
        }
        return answer;
    }
};

} // namespace klplay::test
