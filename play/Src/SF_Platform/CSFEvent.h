// An event (manual or automatic reset) on a condition variable. Waits give 0 when
// signalled, 258 on a time-out and -1 when the event was not created.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace klplay {

class CSFEvent {
public:
    static constexpr int kWaitObject0 = 0;
    static constexpr int kWaitTimeout = 258;
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    CSFEvent();
    virtual ~CSFEvent();
    CSFEvent(const CSFEvent&) = delete;
    CSFEvent& operator=(const CSFEvent&) = delete;

    int SFCreateEvent(int initialState, int manualReset);
    int SFCloseEvent();
    int SFSetEvent();
    int SFResetEvent();
    // milliseconds: kInfinite (or any negative value passed as int) waits without limit.
    int SFWaitEvent(unsigned milliseconds);
    bool IsCreated() const;

private:
    struct State {
        std::mutex lock;
        std::condition_variable cond;
        bool created = false;
        bool manualReset = false;
        bool signalled = false;
    };
    std::unique_ptr<State> m_pState;
};

} // namespace klplay
