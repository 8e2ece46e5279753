/*
 * Loads a library and resolves the caller's list of symbols, recording success in the binding so
 * that later calls return at once.
 */
#include "CompanionBinding.h"

#include "Common/CLoadDependLibrary.h"

#include <dlfcn.h>

namespace klplay {

bool BindCompanion(CompanionBinding& binding, const char* file, const char* const* names, void** entries,
                   int count)
{
    if (binding.bound)
        return true;
    void* library = CLoadDependLibrary::LoadLibrary(file);
    if (!library)
        return false;
    bool all = true;
    // A missing name does not end the loop, so later entries are still looked up.
    for (int i = 0; i < count; ++i) {
        entries[i] = dlsym(library, names[i]);
        all = all && entries[i];
    }
    if (all)
        binding.bound = true;
    return all;
}

} // namespace klplay
