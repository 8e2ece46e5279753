// Loads optional companion libraries from the folder that holds the playback library.
#pragma once

namespace klplay {

class CLoadDependLibrary {
public:
    // Any address inside the playback library (its "module handle"); 1.
    static int SetModuleHandle(const void* module);
    static const void* GetModuleHandle();
    // The loaded library or null: before the module is set, for a name not ending in
    // ".so", or when the path would exceed 1023 characters (it is cut, so the load fails).
    static void* LoadLibrary(const char* name);
};

} // namespace klplay
