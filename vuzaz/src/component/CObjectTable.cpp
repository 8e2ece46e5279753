/*
 * Keeps a list of component objects and finds one by asking a key whether it matches. The methods
 * that touch the list take no lock themselves: callers must hold lock() across a whole sequence,
 * such as find() and then insert(), and end it with unlock().
 */
#include "component/CObjectTable.h"

#include <algorithm>
#include <vector>

#include "component/CComponentHelper.h"
#include "component/ComponentInternal.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace Component {
namespace Detail {

key_base::~key_base() {}

struct CObjectTable::Internal {
    Tarvo::Vuzaz::CMutex mutex;
    std::vector<IUnknown*> objects;
};

CObjectTable::CObjectTable() : m_internal(new Internal) {}

CObjectTable::~CObjectTable()
{
    delete m_internal;
}

void CObjectTable::lock()
{
    m_internal->mutex.enter();
}

void CObjectTable::unlock()
{
    m_internal->mutex.leave();
}

void CObjectTable::insert(IUnknown* object)
{
    VUZAZ_ASSERT(object != nullptr);
    ComponentAccess::state(object).table = this;
    makeInstanceForTable(object);
    m_internal->objects.push_back(object);
}

IUnknown* CObjectTable::find(key_base& key)
{
    for (IUnknown* o : m_internal->objects) {
        if (key.matches(o))
            return makeInstanceForTable(o);
    }
    return nullptr;
}

void CObjectTable::erase(IUnknown* object)
{
    auto& v = m_internal->objects;
    // Keeps the other entries in order; a pointer that is not listed changes nothing.
    v.erase(std::remove(v.begin(), v.end(), object), v.end());
}

unsigned CObjectTable::count()
{
    return unsigned(m_internal->objects.size());
}

IUnknown* CObjectTable::get(unsigned index)
{
    VUZAZ_ASSERT(index < m_internal->objects.size());
    // Unlike find(), hands out the bare pointer without makeInstanceForTable().
    return m_internal->objects[index];
}

} // namespace Detail
} // namespace Component
} // namespace Tarvo
