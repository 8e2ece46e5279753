// The per-frame information callbacks of key frames, on a KLAV recording written by the
// library's packager: the fisheye information (mounting, circle, ratio, gain) in its
// order, and the multi-sensor data, reported only for frames that give both of its sizes,
// at its place inside the frame.
#include "GraphTestSupport.h"

#include "framewrap/FrameWrapAPI.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace FrameInfoCallbacksTest_cpp {
namespace {

// The last frame of `out` (a KLAV frame ends with "klav" and its total length).
uint8_t* LastFrame(std::vector<uint8_t>& out, uint32_t* length)
{
    const uint8_t* t = out.data() + out.size() - 4;
    *length = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    return out.data() + out.size() - *length;
}

void PutLength(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// Appends an item to the last frame's extension area and mends its header and tail.
void AddItem(std::vector<uint8_t>& out, const std::vector<uint8_t>& item)
{
    uint32_t length = 0;
    const size_t start = size_t(LastFrame(out, &length) - out.data());
    const size_t extension = out[start + 22];
    out.insert(out.begin() + long(start + 24 + extension), item.begin(), item.end());
    uint8_t* h = out.data() + start;
    h[22] = uint8_t(extension + item.size());
    PutLength(h + 12, length + uint32_t(item.size()));
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i) {
        sum = uint8_t(sum + h[i]);
    }
    h[23] = sum;
    PutLength(out.data() + out.size() - 4, length + uint32_t(item.size()));
}

// The sensor data of key frame `index`: cols x rows x 8 bytes.
std::vector<uint8_t> SensorData(size_t index, int cols, int rows)
{
    std::vector<uint8_t> data(size_t(cols * rows * 8));
    for (size_t k = 0; k < data.size(); ++k) {
        data[k] = uint8_t(index * 3 + k);
    }
    return data;
}

// Key frames 0, 10 and 20 carry 2 x 1 sensor blocks, 30 a size with no rows, 40 none.
std::string SensorRecording()
{
    KlavPackOptions options;
    options.reuse = false;
    options.editPicture = [](size_t index, FW_FRAME_INFO& f) {
        f.fisheye_install_style = 2;
        f.fisheye_correct_mode = 3;
        f.fisheye_radius = uint16_t(40 + index);
        f.fisheye_circle_x = 80;
        f.fisheye_circle_y = 61;
    };
    options.afterPicture = [](size_t index, std::vector<uint8_t>& out) {
        if (index % 10 != 0) {
            return;
        }
        uint32_t length = 0;
        uint8_t* frame = LastFrame(out, &length);
        // Gain and noise level ride in the mounting item the packager wrote.
        for (int at = 24; at + 9 < 24 + frame[22]; ++at) {
            if (frame[at] == 0x91 && frame[at + 8] == 0x9A) {
                frame[at + 1] = 7;
                frame[at + 2] = 9;
                break;
            }
        }
        if (index <= 20) {
            const std::vector<uint8_t> data = SensorData(index, 2, 1);
            std::vector<uint8_t> item = {0xB4, uint8_t(4 + data.size()), 2, 1};
            item.insert(item.end(), data.begin(), data.end());
            AddItem(out, item);
        } else if (index == 30) {
            AddItem(out, {0xB4, 4, 2, 0});
        }
    };
    return PackKlavRecording(WorkDir() + "/g_sensors.kav", options);
}

struct Seen {
    std::mutex lock;
    std::vector<std::array<int, 9>> fisheye;
    std::vector<std::vector<uint8_t>> sensorData;
    std::vector<std::array<int, 4>> sensorValues;
    std::atomic<int> fileEnds{0};

    static void OnFisheye(int, uint8_t mode, int16_t radius, int16_t x, int16_t y, int32_t ratioWidth,
                          int32_t ratioHeight, uint8_t gain, uint8_t denoise, uint8_t style, void* user)
    {
        Seen* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> guard(s->lock);
        s->fisheye.push_back({mode, radius, x, y, ratioWidth, ratioHeight, gain, denoise, style});
    }
    static void OnSensor(int, const uint8_t* data, uint8_t cols, uint8_t rows, int width, int height, void* user)
    {
        Seen* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> guard(s->lock);
        s->sensorData.emplace_back(data, data + size_t(cols) * rows * 8);
        s->sensorValues.push_back({cols, rows, width, height});
    }
    static void OnFileEnd(int, void* user) { static_cast<Seen*>(user)->fileEnds++; }
};

TEST(FrameInfoCallbacks, KeyFramesReportFisheyeAndSensorData)
{
    const std::string path = SensorRecording();
    ASSERT_FALSE(path.empty());
    Seen seen;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_SetFishEyeInfoCallBack(port, &Seen::OnFisheye, &seen), 1);
    ASSERT_EQ(PLAY_SetMultiSensorCallBack(port, &Seen::OnSensor, &seen), 1);
    ASSERT_EQ(PLAY_SetFileEndCallBack(port, &Seen::OnFileEnd, &seen), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return seen.fileEnds.load() > 0; }));
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);

    std::lock_guard<std::mutex> guard(seen.lock);
    std::vector<std::array<int, 9>> fisheye;
    for (int index = 0; index < 50; index += 10) {
        fisheye.push_back({3, 40 + index, 80, 61, 160, 120, 7, 9, 2});
    }
    EXPECT_EQ(seen.fisheye, fisheye);
    ASSERT_EQ(seen.sensorData.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen.sensorData[i], SensorData(i * 10, 2, 1)) << "key frame " << i * 10;
        EXPECT_EQ(seen.sensorValues[i], (std::array<int, 4>{2, 1, 160, 120}));
    }
}

} // namespace
}  // namespace FrameInfoCallbacksTest_cpp
} // namespace klplay::test
