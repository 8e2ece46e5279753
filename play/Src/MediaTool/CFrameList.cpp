/*
 * Recycles packet records between a ready and a free queue. The lists own the records they hold;
 * one taken out belongs to the caller until it is pushed back, and the destructor deletes only
 * what is queued.
 */
#include "MediaTool/CFrameList.h"

#include <cstring>
#include <new>

namespace klplay {

CFrameList::CFrameList(int count)
{
    for (int i = 0; i < count; ++i) {
        ASF_INFO* r = new (std::nothrow) ASF_INFO;
        if (r == nullptr) {
            // A shorter pool still works, since TakeFree allocates when the free list is empty.
            break;
        }
        std::memset(r, 0, sizeof *r);
        m_free.push_back(r);
    }
}

CFrameList::~CFrameList()
{
    for (ASF_INFO* r : m_ready) {
        delete r;
    }
    for (ASF_INFO* r : m_free) {
        delete r;
    }
}

ASF_INFO* CFrameList::TakeFree()
{
    ASF_INFO* r = nullptr;
    if (!m_free.empty()) {
        r = m_free.front();
        m_free.pop_front();
    } else {
        r = new (std::nothrow) ASF_INFO;
    }
    if (r != nullptr) {
        // Clears both the old packet in a recycled record and the uninitialised bytes of a new
        // one.
        std::memset(r, 0, sizeof *r);
    }
    return r;
}

void CFrameList::PushReady(ASF_INFO* record)
{
    m_ready.push_back(record);
}

ASF_INFO* CFrameList::PopReady()
{
    if (m_ready.empty()) {
        return nullptr;
    }
    ASF_INFO* r = m_ready.front();
    m_ready.pop_front();
    return r;
}

void CFrameList::PushFree(ASF_INFO* record)
{
    if (record != nullptr) {
        m_free.push_back(record);
    }
}

void CFrameList::ReleaseReady()
{
    while (!m_ready.empty()) {
        m_free.push_back(m_ready.front());
        m_ready.pop_front();
    }
}

} // namespace klplay
