#pragma once
// The program's named-event bus: code anywhere announces an event with a text and a
// 64-bit value; windows register handlers for the names they care about. Handlers run
// synchronously on the dispatching thread.
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <mutex>

struct EventHandler {
    EventHandler() = default;
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;
    virtual ~EventHandler() = default;
    virtual void HandleEvent(QString strText, qint64 llParam) = 0;

    QString m_strName;
    int32_t m_nCallLimit = -1;           // <= 0: unlimited
    std::atomic<int32_t> m_nCallCount{0};
    int32_t m_nOwnerTag = 0;
};

class EventManager {
public:
    // With false: the process-wide bus, created on first use. With true: releases it and
    // returns an empty pointer.
    static std::shared_ptr<EventManager> GetInstance(bool bReset);

    void Register(std::shared_ptr<EventHandler> pHandler, int nOwnerTag);
    void Dispatch(const QString& strName, const QString& strText, qint64 llParam);
    void Unregister(const QString& strName, int nOwnerTag);

    // Number of registered entries (a handler registered twice counts twice).
    int HandlerCount() const;

private:
    mutable std::mutex m_mutex;  // guards m_handlers; never held while a handler runs
    QList<std::shared_ptr<EventHandler>> m_handlers;
};
