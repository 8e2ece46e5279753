// The presented-picture copy handed to the display callbacks: the timer thread presents,
// and a step presents on the API thread at the same time; each callback must see its own
// picture whole.
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "PlayGraph/CCallBackManager.h"
#include "klplay/PlayAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PresentedCopyTest_cpp {
namespace {

struct Seen {
    std::atomic<int> torn{0};
    std::atomic<int> calls{0};
};

void OnPicture(int, uint8_t* buffer, int size, PLAY_FRAME_INFO*, void* user, intptr_t value)
{
    auto* seen = static_cast<Seen*>(user);
    seen->calls.fetch_add(1);
    for (int i = 0; i < size; ++i) {
        if (buffer[i] != uint8_t(value)) {
            seen->torn.fetch_add(1);
            return;
        }
    }
}

TEST(PresentedCopy, TwoThreadsPresentingAtOnceEachSeeTheirOwnPicture)
{
    CCallBackManager callbacks(0, nullptr);
    ASSERT_EQ(callbacks.SetInt32(kKeyDecodeStreams, 1), 1);
    Seen seen;
    ASSERT_NE(callbacks.SetCallBack(kCbVisibleDec, reinterpret_cast<void*>(&OnPicture), &seen), 0);
    constexpr int kWidth = 320, kHeight = 240, kRounds = 2000;
    auto present = [&](uint8_t value) {
        std::vector<uint8_t> planes(kWidth * kHeight * 3 / 2, value);
        SF_YUV_FRAME picture{};
        picture.nFrameType = kPictureMemory;
        picture.pPlane[0] = planes.data();
        picture.pPlane[1] = planes.data() + kWidth * kHeight;
        picture.pPlane[2] = planes.data() + kWidth * kHeight * 5 / 4;
        picture.nStride[0] = picture.nWidth[0] = kWidth;
        picture.nStride[1] = picture.nStride[2] = picture.nWidth[1] = picture.nWidth[2] = kWidth / 2;
        picture.nHeight[0] = kHeight;
        picture.nHeight[1] = picture.nHeight[2] = kHeight / 2;
        SF_FRAME_INFO frame{};
        frame.nFrameType = kFrameVideo;
        frame.nFrameID = value; // handed to the callback as its last value
        frame.nWidth = kWidth;
        frame.nHeight = kHeight;
        for (int i = 0; i < kRounds; ++i) {
            callbacks.OnPresentedPicture(&frame, &picture, nullptr, 0);
        }
    };
    std::thread timer(present, uint8_t(0x11));
    std::thread api(present, uint8_t(0xEE));
    timer.join();
    api.join();
    EXPECT_EQ(seen.calls.load(), 2 * kRounds);
    EXPECT_EQ(seen.torn.load(), 0);
}

} // namespace
}  // namespace PresentedCopyTest_cpp
} // namespace klplay::test
