#include "Common/PlaySingleton.h"

#include <vector>

namespace klplay {

namespace {

std::mutex& deleterLock()
{
    static std::mutex m;
    return m;
}

std::vector<void (*)()>& deleters()
{
    static std::vector<void (*)()> v;
    return v;
}

} // namespace

void RegisterPlaySingletonDeleter(void (*deleter)())
{
    std::lock_guard<std::mutex> guard(deleterLock());
    deleters().push_back(deleter);
}

void DestroyPlaySingletons()
{
    std::vector<void (*)()> list;
    {
        std::lock_guard<std::mutex> guard(deleterLock());
        list.swap(deleters());
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        (*it)();
    }
}

} // namespace klplay
