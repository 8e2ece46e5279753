/*
 * Keeps the process-wide table that maps an interface id and a class name to a factory, and the
 * helpers that settle reference counts for objects handed out. Factories enter and clear
 * themselves through registerFactory and unregisterFactory, while lookupFactory and ClassIDList
 * read the same table under its recursive mutex. The current user's id is kept apart from it, in a
 * per-thread slot.
 */
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "component/CComponentHelper.h"
#include "component/ClassIDList.h"
#include "component/ComponentErrors.h"
#include "component/ComponentInternal.h"
#include "component/IClient.h"
#include "vuzaz3/CRecursiveMutex.h"
#include "vuzaz3/CThreadSpecific.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/TGuard.h"

namespace Tarvo {
namespace Component {

const ClassID ClassID::local("Local");
const ServerInfo ServerInfo::none = {};

namespace Detail {

namespace {

// The outer key is the interface id, the inner key the class name. The factory pointers are not
// owned by the table.
typedef std::map<std::string, std::map<std::string, IFactoryUnknown*>> TableMap;

struct FactoryTable {
    Tarvo::Vuzaz::CRecursiveMutex mutex;
    TableMap map;
};

// Process-wide and never destroyed: factories held in other libraries' statics unregister
// themselves at exit, possibly after this library's own statics are gone.
FactoryTable& factoryTable()
{
    static FactoryTable* t = new FactoryTable;
    return *t;
}

// The slot holds a user id cast to a pointer, not an address, so its value must not be
// dereferenced.
Tarvo::Vuzaz::CThreadSpecific& currentUserSlot()
{
    static Tarvo::Vuzaz::CThreadSpecific* slot = new Tarvo::Vuzaz::CThreadSpecific;
    return *slot;
}

} // namespace

void registerComponentErrorTexts()
{
    // registerFactory calls this for every factory; the flag lets the texts be set on the first
    // call only.
    static std::once_flag once;
    std::call_once(once, [] {
        static const struct {
            int code;
            const char* text;
        } texts[] = {
            {0x10030000, "Component error: interface not found!"},
            {0x10030001, "Component error: class not found!"},
            {0x10030002, "Component error: client not found!"},
            {0x10030003, "Component error: client not exist!"},
            {0x10030004, "Component error: not login yet!"},
            {0x10030005, "Component error: tring login!"},
            {0x10030006, "Component error: user's name not valid!"},
            {0x10030007, "Component error: password not valid!"},
            {0x10030008, "Component error: peer has been blocked!"},
            {0x10030009, "Component error: peer in blacklist!"},
            {0x1003000a, "Component error: user's name has been used!"},
            {0x1003000b, "Component error: too many connections!"},
            {0x1003000c, "Component error: no authority!"},
            {0x1003000d, "Component error: creating object failed!"},
            {0x1003000e, "Component error: getting instance failed!"},
            {0x1003000f, "Component error: login challenge!"},
            {0x10030015, "Component error: User or password not valid!"},
        };
        for (const auto& t : texts)
            Tarvo::Vuzaz::setErrMsg(t.code, t.text);
    });
}

// Lookup in the table; `found` tells whether the interface and class keys exist.
IFactoryUnknown* lookupFactory(const char* iid, const char* className, int& error)
{
    FactoryTable& t = factoryTable();
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CRecursiveMutex> guard(t.mutex);
    // A null interface id or class name counts as not found, though registration files a null
    // under the empty string.
    auto i = iid ? t.map.find(iid) : t.map.end();
    if (i == t.map.end()) {
        error = errInterfaceNotFound;
        return nullptr;
    }
    auto c = className ? i->second.find(className) : i->second.end();
    if (c == i->second.end()) {
        error = errClassNotFound;
        return nullptr;
    }
    // Error 0 means that both keys exist. The pointer may still be null once the factory has
    // unregistered, so callers need to check it as well.
    error = 0;
    return c->second;
}

int CComponentHelper::addRef(IUnknown* object)
{
    return object ? object->addRef() : 0;
}

int CComponentHelper::addRef(IClient* client)
{
    return client ? client->addRef() : 0;
}

int CComponentHelper::release(IClient* client)
{
    // The cast picks the IUnknown overload; without it the call would come back to this one.
    return release(static_cast<IUnknown*>(client));
}

IUnknown* CComponentHelper::makeComponentObject(IUnknown* object)
{
    if (!object) {
        Tarvo::Vuzaz::setLastError(errCreateObjectFailed);
        return nullptr;
    }
    UnknownState& s = ComponentAccess::state(object);
    // Objects that belong to a table are left alone. For others the count is unchanged, so the
    // reference they were created with becomes the caller's.
    if (!s.table)
        s.managed.exchange(1);
    return object;
}

IUnknown* CComponentHelper::makeComponentInstance(IUnknown* object)
{
    if (!object) {
        Tarvo::Vuzaz::setLastError(errGetInstanceFailed);
        return nullptr;
    }
    UnknownState& s = ComponentAccess::state(object);
    // exchange returns the old value. The first call sees 0 and leaves the count at its initial 1;
    // a second call sees 1 and raises it to 2, one for each holder.
    if (!s.table && s.managed.exchange(1) == 1)
        s.refCount.fetch_add(1);
    return object;
}

// Same counting as makeComponentInstance, but applied whether or not the object has a table, and a
// null object is an assertion instead of an error code.
IUnknown* makeInstanceForTable(IUnknown* object)
{
    VUZAZ_ASSERT(object != nullptr);
    UnknownState& s = ComponentAccess::state(object);
    if (s.managed.exchange(1) == 1)
        s.refCount.fetch_add(1);
    return object;
}

bool CComponentHelper::setAsCurrentUser(IClient* client)
{
    if (!client)
        return false;
    // Stays -1 if getUserID does not fill it in, and that value is then stored.
    int userId = -1;
    client->getUserID(userId);
    return currentUserSlot().setValue(reinterpret_cast<void*>(intptr_t(userId)));
}

} // namespace Detail

int IClient::getCurrentUserID()
{
    void* value = nullptr;
    if (!Detail::currentUserSlot().getValue(&value))
        return 0;
    // Reverses the cast in setAsCurrentUser; widening through intptr_t lets negative ids such as
    // -1 survive the round trip.
    return int(intptr_t(value));
}

IFactoryUnknown::~IFactoryUnknown() {}

bool IFactoryUnknown::registerFactory(const char* iid)
{
    Detail::registerComponentErrorTexts();
    const char* cls = clsid();
    Detail::FactoryTable& t = Detail::factoryTable();
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CRecursiveMutex> guard(t.mutex);
    // A second registration under the same keys replaces the first without notice. The table keeps
    // the bare pointer, so the factory must unregister before it is destroyed.
    t.map[iid ? iid : ""][cls ? cls : ""] = this;
    return true;
}

bool IFactoryUnknown::unregisterFactory(const char* iid)
{
    const char* cls = clsid();
    Detail::FactoryTable& t = Detail::factoryTable();
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CRecursiveMutex> guard(t.mutex);
    // The keys remain and only the pointer is cleared, so the class name still appears in a
    // ClassIDList made afterwards.
    t.map[iid ? iid : ""][cls ? cls : ""] = nullptr;
    return true;
}

struct ClassIDList::Internal {
    std::vector<Tarvo::Vuzaz::flex_string> ids;
};

// Copies the class names while the mutex is held, so later registrations do not alter this list.
// They come in the map's sorted order; a null or unknown interface id gives an empty list.
ClassIDList::ClassIDList(const char* iid) : m_internal(new Internal)
{
    Detail::FactoryTable& t = Detail::factoryTable();
    Tarvo::Vuzaz::TGuard<Tarvo::Vuzaz::CRecursiveMutex> guard(t.mutex);
    auto i = iid ? t.map.find(iid) : t.map.end();
    if (i != t.map.end()) {
        for (const auto& entry : i->second)
            m_internal->ids.emplace_back(entry.first.c_str());
    }
}

ClassIDList::~ClassIDList()
{
    delete m_internal;
}

int ClassIDList::count() const
{
    return int(m_internal->ids.size());
}

Tarvo::Vuzaz::flex_string ClassIDList::operator[](int index) const
{
    // Valid indexes run from 0 to count() - 1, so an empty list has none.
    VUZAZ_ASSERT(index >= 0 && index < count());
    return m_internal->ids[size_t(index)];
}

} // namespace Component
} // namespace Tarvo
