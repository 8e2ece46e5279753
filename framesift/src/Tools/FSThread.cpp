#include "Tools/FSThread.h"

#include <system_error>

namespace Tarvo {
namespace FrameSift {

CFSThread::~CFSThread() { Stop(); }

bool CFSThread::Start()
{
    if (m_started) return false;
    // Both flags are up before the thread exists: a body that asks IsRunning() at once must
    // not see a thread that is still starting as one that was stopped.
    m_keepRunning = true;
    m_started = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        m_keepRunning = false;
        m_started = false;
        return false;
    }
    return true;
}

bool CFSThread::IsRunning() const { return m_started && m_keepRunning; }

int CFSThread::Stop()
{
    if (!m_started) return 0;
    m_keepRunning = false;
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) return EDEADLK;
        try {
            m_thread.join();
        } catch (const std::system_error& e) {
            return e.code().value();
        }
    }
    m_started = false;
    return 0;
}

void CFSThread::Detach()
{
    if (m_thread.joinable()) m_thread.detach();
    m_keepRunning = false;
    m_started = false;
}

} // namespace FrameSift
} // namespace Tarvo
