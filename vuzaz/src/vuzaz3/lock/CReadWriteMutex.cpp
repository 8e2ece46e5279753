/*
 * Lets in many readers or a single writer, under one of two policies fixed at construction. Policy
 * 0 counts readers in an atomic and has a writer hold a plain mutex for its whole stay, which also
 * keeps new readers out. Policy 1 keeps one lock word under a state mutex and passes a released
 * lock straight to a waiting writer, so writers go before readers. leave serves both kinds of
 * holder and works out from the stored state which hold is ending.
 */
#include "vuzaz3/CReadWriteMutex.h"

#include "../Internal.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sched.h>

namespace Tarvo {
namespace Vuzaz {

namespace {
const char* const kSource = "src/vuzaz3/readwritemutex";
const uint32_t kWriter = 0x10000;
} // namespace

struct RWMutexInternal {
    int policy = 0;
    // policy 0
    std::atomic<int> readers{0};
    std::atomic<int> writing{0};
    std::mutex writers; // held by a writer from enterWriting to leave
    // policy 1
    std::mutex state;
    uint32_t waitingWriters = 0;
    uint32_t waitingReaders = 0;
    uint32_t lockWord = 0; // 0 free, 1..0xFFFF readers, 0x10000 a writer
    std::condition_variable readersEvent;
    std::condition_variable writersSemaphore;
    // Grants handed out by leave and not yet picked up; a writer that wakes without one goes back
    // to sleep.
    uint32_t writerTickets = 0;

    explicit RWMutexInternal(int requested)
    {
        if (requested != 0 && requested != 1) {
            logFilter(3, "Unknown", kSource, "Tarvo::Vuzaz::RWMutexInternal::RWMutexInternal", __LINE__, "",
                      "[%s:%d] this:%p tid:%d, Input rwpriority level error, priorityDefault used!\n", kSource,
                      __LINE__, static_cast<const void*>(this), CThread::getCurrentThreadID());
            requested = 0;
        }
        policy = requested;
    }
};

CReadWriteMutex::CReadWriteMutex() : m_internal(new RWMutexInternal(0)) {}

CReadWriteMutex::CReadWriteMutex(RWPriority priority) : m_internal(new RWMutexInternal(int(priority))) {}

CReadWriteMutex::~CReadWriteMutex()
{
    if (m_internal->policy == 0) {
        const int readers = m_internal->readers.load();
        if (readers > 0) {
            logError("has lock Read count(%d), maybe err\n", readers);
        } else if (m_internal->writing.load() == 1) {
            logError("has lock write, maybe err\n");
        }
    }
    delete m_internal;
}

bool CReadWriteMutex::enterReading()
{
    RWMutexInternal& m = *m_internal;
    if (m.policy == 0) {
        // Held just for the increment: a reader stops here while a writer is inside or is waiting
        // for the readers to drain.
        std::lock_guard<std::mutex> guard(m.writers);
        m.readers.fetch_add(1);
        return true;
    }
    std::unique_lock<std::mutex> guard(m.state);
    // A waiting writer stops new readers even while others are still reading, so a steady stream
    // of readers can't starve it.
    if (m.waitingWriters == 0 && m.lockWord < kWriter) {
        ++m.lockWord;
        return true;
    }
    ++m.waitingReaders;
    m.readersEvent.wait(guard, [&] { return m.waitingWriters == 0 && m.lockWord < kWriter; });
    --m.waitingReaders;
    ++m.lockWord;
    return true;
}

bool CReadWriteMutex::enterWriting()
{
    RWMutexInternal& m = *m_internal;
    if (m.policy == 0) {
        m.writers.lock();
        // New readers are already shut out by the mutex, so the count can only fall from here.
        while (m.readers.load() >= 1) {
            sched_yield();
        }
        m.writing.store(1);
        return true;
    }
    std::unique_lock<std::mutex> guard(m.state);
    if (m.lockWord == 0) {
        m.lockWord = kWriter;
        return true;
    }
    ++m.waitingWriters;
    // The releasing thread hands the lock over: it sets the lock word before posting.
    m.writersSemaphore.wait(guard, [&] { return m.writerTickets > 0; });
    --m.writerTickets;
    return true;
}

bool CReadWriteMutex::leave()
{
    RWMutexInternal& m = *m_internal;
    if (m.policy == 0) {
        // The count is 0 while a writer is inside, so a count of 1 or more means that a reader is
        // leaving.
        int readers = m.readers.load();
        while (readers >= 1) {
            if (m.readers.compare_exchange_weak(readers, readers - 1)) {
                return true;
            }
        }
        if (m.writing.load() == 1) {
            m.writing.store(0);
            m.writers.unlock();
            return true;
        }
        logError("No lock, maybe err\n");
        return false;
    }
    std::lock_guard<std::mutex> guard(m.state);
    if (m.lockWord >= 1 && m.lockWord < kWriter) {
        // With one reader in and two writers waiting, the word goes from 1 to 0 and then to
        // 0x10000, and one writer remains counted as waiting.
        if (--m.lockWord == 0 && m.waitingWriters > 0) {
            --m.waitingWriters;
            m.lockWord = kWriter;
            ++m.writerTickets;
            m.writersSemaphore.notify_one();
        }
        return true;
    }
    if (m.lockWord == kWriter) {
        // The word stays at 0x10000 during the handover, so no newcomer can slip in between.
        if (m.waitingWriters > 0) {
            --m.waitingWriters;
            ++m.writerTickets;
            m.writersSemaphore.notify_one();
        } else {
            m.lockWord = 0;
            if (m.waitingReaders > 0) {
                m.readersEvent.notify_all();
            }
        }
        return true;
    }
    return false;
}

} // namespace Vuzaz
} // namespace Tarvo
