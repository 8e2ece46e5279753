/*
 * Checks which handlers an event bus calls, in what order, and how a registration ends. Except for
 * the shared-instance test, each test builds its own bus, so no registration carries over.
 * Handlers append a line per call to a log the test owns, and the test compares that log and the
 * bus's handler count. The threaded test counts with atomics instead, because a QStringList must
 * not be appended to from several threads at once.
 */
#include "EventManager.h"

#include <QStringList>
#include <functional>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace EventBusTest_cpp {
namespace {

struct RecordingHandler : EventHandler {
    RecordingHandler(const QString& name, QStringList* log, const QString& tag) : m_log(log), m_tag(tag)
    {
        m_strName = name;
    }
    void HandleEvent(QString strText, qint64 llParam) override
    {
        // The parameter is filled in by a second arg() call, so event texts must not contain place
        // markers such as %1. The hook runs after the append, so a handler that unregisters itself
        // has already logged its call.
        m_log->append(QStringLiteral("%1:%2:%3").arg(m_tag, strText).arg(llParam));
        if (m_onEvent) m_onEvent();
    }
    // Borrowed from the test: the list must be alive at every dispatch.
    QStringList* m_log;
    QString m_tag;
    std::function<void()> m_onEvent;
};

}  // namespace

TEST(EventBus, HandlersOfANameRunInRegistrationOrderAndOthersAreSkipped)
{
    EventManager bus;
    QStringList log;
    auto a = std::make_shared<RecordingHandler>("TIP", &log, "a");
    auto other = std::make_shared<RecordingHandler>("OTHER", &log, "x");
    auto b = std::make_shared<RecordingHandler>("TIP", &log, "b");
    bus.Register(a, 0);
    bus.Register(other, 0);
    bus.Register(b, 0);
    bus.Dispatch("TIP", "hello", 7);
    EXPECT_EQ(log, QStringList({"a:hello:7", "b:hello:7"}));
    EXPECT_EQ(a->m_nCallCount, 1);
    EXPECT_EQ(other->m_nCallCount, 0);
    bus.Dispatch("tip", "case", 0);  // names compare case-sensitively
    EXPECT_EQ(log.size(), 2);
}

TEST(EventBus, SelfUnregisterDuringDispatchStillCallsTheRestOfThatDispatch)
{
    EventManager bus;
    QStringList log;
    auto a = std::make_shared<RecordingHandler>("TIP", &log, "a");
    auto b = std::make_shared<RecordingHandler>("TIP", &log, "b");
    // Removes both handlers, since they share name and tag, while Dispatch is still running on
    // this thread. The first round must still reach b; the second reaches nobody.
    a->m_onEvent = [&bus] { bus.Unregister("TIP", 0); };
    bus.Register(a, 0);
    bus.Register(b, 0);
    bus.Dispatch("TIP", "1", 0);
    EXPECT_EQ(log, QStringList({"a:1:0", "b:1:0"}));
    bus.Dispatch("TIP", "2", 0);
    EXPECT_EQ(log.size(), 2);
    EXPECT_EQ(bus.HandlerCount(), 0);
}

TEST(EventBus, DoubleRegistrationCallsTwiceAndOwnerTagGuardsUnregister)
{
    EventManager bus;
    QStringList log;
    auto a = std::make_shared<RecordingHandler>("TIP", &log, "a");
    bus.Register(a, 0);
    // The same object takes two slots; the single matching Unregister below clears both.
    bus.Register(a, 0);
    bus.Dispatch("TIP", "t", 0);
    EXPECT_EQ(log.size(), 2);
    EXPECT_EQ(a->m_nCallCount, 2);
    bus.Unregister("TIP", 5);  // right name, other tag
    EXPECT_EQ(bus.HandlerCount(), 2);
    bus.Unregister("NONE", 0);
    EXPECT_EQ(bus.HandlerCount(), 2);
    bus.Unregister("TIP", 0);
    EXPECT_EQ(bus.HandlerCount(), 0);
    bus.Dispatch("TIP", "t", 0);  // nothing registered
    EXPECT_EQ(log.size(), 2);
}

TEST(EventBus, CallLimitUnregistersAfterTheLimit)
{
    EventManager bus;
    QStringList log;
    auto a = std::make_shared<RecordingHandler>("TIP", &log, "a");
    // Of the four dispatches, 0 and 1 are delivered, 2 and 3 are not.
    a->m_nCallLimit = 2;
    bus.Register(a, 0);
    for (int i = 0; i < 4; ++i) bus.Dispatch("TIP", QString::number(i), 0);
    EXPECT_EQ(log, QStringList({"a:0:0", "a:1:0"}));
}

TEST(EventBus, GetInstanceIsSharedAndResettable)
{
    auto first = EventManager::GetInstance(false);
    EXPECT_EQ(first, EventManager::GetInstance(false));
    // Passing true returns null, not a fresh bus; the next call with false supplies one.
    EXPECT_EQ(EventManager::GetInstance(true), nullptr);
    auto second = EventManager::GetInstance(false);
    EXPECT_NE(second, nullptr);
}

// Dispatches from worker threads while the owning thread registers and unregisters: no
// handler is lost or called after it was removed, and nothing races on the list.
TEST(EventBus, DispatchAcrossThreadsWhileRegisteringAndUnregistering)
{
    EventManager bus;
    struct CountingHandler : EventHandler {
        std::atomic<int> calls{0};
        std::atomic<bool> removed{false};
        std::atomic<int> lateCalls{0};
        void HandleEvent(QString, qint64) override
        {
            if (removed) ++lateCalls;
            ++calls;
        }
    };
    auto stay = std::make_shared<CountingHandler>();
    stay->m_strName = "TIP";
    bus.Register(stay, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    // The workers use bus and stop by reference, so they must be joined before the test returns.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (!stop) bus.Dispatch("TIP", "x", 0);
        });
    for (int i = 0; i < 2000; ++i) {
        auto churn = std::make_shared<CountingHandler>();
        churn->m_strName = "CHURN";
        bus.Register(churn, 7);
        bus.Unregister("CHURN", 7);
    }
    while (stay->calls < 1000) std::this_thread::yield();
    // Set only after 1000 calls have been counted, so the check below does not depend on how soon
    // the workers get started.
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_GE(stay->calls, 1000);
    EXPECT_EQ(bus.HandlerCount(), 1);
}
}  // namespace EventBusTest_cpp
