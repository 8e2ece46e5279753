#include "Common/PlaySingleton.h"

#include <atomic>

namespace klplay {

namespace {

// Constant-initialised and never destroyed, so that it is still there when the library's
// last destructor runs.
constexpr int kMaxSingletons = 64;
std::mutex g_deleterLock;
void (*g_deleters[kMaxSingletons])() = {};
int g_count = 0;

} // namespace

void RegisterPlaySingletonDeleter(void (*deleter)())
{
    std::lock_guard<std::mutex> guard(g_deleterLock);
    if (g_count < kMaxSingletons) {
        g_deleters[g_count++] = deleter;
    }
}

void DestroyPlaySingletons()
{
    for (;;) {
        void (*deleter)() = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_deleterLock);
            if (g_count == 0) {
                return;
            }
            deleter = g_deleters[--g_count];
            g_deleters[g_count] = nullptr;
        }
        deleter();
    }
}

} // namespace klplay
