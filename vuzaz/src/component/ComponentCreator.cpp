/*
 * Makes component objects by name and shares instances among callers that ask for the same name
 * and server description. A name resolves to a registered creator or, failing that, to an entry
 * point in a shared library loaded from one folder. One mutex guards the name map, but creators
 * and object destruction run with it released. Shared instances are recorded without a reference
 * of their own, so destroyComponent must take the record out before the object goes.
 */
#include "component/ComponentCreator.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/ComponentInternal.h"
#include "component/CreatorTesting.h"
#include "platform/SharedLibrary.h"
#include "utils/InternalLog.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/TGuard.h"

namespace Tarvo {
namespace Component {

using Tarvo::Vuzaz::CMutex;
using Tarvo::Vuzaz::TGuard;

namespace Detail {

namespace {

// What a shared instance was created with. The pointer is not counted as a reference; the record
// is valid only until destroyComponent erases it.
struct InstanceRecord {
    IUnknown* object = nullptr;
    int hasServer = 0;
    std::string text1;
    int32_t number1 = 0;
    std::string userName;
    std::string text2;
    int32_t flag1 = 0;
};

struct ComponentEntry {
    ComponentCreatorProc creator = nullptr;
    std::vector<InstanceRecord> instances;
    // The library loaded for this name; never unloaded.
    vqr::platform::SharedLibrary* library = nullptr;
};

struct ComponentMap {
    CMutex mutex;
    std::map<std::string, ComponentEntry> map;
};

ComponentMap& componentMap()
{
    // Allocated once and not deleted, so objects destroyed during process exit can still reach the
    // map and its mutex.
    static ComponentMap* m = new ComponentMap;
    return *m;
}

inline std::string textOf(const char* s)
{
    return s ? std::string(s) : std::string();
}

// The folder of this library: named creators are loaded from there only.
std::string libraryFolder()
{
    // The address of a function in this library identifies the module whose path is wanted.
    std::string path = vqr::platform::SharedLibrary::modulePathOf(reinterpret_cast<const void*>(&componentMap));
    size_t slash = path.rfind('/');
    // "/opt/a/libx.so" gives "/opt/a"; a path with no slash gives the current folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The folder searched for named creators: this library's own unless a test replaced it.
std::string& creatorFolderOverride()
{
    static std::string* s = new std::string;
    return *s;
}

} // namespace

// Finds "create<name>Object" in "lib<name>.so" of the library's folder. Names that do not
// fit the 32-byte buffers are refused, never cut. Called with the map's mutex held.
ComponentCreatorProc getDynamicCreator(const std::string& name, ComponentEntry& entry)
{
    char libName[32];
    int n = std::snprintf(libName, sizeof(libName), "lib%s.so", name.c_str());
    // snprintf returns the length it needed, so a result of 32 or more means the text was cut. A
    // slash is refused because it would let the name lead out of the folder.
    if (n < 0 || size_t(n) >= sizeof(libName) || name.find('/') != std::string::npos) {
        VQR_LOG_TID(logError, "getDynamicCreator library name for '%s' is too long or invalid\n",
                    name.c_str());
        return nullptr;
    }
    // This is the tighter limit: "create" and "Object" take 12 characters and the terminator one,
    // so a name may have at most 19, while the library name alone would allow 25.
    char entryName[32];
    n = std::snprintf(entryName, sizeof(entryName), "create%sObject", name.c_str());
    if (n < 0 || size_t(n) >= sizeof(entryName)) {
        VQR_LOG_TID(logError, "getDynamicCreator entry name for '%s' is too long\n", name.c_str());
        return nullptr;
    }
    if (!entry.library) {
        auto* lib = new vqr::platform::SharedLibrary;
        const std::string& folder =
            creatorFolderOverride().empty() ? libraryFolder() : creatorFolderOverride();
        if (!lib->open(folder, libName)) {
            // The entry keeps its null library here, so the next request for this name tries to
            // open it again.
            delete lib;
            return nullptr;
        }
        // Stored before the symbol lookup, so a missing entry point does not cause the library to
        // be opened again next time.
        entry.library = lib;
    }
    void* proc = entry.library->symbol(entryName);
    if (!proc) {
        Tarvo::Vuzaz::logError("getDynamicCreator get proc '%s' failed!\n", entryName);
        return nullptr;
    }
    // The result is not saved in entry.creator, so a creator registered later takes precedence
    // over the library's.
    return reinterpret_cast<ComponentCreatorProc>(proc);
}

void setCreatorFolderForTest(const char* folder)
{
    // A null or empty folder restores this library's own. Entries that already hold a library keep
    // it.
    TGuard<CMutex> guard(componentMap().mutex);
    creatorFolderOverride() = textOf(folder);
}

void destroyComponent(IUnknown* object, const std::string& name, bool isInstance)
{
    {
        ComponentMap& m = componentMap();
        TGuard<CMutex> guard(m.mutex);
        if (isInstance) {
            auto e = m.map.find(name);
            VUZAZ_ASSERT(e != m.map.end());
            auto& v = e->second.instances;
            bool found = false;
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i].object == object) {
                    v.erase(v.begin() + long(i));
                    found = true;
                    break;
                }
            }
            VUZAZ_ASSERT(found);
        }
    }
    // Runs after the guard's block has ended, so the object's own cleanup code does not execute
    // under the map's mutex.
    object->destroy();
}

namespace {

// Runs the creator for the name with the map's mutex released around the call.
IUnknown* createLocked(ComponentMap& m, const std::string& name, const ServerInfo* server)
{
    // Adds an empty entry for an unknown name. The reference stays good because std::map does not
    // move its nodes on insertion.
    ComponentEntry& entry = m.map[name];
    ComponentCreatorProc creator = entry.creator;
    if (!creator)
        creator = getDynamicCreator(name, entry);
    if (!creator)
        return nullptr;
    m.mutex.leave();
    IUnknown* object = creator(server);
    // The caller's guard still counts on owning the mutex, so it must be taken again before
    // returning. Other threads may have changed the map meanwhile.
    m.mutex.enter();
    return object;
}

// A request without a server matches only records made without one. Otherwise these five fields
// decide, and a null text equals an empty one.
bool recordMatches(const InstanceRecord& r, const ServerInfo* s)
{
    if (!s)
        return !r.hasServer;
    return r.hasServer && r.text1 == textOf(s->text1) && r.userName == textOf(s->userName) &&
           r.text2 == textOf(s->text2) && r.number1 == s->number1 && r.flag1 == int32_t(s->flag1);
}

} // namespace

} // namespace Detail

