// Private state of component objects and the process-wide tables of the component model.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "component/IUnknown.h"

namespace Tarvo {
namespace Component {

class IFactoryUnknown;

namespace Detail {

class CObjectTable;

// The shared block of an IUnknown.
struct UnknownState {
    std::atomic<int32_t> refCount{1};
    std::atomic<int32_t> managed{0};
    uint8_t isInstance = 0;
    std::string name;
    CObjectTable* table = nullptr;
};

struct ComponentAccess {
    static UnknownState& state(IUnknown* object);
};

// Registers the component error texts (once per process).
void registerComponentErrorTexts();

// Named-creator bookkeeping when an object's last reference goes.
void destroyComponent(IUnknown* object, const std::string& name, bool isInstance);

// The factory under (iid, class); error is 0, or the code of the missing key.
IFactoryUnknown* lookupFactory(const char* iid, const char* className, int& error);

} // namespace Detail
} // namespace Component
} // namespace Tarvo
