// Base of every component factory. A library builds each of its factories once (as a
// function-local static); the factory's constructor calls registerFactory with its
// interface id and its destructor unregisterFactory with the same id.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Component {

class INFRACORE_EXPORT IFactoryUnknown {
public:
    virtual ~IFactoryUnknown();
    // The class id of the objects this factory makes ("Local" for local components).
    virtual const char* clsid() = 0;

    // Enters this factory under (iid, clsid()) in the process-wide factory table; an earlier
    // factory under the same pair is replaced. Always true.
    bool registerFactory(const char* iid);
    // Stores null under (iid, clsid()); both keys stay in the table. Always true.
    bool unregisterFactory(const char* iid);
};

} // namespace Component
} // namespace Tarvo
