// Timing statistics of the ports: components post small messages, one background thread
// hands each to the statistic callback the host registered for that port, in posting
// order. Created on first use; Shutdown (library unload) joins the thread for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "klplay/PlayAPI.h"

namespace klplay {

static_assert(sizeof(statistic_info) == 40, "statistic_info is 40 bytes");

class MessageDispatcher {
public:
    static constexpr int kPorts = 512;
    static constexpr size_t kStartCapacity = 1024;

    MessageDispatcher();
    ~MessageDispatcher();
    MessageDispatcher(const MessageDispatcher&) = delete;
    MessageDispatcher& operator=(const MessageDispatcher&) = delete;

    static MessageDispatcher* Instance();
    // Ends the process-wide dispatcher's thread (library unload); later posts are refused.
    static void Shutdown();

    int RegisterStatisticCallBack(int port, PLAY_STATISTIC_CALLBACK callback, void* user);
    int PostStatisticMessage(int port, int type, int64_t value1, int64_t value2);

    size_t Capacity();
    size_t Size();
    // Test seam: holds delivery (the thread waits) while set.
    void HoldDelivery(bool hold);

private:
    bool StartThread();
    void Run();

    struct Entry {
        std::atomic<PLAY_STATISTIC_CALLBACK> callback{nullptr};
        std::atomic<void*> user{nullptr};
    };
    Entry m_entries[kPorts];

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<statistic_info> m_queue;
    size_t m_capacity = kStartCapacity;
    bool m_stop = false;
    bool m_hold = false;
    bool m_running = false;
    bool m_shutdown = false;
    std::thread m_thread;
};

} // namespace klplay
