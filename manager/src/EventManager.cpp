/*
 * Keeps a mutex-guarded list of handlers and calls those whose name matches a dispatched event.
 * Dispatch works on a copy of the list, so handlers may themselves register, unregister or
 * dispatch without deadlocking on the mutex.
 */
#include "EventManager.h"

std::shared_ptr<EventManager> EventManager::GetInstance(bool bReset)
{
    static std::mutex s_instanceMutex;
    static std::shared_ptr<EventManager> s_instance;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (bReset) {
        // Callers that still hold the pointer keep the old bus alive; the next call with false
        // creates a new one without handlers.
        s_instance.reset();
        return {};
    }
    if (!s_instance) s_instance = std::make_shared<EventManager>();
    return s_instance;
}

void EventManager::Register(std::shared_ptr<EventHandler> pHandler, int nOwnerTag)
{
    if (!pHandler) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The tag lives in the handler, not in the list entry, so registering one handler again
    // changes the tag for its earlier entry too.
    pHandler->m_nOwnerTag = nOwnerTag;
    m_handlers.append(std::move(pHandler));
}

void EventManager::Dispatch(const QString& strName, const QString& strText, qint64 llParam)
{
    // The copied pointers keep each handler alive through the loop, so one unregistered meanwhile
    // can still be called once more.
    QList<std::shared_ptr<EventHandler>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handlers.isEmpty()) return;
        handlers = m_handlers;
    }
    for (const auto& handler : handlers) {
        if (handler->m_strName != strName) continue;
        handler->HandleEvent(strText, llParam);
        const int32_t calls = ++handler->m_nCallCount;
        if (handler->m_nCallLimit > 0 && calls >= handler->m_nCallLimit)
            Unregister(handler->m_strName, 0);
    }
}

void EventManager::Unregister(const QString& strName, int nOwnerTag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        // Name and tag must both match; erase already returns the next entry, so the iterator
        // advances by hand just when nothing was removed.
        if ((*it)->m_strName == strName && (*it)->m_nOwnerTag == nOwnerTag)
            it = m_handlers.erase(it);
        else
            ++it;
    }
}

int EventManager::HandlerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlers.size();
}
