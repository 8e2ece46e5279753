// Marks the library threads that run inside a port's graph (source, index, decoder and
// play-timer threads) for as long as they call into it, so that a stop or close asked from
// such a thread (a callback on its own port) is refused instead of waiting for itself.
#pragma once

namespace klplay {

class CCallbackScope {
public:
    explicit CCallbackScope(int port) : m_previous(t_port) { t_port = port; }
    ~CCallbackScope() { t_port = m_previous; }
    CCallbackScope(const CCallbackScope&) = delete;
    CCallbackScope& operator=(const CCallbackScope&) = delete;

    // The port whose graph the calling thread is in, -1 for none.
    static int Port() { return t_port; }

private:
    static inline thread_local int t_port = -1;
    int m_previous;
};

} // namespace klplay
