// One thread-local value slot.
#pragma once

#include "infracore_export.h"

namespace Tarvo {
namespace Vuzaz {

class INFRACORE_EXPORT CThreadSpecific {
public:
    CThreadSpecific();
    ~CThreadSpecific();
    CThreadSpecific(const CThreadSpecific&) = delete;
    CThreadSpecific& operator=(const CThreadSpecific&) = delete;

    bool valid();
    bool setValue(void const* value);
    bool getValue(void** value); // null on a thread that never set one

private:
    struct ThreadSpecificInternal;
    ThreadSpecificInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
