// Objects made once and kept until the process ends: never deleted, so that they serve
// until the very end (static destructors, other libraries' unload). When a copy of a
// library is unloaded, its only pointer to such an object goes with it and LeakSanitizer
// would count the object as lost; it is marked as kept, so it and what it holds stay
// scanned, while every other block is still checked.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VUZAZ_KEEP_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUZAZ_KEEP_LSAN 1
#endif
#endif

#if defined(VUZAZ_KEEP_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace Tarvo {
namespace Vuzaz {

template <class T>
T* KeepForProcess(T* object)
{
#if defined(VUZAZ_KEEP_LSAN)
    __lsan_ignore_object(object);
#endif
    return object;
}

} // namespace Vuzaz
} // namespace Tarvo
