// Test doubles of the playback core: a clock advanced by hand, a timer service ticked
// by hand, a graph that records what the play method hands it; and a time-zone scope.
#pragma once

#include "Common/FrameTypes.h"
#include "Common/SFFrameInfo.h"
#include "PlayMethod/IPlayMethod.h"
#include "PlayMethod/IPlayTimer.h"
#include "SF_Platform/CSFSystem.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace klplay::test {

// Sets TZ for its lifetime and puts the earlier value (or none) back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        // Remembers whether TZ existed at all, so the destructor can tell a variable set to an
        // empty value from one that was absent.
        m_had = old != nullptr;
        if (old) {
            // Copied at once, because the setenv below may invalidate the pointer getenv returned.
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // The C library keeps its own converted zone state; tzset makes it reread TZ, here and
        // again after the restore.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};


// Virtual time: Sleep advances it.
class FakeClock : public ISFClock {
public:
    uint64_t Microseconds() override { return m_us.load(); }
    // Whole milliseconds, rounded down: the starting 1000000000 us reads as 1000000, and advancing
    // by 999 us leaves it there. The 32-bit result wraps after 2^32 ms.
    uint32_t TickCount() override { return uint32_t(m_us.load() / 1000); }
    // Returns at once; Sleep(40) just adds 40000 us. The cast comes before the multiplication so
    // that a long sleep doesn't overflow 32 bits.
    void Sleep(unsigned ms) override { m_us.fetch_add(uint64_t(ms) * 1000); }
    void Advance(uint64_t us) { m_us.fetch_add(us); }
    void Set(uint64_t us) { m_us.store(us); }

private:
    // Atomic, so one thread can advance the time while others read it.
    std::atomic<uint64_t> m_us{1000000000ull};
};

// Installs a clock for the scope of a test.
class ScopedClock {
public:
    // The clock must outlive this object, so declare it first. Nested scopes have to end in
    // reverse order, since each one puts back the clock it found.
    explicit ScopedClock(ISFClock* clock) { m_previous = CSFSystem::SetClock(clock); }
    ~ScopedClock() { CSFSystem::SetClock(m_previous); }

private:
    ISFClock* m_previous;
};

// A handle is the object's index in m_objects. Slots are never erased or reused: after handles 0,
// 1 and 2, unregistering 1 leaves 2 valid, and the next Register returns 3.
class ManualTimer : public IPlayTimerService {
public:
    int Register(IPlayTimer* object) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_objects.push_back(object);
        return int(m_objects.size()) - 1;
    }
    int Unregister(int handle) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An unknown handle, or one already unregistered, gets -1 and changes nothing.
        if (handle < 0 || handle >= int(m_objects.size()) || m_objects[handle] == nullptr) {
            return -1;
        }
        m_objects[handle] = nullptr;
        return 1;
    }
    void Tick(bool audio = true)
    {
        std::vector<IPlayTimer*> objects;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The callbacks run on a copy with the lock released, so an object may register or
            // unregister from inside them without deadlock. The change shows from the next tick
            // on, so an object must stay alive until a running Tick returns.
            objects = m_objects;
        }
        for (IPlayTimer* o : objects) {
            if (o) {
                o->OnTimer();
                if (audio) {
                    o->OnAudioTimer();
                }
            }
        }
    }

private:
    std::mutex m_lock;
    std::vector<IPlayTimer*> m_objects;
};

// One recorded call, stamped with the graph's clock. The last field holds whatever integer came
// with the call: skip for video, flag for shows, mute for audio.
struct VideoEvent {
    uint64_t atUs;
    uint32_t frameId;
    int skip;
};

class RecordingGraph : public IPlayMethod {
public:
    explicit RecordingGraph(ISFClock* clock) : m_clock(clock) {}
    int OnPlayVideo(SF_YUV_FRAME*, SF_FRAME_INFO* frame, int skip) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Skipped frames are recorded too; Shown() filters them out.
        video.push_back(VideoEvent{m_clock->Microseconds(), frame->nFrameID, skip});
        return 1;
    }
    int OnShowVideo(SF_YUV_FRAME*, SF_FRAME_INFO* frame, int flag) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        shows.push_back(VideoEvent{m_clock->Microseconds(), frame->nFrameID, flag});
        return 1;
    }
    int OnPlayAudio(SF_AUDIO_PCM*, SF_FRAME_INFO* frame, int mute) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        audio.push_back(VideoEvent{m_clock->Microseconds(), frame->nFrameID, mute});
        return 1;
    }
    int OnFileEnd() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fileEnds.push_back(m_clock->Microseconds());
        return 1;
    }
    int GetAudioBufferedTime(SF_AUDIO_PCM*) override { return bufferedMs; }
    int ReleasePicture(SF_YUV_FRAME*, int) override
    {
        releases.fetch_add(1);
        return 1;
    }
    int ThrowDeepAdaption(SF_FRAME_INFO*, int* skip) override
    {
        // With forceShow set, the caller's skip is overwritten with 0 and 1 is returned; otherwise
        // skip stays untouched and the answer is 0.
        if (forceShow) {
            *skip = 0;
            return 1;
        }
        return 0;
    }
    int GetDecodeEngine() override { return 1; }
    int GetDecodeType() override { return 4; }

    // Returns a copy, in call order, of the video events whose skip is 0. It takes m_lock itself,
    // so don't call it while holding that lock.
    std::vector<VideoEvent> Shown()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<VideoEvent> out;
        for (auto& e : video) {
            if (!e.skip) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Guards the four vectors below. It is public so that a test can hold it when reading them
    // while other threads still deliver.
    std::mutex m_lock;
    std::vector<VideoEvent> video;
    std::vector<VideoEvent> shows;
    std::vector<VideoEvent> audio;
    std::vector<uint64_t> fileEnds;
    std::atomic<int> releases{0};
    // This and forceShow are read without the lock, so set them before other threads use the
    // graph.
    int bufferedMs = 0;
    bool forceShow = false;

private:
    ISFClock* m_clock;
};

inline SF_INDEX_INFO MakeVideoIndex(uint32_t frameId, int subType, uint32_t timestamp = 0)
{
    SF_INDEX_INFO index;
    // Zeroes the whole record first, so any field not set below reads as 0 instead of stack
    // garbage.
    std::memset(&index, 0, sizeof(index));
    index.stFrameInfo.nSize = 512;
    index.stFrameInfo.nFrameType = kFrameVideo;
    index.stFrameInfo.nFrameSubType = uint8_t(subType);
    index.stFrameInfo.nFrameID = frameId;
    index.stFrameInfo.nTimeStamp = timestamp;
    index.stFrameInfo.nWidth = 64;
    index.stFrameInfo.nHeight = 32;
    index.stFrameInfo.nFrameLen = 1000;
    return index;
}

inline SF_INDEX_INFO MakeAudioIndex(uint32_t frameId, uint32_t timestamp)
{
    SF_INDEX_INFO index;
    std::memset(&index, 0, sizeof(index));
    index.stFrameInfo.nSize = 512;
    index.stFrameInfo.nFrameType = kFrameAudio;
    index.stFrameInfo.nFrameID = frameId;
    index.stFrameInfo.nTimeStamp = timestamp;
    // Mono 16-bit samples at 8000 Hz make 16000 bytes per second of sound.
    index.stFrameInfo.nSamplesPerSec = 8000;
    index.stFrameInfo.nBitsPerSample = 16;
    index.stFrameInfo.nChannels = 1;
    return index;
}

} // namespace klplay::test
