// Class id of a component: the text under which its factory is registered.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Component {

struct INFRACORE_EXPORT ClassID {
    // The pointer is stored, not the text: the text must outlive the ClassID.
    ClassID(const char* className = nullptr) : name(className) {}

    const char* name;

    // "Local": the class id of every local component.
    static const ClassID local;
};

} // namespace Component
} // namespace Tarvo
