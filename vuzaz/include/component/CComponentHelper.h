// Factory lookups and reference counting of components.
//
// Creating a local component:
//   IClient* client = nullptr;
//   IFactoryUnknown* f = CComponentHelper::getComponentFactory(IMyThing::IFactory::iid(),
//                            ClassID::local, ServerInfo::none, client);
//   IMyThing::IFactory* factory = dynamic_cast<IMyThing::IFactory*>(f);
//   TComPtr<IMyThing> p(CComponentHelper::makeComponentObject(factory->create(...)), client);
#pragma once

#include "infracore_export.h"
#include "component/ClassID.h"
#include "component/IFactoryUnknown.h"
#include "component/IUnknown.h"
#include "component/ServerInfo.h"

namespace Tarvo {
namespace Component {

class IClient;

namespace Detail {

class INFRACORE_EXPORT CComponentHelper {
public:
    // Null gives 0; otherwise the object's own addRef result.
    static int addRef(IUnknown* object);
    static int addRef(IClient* client);
    // Null gives 0. A client object goes through the client list; any other object through
    // its own release.
    static int release(IUnknown* object);
    static int release(IClient* client);

    // Applied to an object that a factory's create has just returned: the creator's
    // reference becomes the caller's. Null sets the last error to 0x1003000d.
    static IUnknown* makeComponentObject(IUnknown* object);
    // Like makeComponentObject, but adds a reference when the object was already handed
    // out. Null sets the last error to 0x1003000e.
    static IUnknown* makeComponentInstance(IUnknown* object);

    // The factory registered under (iid, classId). The client is set to null for a local
    // lookup (server is the ServerInfo::none object itself). Null, with the last error
    // 0x10030000 (interface not found) or 0x10030001 (class not found), when there is none;
    // null without an error code when the entry was unregistered.
    static IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId,
                                                const ServerInfo& server, IClient*& client);
    // The same with a client user id: -1 means local; any other value needs an existing
    // client object of that class and user id.
    static IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId,
                                                int clientUserId, IClient*& client);

    // Stores the client's user id as the calling thread's current user; false for null.
    static bool setAsCurrentUser(IClient* client);
};

// Reference taken for CObjectTable: a first hand-out only marks the object managed.
INFRACORE_EXPORT IUnknown* makeInstanceForTable(IUnknown* object);

} // namespace Detail

using Detail::CComponentHelper;

} // namespace Component
} // namespace Tarvo
