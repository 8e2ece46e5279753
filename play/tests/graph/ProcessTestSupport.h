// Helpers of the picture-processing tests: the decode callback's pictures kept whole,
// ffmpeg's own filtered decode of a recording, and a port played to its end.
#pragma once

#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace klplay::test {

struct RawPicture {
    std::vector<uint8_t> bytes; // packed Y, U, V
    int width;
    int height;
};

class RawCollector {
public:
    static void OnDecoded(int /*port*/, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user,
                          intptr_t /*id*/)
    {
        auto* self = static_cast<RawCollector*>(user);
        if (info == nullptr || info->nType != 3 || buffer == nullptr || size <= 0) {
            return;
        }
        std::lock_guard<std::mutex> guard(self->lock);
        self->pictures.push_back(RawPicture{std::vector<uint8_t>(buffer, buffer + size), info->nWidth, info->nHeight});
    }
    static void OnFileEnd(int /*port*/, void* user) { static_cast<RawCollector*>(user)->ends.fetch_add(1); }

    std::vector<RawPicture> Pictures()
    {
        std::lock_guard<std::mutex> guard(lock);
        return pictures;
    }

    std::mutex lock;
    std::vector<RawPicture> pictures;
    std::atomic<int> ends{0};
};

// ffmpeg's decode of path through the filter (none when empty) as packed yuv420p frames.
inline std::vector<std::vector<uint8_t>> FfmpegFrames(const std::string& path, const std::string& filter, int width,
                                                      int height)
{
    std::vector<std::vector<uint8_t>> frames;
    const std::string vf = filter.empty() ? std::string() : " -vf '" + filter + "'";
    FILE* p = popen(("ffmpeg -nostdin -v error -i '" + path + "' -an" + vf + " -f rawvideo -pix_fmt yuv420p -").c_str(),
                    "r");
    if (p == nullptr) {
        return frames;
    }
    const size_t size = size_t(width) * size_t(height) * 3 / 2;
    std::vector<uint8_t> frame(size);
    while (std::fread(frame.data(), 1, size, p) == size) {
        frames.push_back(frame);
    }
    pclose(p);
    return frames;
}

// Opens path on a free port, lets `setup` change the port's settings, plays it without a
// window to its end and closes it; the decode callback's pictures are in `c`.
inline void PlayToEnd(const std::string& path, RawCollector& c, const std::function<void(int)>& setup)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetDecCallBackEx(port, &RawCollector::OnDecoded, &c), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &RawCollector::OnFileEnd, &c), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    setup(port);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return c.ends.load() > 0; }));
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
}

} // namespace klplay::test
