// The per-thread reuse slot of tagged member functors.
#include "vuzaz3/CThreadSpecific.h"
#include "vuzaz3/TFunction.h"
#include "KeepForProcess.h"

#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

namespace {
CThreadSpecific& reuseSlot()
{
    // Never destroyed: functors may be called from other modules' exit handlers.
    static CThreadSpecific* slot = KeepForProcess(new CThreadSpecific);
    return *slot;
}
// Created when the library loads.
const bool g_slotReady = (reuseSlot(), true);
} // namespace

namespace Detail {
void setCurrentFunctionReuse(unsigned int tag)
{
    reuseSlot().setValue(reinterpret_cast<void const*>(uintptr_t(tag)));
}
} // namespace Detail

unsigned int getCurrentFunctionReuse()
{
    void* value = nullptr;
    if (!reuseSlot().getValue(&value)) {
        return 0;
    }
    return unsigned(uintptr_t(value));
}

} // namespace Vuzaz
} // namespace Tarvo
