/*
 * Loads one copy of the playback library, calls its disk set-up and then its file listing through
 * looked-up pointers, and unloads it; a failed load or lookup returns early with `error` set.
 */
#include "LibraryCopyDisks.h"

#include "klfs/klfs.h"

#include <cstdint>
#include <dlfcn.h>
#include <vector>

LibraryCopyDisks LibraryCopyDisks::Query(const std::string& library)
{
    LibraryCopyDisks r;
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // dlerror() may return null, and a std::string must not be built from a null pointer.
        const char* e = dlerror();
        r.error = e ? e : "dlopen failed";
        return r;
    }
    auto initDisk = reinterpret_cast<int (*)()>(dlsym(lib, "PLAY_InitDisk"));
    auto queryFiles = reinterpret_cast<int (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                               intptr_t)>(dlsym(lib, "PLAY_QueryFileList"));
    if (initDisk == nullptr || queryFiles == nullptr) {
        r.error = "PLAY_InitDisk or PLAY_QueryFileList missing";
        r.closed = dlclose(lib);
        return r;
    }
    r.init = initDisk();
    std::vector<klplay::kl_file_info> list(8);
    // Goes in as 8, the room in `list`, and is read back as the result.
    int count = int(list.size());
    r.query = queryFiles(0xFFFF, klplay::kl_make_time(0, 1, 1, 0, 0, 0), klplay::kl_make_time(63, 12, 31, 23, 59, 59),
                         intptr_t(&count), intptr_t(list.data()), 0xFF, 0, intptr_t(0xFFFFFFFFu));
    r.count = count;
    r.closed = dlclose(lib);
    return r;
}
