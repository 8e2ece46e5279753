// The class ids registered under one interface id, in ascending byte order; ids whose
// factory was unregistered are listed too.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/flex_string.h"

namespace Tarvo {
namespace Component {

class INFRACORE_EXPORT ClassIDList {
public:
    explicit ClassIDList(const char* iid);
    ~ClassIDList();

    int count() const;
    // A copy of one id; the index must be below count().
    Tarvo::Vuzaz::flex_string operator[](int index) const;

private:
    ClassIDList(const ClassIDList&) = delete;
    ClassIDList& operator=(const ClassIDList&) = delete;
    struct Internal;
    Internal* m_internal;
};

} // namespace Component
} // namespace Tarvo
