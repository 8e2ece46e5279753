#include "component/IUnknown.h"

#include "component/CObjectTable.h"
#include "component/ComponentInternal.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace Component {

struct IUnknown::Internal : Detail::UnknownState {};

namespace Detail {

UnknownState& ComponentAccess::state(IUnknown* object)
{
    return *object->m_internal;
}

} // namespace Detail

IUnknown::IUnknown() : m_internal(new Internal) {}

IUnknown::IUnknown(const IUnknown&) : m_internal(new Internal) {}

IUnknown& IUnknown::operator=(const IUnknown&)
{
    return *this;
}

IUnknown::~IUnknown()
{
    delete m_internal;
}

int IUnknown::addRef()
{
    m_internal->managed.exchange(1);
    return m_internal->refCount.fetch_add(1) + 1;
}

int IUnknown::release()
{
    Detail::CObjectTable* table = m_internal->table;
    bool locked = false;
    if (table) {
        table->lock();
        locked = true;
    }
    int count = m_internal->refCount.fetch_sub(1) - 1;
    if (count == 0) {
        // Copied before the object goes.
        std::string name = m_internal->name;
        bool isInstance = m_internal->isInstance != 0;
        // An object in a table leaves it before it is destroyed, named or not, so the table
        // never holds a dangling pointer.
        if (table)
            table->erase(this);
        if (locked) {
            table->unlock();
            locked = false;
        }
        if (!name.empty())
            Detail::destroyComponent(this, name, isInstance);
        else
            destroy();
    }
    if (locked)
        table->unlock();
    return count;
}

namespace Detail {

int decreaseRefCount(IUnknown* object)
{
    VUZAZ_ASSERT(object != nullptr);
    return ComponentAccess::state(object).refCount.fetch_sub(1) - 1;
}

} // namespace Detail

} // namespace Component
} // namespace Tarvo
