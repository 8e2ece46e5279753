/*
 * Carries statistic messages from posting threads to host callbacks through one queue and one
 * worker thread. A post is queued under m_lock; the worker takes the oldest message, releases the
 * lock and then calls the port's callback, which may therefore post again. The same lock guards
 * the stop, hold and running flags.
 */
#include "Common/MessageDispatcher.h"

#include "Common/SFLog.h"

#include <cstring>

namespace klplay {

namespace {
std::mutex g_instanceLock;
MessageDispatcher* g_instance = nullptr;
bool g_shutDown = false;
} // namespace

MessageDispatcher::MessageDispatcher()
{
    if (!StartThread()) {
        SF_LOG(2, "MessageDispatcher create thread fail\n");
    }
}

// The flags are set under the lock so the worker cannot miss them between testing its condition
// and going to sleep. The join waits for a callback in progress; messages still queued are
// dropped.
MessageDispatcher::~MessageDispatcher()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_shutdown = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

MessageDispatcher* MessageDispatcher::Instance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == nullptr && !g_shutDown) {
        g_instance = new MessageDispatcher;
    }
    return g_instance;
}

void MessageDispatcher::Shutdown()
{
    MessageDispatcher* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        instance = g_instance;
        g_instance = nullptr;
        g_shutDown = true;
    }
    // Deleted outside g_instanceLock: a callback that calls Instance() while the join waits gets
    // null instead of blocking both threads.
    delete instance;
}

// The lock is held throughout, so of two posts that both find no worker, the second sees the first
// one's thread and returns true.
bool MessageDispatcher::StartThread()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_shutdown) {
        return false;
    }
    if (m_thread.joinable()) {
        if (m_running) {
            return true;
        }
        m_thread.join();
    }
    try {
        m_stop = false;
        m_running = true;
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        m_running = false;
        return false;
    }
    return true;
}

void MessageDispatcher::Run()
{
    pthread_setname_np(pthread_self(), "MessageDispatch");
    for (;;) {
        statistic_info message;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // Stop wins over both a hold and a filled queue.
            m_cond.wait(guard, [this] { return m_stop || (!m_hold && !m_queue.empty()); });
            if (m_stop) {
                m_running = false;
                return;
            }
            message = m_queue.front();
            m_queue.pop_front();
        }
        if (message.nPort < 0 || message.nPort >= kPorts) {
            continue;
        }
        Entry& entry = m_entries[message.nPort];
        // Looked up at delivery, not at posting, so a message already queued goes to the callback
        // registered by then, or nowhere if it was cleared.
        PLAY_STATISTIC_CALLBACK callback = entry.callback.load();
        void* user = entry.user.load();
        if (callback) {
            callback(&message, user);
        }
    }
}

int MessageDispatcher::RegisterStatisticCallBack(int port, PLAY_STATISTIC_CALLBACK callback, void* user)
{
    if (port < 0 || port >= kPorts) {
        return -1;
    }
    // The user pointer is stored before the callback and read after it, so a worker that sees the
    // new callback does not pair it with the earlier pointer.
    m_entries[port].user.store(user);
    m_entries[port].callback.store(callback);
    return 0;
}

int MessageDispatcher::PostStatisticMessage(int port, int type, int64_t value1, int64_t value2)
{
    if (port < 0 || port >= kPorts || m_entries[port].callback.load() == nullptr) {
        return -1;
    }
    bool restart = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_shutdown) {
            return -1;
        }
        restart = !m_running;
    }
    if (restart) {
        SF_LOG(3, "MessageDispatcher thread shutdown\n");
        if (!StartThread()) {
            return -1;
        }
    }
    statistic_info message;
    std::memset(&message, 0, sizeof(message));
    message.nPort = port;
    message.nType = type;
    message.nValue1 = value1;
    message.nValue2 = value2;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only a reported figure, since the deque grows by itself: the post that finds 1024
        // messages waiting raises it to 2048, and none is refused for length.
        if (m_queue.size() >= m_capacity) {
            m_capacity = 2 * m_queue.size();
        }
        try {
            m_queue.push_back(message);
        } catch (...) {
            return -1;
        }
    }
    m_cond.notify_one();
    return 0;
}

size_t MessageDispatcher::Capacity()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_capacity;
}

size_t MessageDispatcher::Size()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

// Posts are still accepted during a hold. Clearing it wakes the worker to deliver the backlog in
// order.
void MessageDispatcher::HoldDelivery(bool hold)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = hold;
    }
    m_cond.notify_all();
}

} // namespace klplay
