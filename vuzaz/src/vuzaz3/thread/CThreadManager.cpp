/*
 * Keeps a linked list of the running threads and answers queries about them by id, name and
 * timeout. ThreadInfoInternal::body() adds its info before threadProc() and removes it afterwards,
 * so a thread is visible only in between. Each query walks the list under the list lock and takes
 * each info's lock inside it; code that holds an info's lock must therefore not call in here.
 */
#include "vuzaz3/CThreadManager.h"

#include "../Internal.h"
#include "ThreadInternal.h"
#include "vuzaz3/CTime.h"

#include <cstdio>
#include <string>
#include <vector>

namespace Tarvo {
namespace Vuzaz {

void ThreadManagerInternal::add(ThreadInfoInternal* t)
{
    std::lock_guard<std::mutex> guard(lock);
    t->prev = nullptr;
    t->next = head;
    if (head) {
        head->prev = t;
    }
    head = t;
}

// The first entry has no prev, so head moves on instead. Both links are cleared at the end, which
// makes a second removal of the same info change nothing.
void ThreadManagerInternal::remove(ThreadInfoInternal* t)
{
    std::lock_guard<std::mutex> guard(lock);
    if (t->prev) {
        t->prev->next = t->next;
    } else if (head == t) {
        head = t->next;
    }
    if (t->next) {
        t->next->prev = t->prev;
    }
    t->prev = t->next = nullptr;
}

ThreadManagerInternal* ThreadManagerInternal::instance()
{
    // Lives until the process ends: detached threads may still leave the list at exit.
    static ThreadManagerInternal* manager = new ThreadManagerInternal;
    return manager;
}

CThreadManager::CThreadManager() : m_internal(ThreadManagerInternal::instance()) {}

CThreadManager::~CThreadManager() = default;

CThreadManager* CThreadManager::instance()
{
    static CThreadManager* manager = new CThreadManager;
    return manager;
}

// Stores the caller's id, so it has to be called on the main thread itself; dumpThreads() prints
// it.
void CThreadManager::registerMainThread()
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    m_internal->mainThreadId = CThread::getCurrentThreadID();
}

bool CThreadManager::hasThread(int id)
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    for (ThreadInfoInternal* t = m_internal->head; t; t = t->next) {
        std::lock_guard<std::mutex> threadGuard(t->lock);
        if (t->threadId == id) {
            return true;
        }
    }
    return false;
}

// When no listed thread has the id, name keeps its former content.
bool CThreadManager::getThreadNameByID(int id, flex_string& name)
{
    std::lock_guard<std::mutex> guard(m_internal->lock);
    for (ThreadInfoInternal* t = m_internal->head; t; t = t->next) {
        std::lock_guard<std::mutex> threadGuard(t->lock);
        if (t->threadId == id) {
            name = t->name;
            return true;
        }
    }
    return false;
}

// Entries are joined without a separator, newest thread first, for example "net(1201)disk(1207)".
// A deadline of 0 means no timeout is set.
bool CThreadManager::getTimeOutThreads(flex_string& names)
{
    names.clear();
    const uint64_t now = CTime::getCurrentMilliSecond();
    bool found = false;
    std::lock_guard<std::mutex> guard(m_internal->lock);
    for (ThreadInfoInternal* t = m_internal->head; t; t = t->next) {
        std::lock_guard<std::mutex> threadGuard(t->lock);
        if (t->deadline != 0 && t->deadline < now) {
            char id[24];
            std::snprintf(id, sizeof(id), "(%d)", t->threadId);
            names += t->name;
            names += id;
            found = true;
        }
    }
    return found;
}

void CThreadManager::dumpThreads()
{
    // The lines are gathered under the locks and logged after their release, so threads can start
    // and end while the log is written.
    std::vector<std::string> lines;
    int mainId;
    const uint64_t now = CTime::getCurrentMilliSecond();
    {
        std::lock_guard<std::mutex> guard(m_internal->lock);
        mainId = m_internal->mainThreadId;
        for (ThreadInfoInternal* t = m_internal->head; t; t = t->next) {
            std::lock_guard<std::mutex> threadGuard(t->lock);
            char line[128];
            std::snprintf(line, sizeof(line), "%24s   %8d  %3d  %s\n", t->name, t->threadId, t->priority,
                          (t->deadline != 0 && t->deadline < now) ? "Timeout" : "Normal");
            lines.emplace_back(line);
        }
    }
    logInfo("Threads:\n");
    logInfo("               Name            TID  Prior State\n");
    logInfo("_______________________________________________________\n");
    // The main thread has no entry in the list, so its row is built from the registered id and
    // fixed values.
    logInfo("%24s   %8d  %3d  %s\n", "Main", mainId, 64, "Normal");
    for (const std::string& line : lines) {
        logInfo("%s", line.c_str());
    }
    logInfo("\n");
}

} // namespace Vuzaz
} // namespace Tarvo
