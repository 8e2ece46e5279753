#pragma once
// Data handed from a worker thread to the GUI thread through Qt's event queue (a posted
// event, a queued signal) is ordered by Qt's own locks. Qt is not built with
// ThreadSanitizer, so the checker does not see that order: the sender marks the hand-over
// on a key (the receiving object) and the receiver takes it before reading. Without
// ThreadSanitizer both are empty.
#if defined(__SANITIZE_THREAD__)
#define VQR_HAND_OVER_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQR_HAND_OVER_CHECKED 1
#endif
#endif

#ifdef VQR_HAND_OVER_CHECKED
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void HandOverSent(const void* key)
{
    __tsan_release(const_cast<void*>(key));
}
inline void HandOverTaken(const void* key)
{
    __tsan_acquire(const_cast<void*>(key));
}
#else
inline void HandOverSent(const void*) {}
inline void HandOverTaken(const void*) {}
#endif

// A QThread's end: QThread::wait returns once the thread has finished, ordered by Qt's own
// locks. The thread's run() holds one of these (its destructor marks the hand-over after
// everything run() did) and the caller of wait() takes it on the same key (the thread).
class HandOverOnExit {
public:
    explicit HandOverOnExit(const void* key) : m_key(key) {}
    ~HandOverOnExit() { HandOverSent(m_key); }
    HandOverOnExit(const HandOverOnExit&) = delete;
    HandOverOnExit& operator=(const HandOverOnExit&) = delete;

private:
    const void* m_key;
};