bool registerComponent(const char* name, ComponentCreatorProc creator)
{
    Detail::ComponentMap& m = Detail::componentMap();
    TGuard<CMutex> guard(m.mutex);
    std::string key = Detail::textOf(name);
    auto it = m.map.find(key);
    if (it != m.map.end() && it->second.creator)
        Tarvo::Vuzaz::logWarn("registerComponentCreator creator for '%s' already exist!\n", key.c_str());
    // The newest registration wins; an earlier creator is replaced after the warning.
    m.map[key].creator = creator;
    return true;
}

// Each call runs the creator and records nothing for sharing; only the name is stored in the
// object's state.
IUnknown* createComponentObject(const char* name, const ServerInfo* server)
{
    Detail::ComponentMap& m = Detail::componentMap();
    TGuard<CMutex> guard(m.mutex);
    std::string key = Detail::textOf(name);
    IUnknown* object = Detail::createLocked(m, key, server);
    if (object)
        Detail::ComponentAccess::state(object).name = key;
    return object;
}

IUnknown* getComponentInstance(const char* name, const ServerInfo* server)
{
    Detail::ComponentMap& m = Detail::componentMap();
    TGuard<CMutex> guard(m.mutex);
    std::string key = Detail::textOf(name);
    auto it = m.map.find(key);
    if (it != m.map.end()) {
        for (const Detail::InstanceRecord& r : it->second.instances) {
            if (Detail::recordMatches(r, server)) {
                // The finder gets its own reference, taken under the mutex.
                r.object->addRef();
                return r.object;
            }
        }
    }
    IUnknown* object = Detail::createLocked(m, key, server);
    if (!object)
        return nullptr;
    Detail::InstanceRecord r;
    // No addRef here: the reference the object was created with passes to the caller.
    r.object = object;
    if (server) {
        r.hasServer = 1;
        r.text1 = Detail::textOf(server->text1);
        r.number1 = server->number1;
        r.userName = Detail::textOf(server->userName);
        r.text2 = Detail::textOf(server->text2);
        r.flag1 = server->flag1;
    }
    m.map[key].instances.push_back(r);
    Detail::UnknownState& s = Detail::ComponentAccess::state(object);
    // Marks the object as one with a record in the map, which destroyComponent asserts when told
    // it is an instance.
    s.isInstance = 1;
    s.name = key;
    return object;
}

} // namespace Component
} // namespace Tarvo
