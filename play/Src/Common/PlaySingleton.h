// One lazily created process-wide instance of T, created on first use and deleted when
// the library unloads (DestroyPlaySingletons, newest first).
#pragma once

#include <atomic>
#include <mutex>

namespace klplay {

// Registers a deleter run by DestroyPlaySingletons.
void RegisterPlaySingletonDeleter(void (*deleter)());
void DestroyPlaySingletons();

template <class T>
class PlaySingleton {
public:
    static T* Instance()
    {
        T* p = s_instance.load(std::memory_order_acquire);
        if (p == nullptr) {
            std::lock_guard<std::mutex> guard(s_lock);
            p = s_instance.load(std::memory_order_relaxed);
            if (p == nullptr) {
                p = new T;
                s_instance.store(p, std::memory_order_release);
                RegisterPlaySingletonDeleter(&PlaySingleton::Destroy);
            }
        }
        return p;
    }
    // The instance if one exists, without creating it.
    static T* Peek() { return s_instance.load(std::memory_order_acquire); }
    static void Destroy()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        delete s_instance.exchange(nullptr, std::memory_order_acq_rel);
    }

private:
    static inline std::atomic<T*> s_instance{nullptr};
    static inline std::mutex s_lock;
};

} // namespace klplay
