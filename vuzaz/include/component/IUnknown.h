// Reference-counted base of every component object.
#pragma once

#include "infracore_export.h"

#if __has_include("vuzaz3/CVersion.h")
#include "vuzaz3/CVersion.h"
#endif

namespace Tarvo {
namespace Vuzaz {
class CVersion;
}

namespace Component {
namespace Detail {
class CObjectTable;
class CComponentHelper;
struct ComponentAccess;
} // namespace Detail

// Every component interface derives from IUnknown and appends its own operations after
// these five. An object starts with one reference, held by the code that made it; the
// release that brings the count to 0 destroys it through destroy().
class INFRACORE_EXPORT IUnknown {
public:
    IUnknown();
    // A copy is a new object with a block of its own (count 1); nothing is shared.
    IUnknown(const IUnknown& other);
    // Assignment keeps this object's own count, name and table.
    IUnknown& operator=(const IUnknown& other);
    virtual ~IUnknown();

    // Deletes the object itself.
    virtual void destroy() = 0;
    // The implementing library's version record.
    virtual Tarvo::Vuzaz::CVersion getVersion() = 0;
    // Adds one reference and returns the new count.
    virtual int addRef();
    // Removes one reference and returns the count after it; at 0 the object is gone.
    virtual int release();

private:
    friend struct Detail::ComponentAccess;
    struct Internal;
    Internal* m_internal;
};

namespace Detail {
// Atomic decrement that destroys nothing; returns the new count. The object must not be null.
INFRACORE_EXPORT int decreaseRefCount(IUnknown* object);
} // namespace Detail

} // namespace Component
} // namespace Tarvo
