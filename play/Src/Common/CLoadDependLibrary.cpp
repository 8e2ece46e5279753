#include "Common/CLoadDependLibrary.h"

#include "SF_Platform/CSFSystem.h"

#include <atomic>
#include <cstring>

namespace klplay {

namespace {
std::atomic<const void*> g_module{nullptr};
}

int CLoadDependLibrary::SetModuleHandle(const void* module)
{
    g_module.store(module);
    return 1;
}

const void* CLoadDependLibrary::GetModuleHandle()
{
    return g_module.load();
}

void* CLoadDependLibrary::LoadLibrary(const char* name)
{
    const void* module = g_module.load();
    if (module == nullptr || name == nullptr) {
        return nullptr;
    }
    char path[1024];
    CSFSystem::SFGetModulePath(module, path, sizeof(path));
    const size_t used = std::strlen(path);
    std::strncat(path, name, sizeof(path) - 1 - used);
    return CSFSystem::SFLoadLibrary(path);
}

} // namespace klplay
