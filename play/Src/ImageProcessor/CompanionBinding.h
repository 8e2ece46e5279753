// Binding of a companion library loaded by name from the playback library's folder:
// all entry points or none; a loaded library is never unloaded.
#pragma once

#include <atomic>

namespace klplay {

struct CompanionBinding {
    std::atomic<bool> bound{false};
};

// Loads file and looks up count names into entries; true when all are present (then
// bound is set). A later call after a failure tries again.
bool BindCompanion(CompanionBinding& binding, const char* file, const char* const* names, void** entries,
                   int count);

} // namespace klplay
