// The decoded picture of a recording file at a given wall-clock second, taken through a
// private play graph (port 600, outside the API's port table): open, wait for the index,
// seek to the time, play without a window at double speed, hand over the first planar
// picture whose frame date and time fall in that second. Every wait is bounded by the
// library clock, so a stalled file answers 0 instead of hanging the caller.
#pragma once

#include "SF_Platform/CSFEvent.h"
#include "klplay/PlayAPI.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace klplay {

class CPlayGraph;
class IPlayTimerService;

class CTakePicture {
public:
    static constexpr int kPort = 600;
    // Without index, picture or file end for this long (clock milliseconds): give up.
    static constexpr uint32_t kStallLimit = 10000;
    // Without a time: how long to wait for the first picture.
    static constexpr uint32_t kFirstPictureLimit = 1000;

    // `timer` null: the process-wide play timer.
    explicit CTakePicture(IPlayTimerService* timer = nullptr);
    virtual ~CTakePicture();
    CTakePicture(const CTakePicture&) = delete;
    CTakePicture& operator=(const CTakePicture&) = delete;

    // 1 a picture was delivered, 0 none (or failure), -1 / -2 the signature check ended
    // the search. `time` null: the first picture of the file. The request is not changed.
    int GetTimePicture(const char* path, const PLAY_DATETIME* time, PLAY_TIMEPICTURE_CALLBACK picture, void* user);

private:
    static void OnFileIndex(int port, int created, void* user);
    static void OnFrameTime(int port, PLAY_DECODE_INFO* decode, PLAY_FRAME_INFO_EX* info, void* user);
    static void OnPicture(int port, uint8_t* bytes, int size, PLAY_FRAME_INFO* info, void* user, intptr_t reserved);
    static void OnFileEnd(int port, void* user);
    static void OnDigitalSign(int port, int first, int result, void* user);

    // Waits for the event; false after `limit` clock milliseconds without it. With
    // `progress`, every decoded picture starts the limit again and the file end counts.
    bool Wait(uint32_t limit, bool progress);
    // Stops, closes the file and removes the callbacks; the result.
    int Finish();
    void ClearCallbacks();

    int64_t m_nTargetTime = 0;
    PLAY_TIMEPICTURE_CALLBACK m_pfnPicture = nullptr;
    void* m_pUser = nullptr;
    CSFEvent m_event;
    std::atomic<int> m_nResult{0};
    std::atomic<int> m_nIndexFlag{0};
    std::atomic<int> m_bIndexNoticed{0};
    // The date and time (seconds) of the picture being decoded, set just before its
    // picture callback on the same thread; 0 when the frame carries none.
    std::atomic<int64_t> m_nFrameTime{0};
    std::atomic<uint32_t> m_nPictures{0};
    std::shared_ptr<CPlayGraph> m_pGraph;
};

} // namespace klplay
