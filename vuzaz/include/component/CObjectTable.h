// A table of component objects searched by a key. The caller brackets find, insert, erase,
// count and get with lock and unlock. An object in a table is erased from it when its last
// reference goes.
#pragma once

#include "infracore_export.h"
#include "component/IUnknown.h"

namespace Tarvo {
namespace Component {
namespace Detail {

// Search key of CObjectTable::find.
class INFRACORE_EXPORT key_base {
public:
    virtual ~key_base();
    // Whether this object is the one sought.
    virtual bool matches(IUnknown* object) = 0;
};

class INFRACORE_EXPORT CObjectTable {
public:
    CObjectTable();
    // Releases no object.
    ~CObjectTable();

    void lock();
    void unlock();

    // Records the table in the object, takes a table reference, appends the object.
    void insert(IUnknown* object);
    // The first object that matches, with a reference for the finder once it is managed;
    // null when none matches.
    IUnknown* find(key_base& key);
    // Removes every occurrence of the object.
    void erase(IUnknown* object);
    unsigned count();
    IUnknown* get(unsigned index);

private:
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;
    struct Internal;
    Internal* m_internal;
};

} // namespace Detail
} // namespace Component
} // namespace Tarvo
