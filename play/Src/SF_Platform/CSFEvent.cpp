/*
 * Builds a settable event from a mutex, a condition variable and three flags kept in one heap
 * State, which the methods lock before they touch the flags. SFCreateEvent has to come first:
 * before it, and again after SFCloseEvent, set, reset and wait refuse to work. If the State could
 * not be allocated, the methods return their failure value.
 */
#include "SF_Platform/CSFEvent.h"

#include <chrono>
#include <new>

namespace klplay {

CSFEvent::CSFEvent() : m_pState(new (std::nothrow) State) {}

CSFEvent::~CSFEvent()
{
    SFCloseEvent();
}

int CSFEvent::SFCreateEvent(int initialState, int manualReset)
{
    if (!m_pState) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    m_pState->created = true;
    m_pState->manualReset = manualReset != 0;
    m_pState->signalled = initialState != 0;
    return 1;
}

int CSFEvent::SFCloseEvent()
{
    if (!m_pState) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    m_pState->created = false;
    m_pState->signalled = false;
    // A waiter of a closed event ends its wait as after a time-out.
    m_pState->cond.notify_all();
    return 1;
}

int CSFEvent::SFSetEvent()
{
    if (!m_pState) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (!m_pState->created) {
        return 0;
    }
    // The flag stays up after the notification, so a set with nobody waiting is kept for the next
    // wait, but two sets before that wait count as one.
    m_pState->signalled = true;
    if (m_pState->manualReset) {
        m_pState->cond.notify_all();
    } else {
        m_pState->cond.notify_one();
    }
    return 1;
}

int CSFEvent::SFResetEvent()
{
    if (!m_pState) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (!m_pState->created) {
        return 0;
    }
    m_pState->signalled = false;
    return 1;
}

int CSFEvent::SFWaitEvent(unsigned milliseconds)
{
    if (!m_pState) {
        return -1;
    }
    std::unique_lock<std::mutex> guard(m_pState->lock);
    if (!m_pState->created) {
        return -1;
    }
    auto ready = [this] { return m_pState->signalled || !m_pState->created; };
    if (milliseconds == kInfinite) {
        m_pState->cond.wait(guard, ready);
    } else if (!m_pState->cond.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return kWaitTimeout;
    }
    // Woken with the flag down means the event was closed during the wait.
    if (!m_pState->signalled) {
        return kWaitTimeout;
    }
    // An automatic event is used up by the wait it releases, still under the lock, so one set lets
    // one waiter through.
    if (!m_pState->manualReset) {
        m_pState->signalled = false;
    }
    return kWaitObject0;
}

bool CSFEvent::IsCreated() const
{
    if (!m_pState) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return m_pState->created;
}

} // namespace klplay
