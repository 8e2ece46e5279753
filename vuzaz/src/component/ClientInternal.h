// Private state of client objects and the live-client list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "infracore_export.h"
#include "component/IClient.h"
#include "vuzaz3/CMutex.h"
#include "vuzaz3/CRecursiveMutex.h"
#include "vuzaz3/CTime.h"

namespace Tarvo {
namespace Component {
namespace Detail {

// Fixed-size list of status procedures.
class INFRACORE_EXPORT StatusProcList {
public:
    explicit StatusProcList(int slots = 8);
    // The new count of attached procedures, or -4 (empty functor), -2 (already attached),
    // -3 (no free slot or a position other than 0, 1, 2).
    int add(const IClient::StatusProc& proc, int position);
    // The new count, -1 when not attached, -4 for an empty functor. With wait set (and not
    // on the thread running the procedures) it first waits for a call in progress to end.
    int remove(const IClient::StatusProc& proc, bool wait);
    void run(void* data, const ClassID& classId, const TComPtr<IClient>& client,
             IClient::Status status, int value);
    int attachedCount();

private:
    struct Slot {
        IClient::StatusProc proc;
        bool attached = false;
        int calling = 0;
    };
    bool isFree(const Slot& s) const { return !s.attached && s.calling == 0; }

    std::vector<Slot> m_slots;
    int m_count = 0;
    int m_runningThread = -1;
    Tarvo::Vuzaz::CMutex m_mutex;
};

enum ClientState { clientCreated = 0, clientLoggedIn = 1, clientBroken = 2 };

struct ClientInternal {
    std::string classId;
    // Copies of the server description.
    std::string text1, userName, text2, text3, text4, text5, text6, text7, text8, text9, text10,
        text11;
    int32_t number1 = 0, number2 = 0;
    uint8_t flag1 = 0, flag2 = 0, flag3 = 0, bit1 = 0;
    uint32_t value1 = 0, value2 = 0;

    bool userNameSaved = false;
    std::atomic<int> state{clientCreated};
    Tarvo::Vuzaz::CTime loginTime;
    std::atomic<uint64_t> lastActive{0};
    bool pinned = false;
    std::atomic<int32_t> inUse{0};
    void* customData = nullptr;
    StatusProcList statusProcs{8};
    Tarvo::Vuzaz::CMutex mutex; // guards the texts changed by saveUserName
};

struct ClientAccess {
    static ClientInternal* internal(IClient* client) { return client->m_clientInternal; }
    static void setInternal(IClient* client, ClientInternal* in) { client->m_clientInternal = in; }
};

// The clock of client activity (milliseconds); replaceable for tests.
typedef uint64_t (*ClientClock)();
INFRACORE_EXPORT void setClientClock(ClientClock clock);
uint64_t clientNow();

void clientCreateInternal(IClient* client, const char* classId, const ServerInfo& server, bool pinned);
bool clientIsCreated(IClient* client);
bool clientIsLogined(IClient* client);
bool clientIsBroken(IClient* client);
bool clientLogin(IClient* client);
bool clientUpdateBroken(IClient* client);
bool clientIsIdle(IClient* client);
bool clientGetAndMarkUsing(IClient* client);
bool clientIsSameAs(IClient* client, const char* classId, const ServerInfo& server);
bool clientIsSameAs(IClient* client, const char* classId, int userId);

class INFRACORE_EXPORT CClientInstanceList {
public:
    static CClientInstanceList& instance();

    // For a lookup: the first match, with a reference for the finder once it is managed.
    IClient* findForLookup(const char* classId, const ServerInfo& server);
    IClient* findForLookup(const char* classId, int userId);
    // For a wrapper: the first match that is not broken, without a new reference.
    IClient* findForWrapper(const char* classId, const ServerInfo& server);
    // The first match by class and user id, without a reference.
    IClient* findByUser(const char* classId, int userId);
    void add(IClient* client);
    int releaseClientInstance(IClient* client);
    // Takes out and ends clients idle for 5 minutes that only the list holds.
    void removeIdleClientInstance(unsigned long param);
    size_t size();

private:
    CClientInstanceList();
    Tarvo::Vuzaz::CRecursiveMutex m_mutex;
    std::vector<IClient*> m_clients;
};

// The wrapper of the client factory registered under ("Client", class).
IClient::IFactory* clientFactoryWrapper(IFactoryUnknown* original);

} // namespace Detail
} // namespace Component
} // namespace Tarvo
