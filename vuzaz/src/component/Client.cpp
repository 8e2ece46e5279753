/*
 * Finds or makes the client through which a component is reached, and keeps the list of live
 * clients. A lookup goes from getComponentFactory() to remoteClient(), which reuses a listed
 * client or makes one through IClientFactoryWrap, logs it in where needed and passes it on to
 * finishLookup() for the factory itself. A client's own data sits in a ClientInternal record that
 * clientCreateInternal() must attach before the other helpers are used. Locks nest in the order
 * creation mutex, list mutex, client mutex. A timer started with the list removes idle clients.
 */
#include <cstring>
#include <map>

#include "component/CComponentHelper.h"
#include "component/ComponentErrors.h"
#include "component/ComponentInternal.h"
#include "component/IClient.h"
#include "component/ClientInternal.h"
#include "utils/InternalLog.h"
#include "vuzaz3/CThread.h"
#include "vuzaz3/CTimer.h"
#include "vuzaz3/Error.h"
#include "vuzaz3/TGuard.h"

namespace Tarvo {
namespace Component {

using Tarvo::Vuzaz::CMutex;
using Tarvo::Vuzaz::CRecursiveMutex;
using Tarvo::Vuzaz::TGuard;

namespace Detail {

namespace {

uint64_t systemClock()
{
    return Tarvo::Vuzaz::CTime::getCurrentMilliSecond();
}

// Atomic, because setClientClock() may replace it while other threads, such as the timer's, read
// it.
std::atomic<ClientClock> g_clock{&systemClock};

// Five minutes. clientIsIdle() asks for more than this, so a client at exactly 300000 stays.
const uint64_t kIdleMilliseconds = 300000;

inline std::string textOf(const char* s)
{
    return s ? std::string(s) : std::string();
}

inline bool sameText(const std::string& a, const char* b)
{
    return a == (b ? b : "");
}

// The class id up to its first '.'.
std::string classPrefix(const char* classId)
{
    // "Net.Disk" gives "Net"; an id without a dot is kept whole, and null gives an empty text.
    std::string s = textOf(classId);
    size_t dot = s.find('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

bool sameClass(ClientInternal* in, const char* classId)
{
    std::string prefix = classPrefix(classId);
    // Compares just the leading part of the stored id, so a request for "Net.Disk" finds a client
    // stored as "Net".
    return in->classId.compare(0, prefix.size(), prefix) == 0;
}

int32_t refCountOf(IClient* client)
{
    return ComponentAccess::state(client).refCount.load();
}

} // namespace

void setClientClock(ClientClock clock)
{
    g_clock.store(clock ? clock : &systemClock);
}

uint64_t clientNow()
{
    return g_clock.load()();
}

// Status procedures.

StatusProcList::StatusProcList(int slots) : m_slots(size_t(slots)) {}

// Returns the new number of attached procs, or -4 for an empty proc, -2 for one already attached,
// and -3 for a full list or an unknown position. Since run() goes through the slots from 0 up,
// position decides the calling order: 0 takes the first free slot, 1 goes to the end, 2 to the
// front.
int StatusProcList::add(const IClient::StatusProc& proc, int position)
{
    if (proc.empty())
        return -4;
    TGuard<CMutex> guard(m_mutex);
    for (const Slot& s : m_slots)
        if (s.attached && s.proc == proc)
            return -2;
    const int n = int(m_slots.size());
    int target = -1;
    if (position == 0) {
        for (int i = 0; i < n && target < 0; ++i)
            if (isFree(m_slots[size_t(i)]))
                target = i;
    } else if (position == 1) {
        int lastFree = -1;
        for (int i = n - 1; i >= 0 && lastFree < 0; --i)
            if (isFree(m_slots[size_t(i)]))
                lastFree = i;
        if (lastFree >= 0) {
            // Closes the gap at the last free slot so that the end becomes free: [A, free, B]
            // turns into [A, B, new].
            for (int i = lastFree + 1; i < n; ++i)
                m_slots[size_t(i - 1)] = m_slots[size_t(i)];
            target = n - 1;
        }
    } else if (position == 2) {
        int firstFree = -1;
        for (int i = 0; i < n && firstFree < 0; ++i)
            if (isFree(m_slots[size_t(i)]))
                firstFree = i;
        if (firstFree >= 0) {
            // Moves the slots before the first free one up by one, from the top down so that none
            // is overwritten before it has moved: [A, free, B] turns into [new, A, B].
            for (int i = firstFree; i > 0; --i)
                m_slots[size_t(i)] = m_slots[size_t(i - 1)];
            target = 0;
        }
    } else {
        return -3;
    }
    if (target < 0)
        return -3;
    Slot& s = m_slots[size_t(target)];
    s.proc = proc;
    s.attached = true;
    s.calling = 0;
    return ++m_count;
}

// Returns the number still attached, so 0 is a success, or -1 when proc is not found and -4 when
// it is empty.
int StatusProcList::remove(const IClient::StatusProc& proc, bool wait)
{
    if (proc.empty())
        return -4;
    TGuard<CMutex> guard(m_mutex);
    for (Slot& s : m_slots) {
        if (!s.attached || !(s.proc == proc))
            continue;
        // Not done on the thread that last entered run(): a proc that detaches itself from within
        // its call would wait for its own return.
        if (wait && m_runningThread != Tarvo::Vuzaz::CThread::getCurrentThreadID()) {
            while (s.calling > 0) {
                // The lock is given up while sleeping, since run() needs it to count calling down.
                m_mutex.leave();
                Tarvo::Vuzaz::CThread::sleep(10);
                m_mutex.enter();
            }
        }
        // Another thread may have removed the proc while the lock was free during the wait.
        if (!s.attached)
            return -1;
        s.attached = false;
        s.proc = IClient::StatusProc();
        return --m_count;
    }
    return -1;
}

void StatusProcList::run(void* data, const ClassID& classId, const TComPtr<IClient>& client,
                         IClient::Status status, int value)
{
    TGuard<CMutex> guard(m_mutex);
    m_runningThread = Tarvo::Vuzaz::CThread::getCurrentThreadID();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i].attached)
            continue;
        // The proc is copied and the lock released for the call, so the proc may itself attach or
        // detach; calling tells remove() that the call is still under way.
        IClient::StatusProc proc = m_slots[i].proc;
        ++m_slots[i].calling;
        m_mutex.leave();
        proc(data, classId, client, status, value);
        m_mutex.enter();
        --m_slots[i].calling;
    }
}

int StatusProcList::attachedCount()
{
    TGuard<CMutex> guard(m_mutex);
    return m_count;
}

// Client helpers.

void clientCreateInternal(IClient* client, const char* classId, const ServerInfo& server, bool pinned)
{
    // The texts are copied into strings, null becoming empty, so server need not outlive the call.
    // The new record is complete before an earlier one is deleted and replaced.
    ClientInternal* in = new ClientInternal;
    in->classId = textOf(classId);
    in->text1 = textOf(server.text1);
    in->number1 = server.number1;
    in->userName = textOf(server.userName);
    in->text2 = textOf(server.text2);
    in->text3 = textOf(server.text3);
    in->flag1 = server.flag1;
    in->flag2 = server.flag2;
    in->text4 = textOf(server.text4);
    in->text5 = textOf(server.text5);
    in->text6 = textOf(server.text6);
    in->text7 = textOf(server.text7);
    in->number2 = server.number2;
    in->text8 = textOf(server.text8);
    in->flag3 = server.flag3;
    in->bit1 = server.bit1;
    in->value1 = server.value1;
    in->value2 = server.value2;
    in->text9 = textOf(server.text9);
    in->text10 = textOf(server.text10);
    in->text11 = textOf(server.text11);
    in->pinned = pinned;
    in->lastActive = clientNow();
    delete ClientAccess::internal(client);
    ClientAccess::setInternal(client, in);
}

// Asserts that the record is there: a client has none until clientCreateInternal() has run.
static ClientInternal* checked(IClient* client)
{
    ClientInternal* in = ClientAccess::internal(client);
    VUZAZ_ASSERT(in != nullptr);
    return in;
}

bool clientIsCreated(IClient* c) { return checked(c)->state == clientCreated; }
bool clientIsLogined(IClient* c) { return checked(c)->state == clientLoggedIn; }
bool clientIsBroken(IClient* c) { return checked(c)->state == clientBroken; }

bool clientLogin(IClient* client)
{
    ClientInternal* in = checked(client);
    // Counts as activity even when the login fails. In that case state and loginTime are not
    // updated here, so a later lookup can try again.
    in->lastActive = clientNow();
    if (!client->login())
        return false;
    in->loginTime = Tarvo::Vuzaz::CTime::getCurrentTime();
    in->state = clientLoggedIn;
    return true;
}

// Records a break reported by checkBroken(). A false result does not change state; it takes
// clientLogin() to make a broken client logged in again.
bool clientUpdateBroken(IClient* client)
{
    ClientInternal* in = checked(client);
    in->lastActive = clientNow();
    if (client->checkBroken()) {
        in->state = clientBroken;
        return true;
    }
    return false;
}

// A logged-in or broken client is not idle however long it rests, nor is a pinned one.
bool clientIsIdle(IClient* client)
{
    ClientInternal* in = checked(client);
    return in->state == clientCreated && !in->pinned && clientNow() - in->lastActive > kIdleMilliseconds;
}

// Sets the mark and reads its old value in one atomic step, so when several callers arrive
// together just the first gets false.
bool clientGetAndMarkUsing(IClient* client)
{
    return checked(client)->inUse.exchange(1) != 0;
}

// text7, text11 and value2 take no part in the match, so requests that differ just there share a
// client.
bool clientIsSameAs(IClient* client, const char* classId, const ServerInfo& s)
{
    ClientInternal* in = checked(client);
    if (!sameClass(in, classId))
        return false;
    // saveUserName() changes userName under this mutex.
    TGuard<CMutex> guard(in->mutex);
    return sameText(in->text1, s.text1) && sameText(in->userName, s.userName) &&
           sameText(in->text2, s.text2) && sameText(in->text3, s.text3) &&
           sameText(in->text4, s.text4) && sameText(in->text5, s.text5) &&
           sameText(in->text6, s.text6) && sameText(in->text8, s.text8) &&
           sameText(in->text9, s.text9) && sameText(in->text10, s.text10) &&
           in->number1 == s.number1 && in->number2 == s.number2 && in->flag1 == s.flag1 &&
           in->flag2 == s.flag2 && in->flag3 == s.flag3 && in->value1 == s.value1 &&
           in->bit1 == s.bit1;
}

bool clientIsSameAs(IClient* client, const char* classId, int userId)
{
    ClientInternal* in = checked(client);
    if (!sameClass(in, classId))
        return false;
    // Stays -1 if getUserID() does not fill it in, and then matches no other id.
    int id = -1;
    client->getUserID(id);
    return id == userId;
}

// The live-client list.

CClientInstanceList::CClientInstanceList() {}

CClientInstanceList& CClientInstanceList::instance()
{
    static CMutex* mutex = new CMutex;
    static CClientInstanceList* volatile s_list = nullptr;
    // Fast path without the lock: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished list.
    CClientInstanceList* p = __atomic_load_n(&s_list, __ATOMIC_ACQUIRE);
    if (!p) {
        TGuard<CMutex> guard(*mutex);
        p = __atomic_load_n(&s_list, __ATOMIC_ACQUIRE);
        if (!p) {
            p = new CClientInstanceList;
            // The idle check: every 60 s, watchdog 60 s. The list lives until the process ends.
            // Held by a static, as the list is: both live until the process ends.
            [[maybe_unused]] static Tarvo::Vuzaz::CTimer* volatile s_timer = nullptr;
            Tarvo::Vuzaz::CTimer* timer = new Tarvo::Vuzaz::CTimer("ClientCheck");
            s_timer = timer;
            // The callback is bound to p and so does not need s_list, which is published after the
            // timer has started. With a 60 s period and the five-minute limit, an idle client goes
            // between five and about six minutes after its last activity.
            timer->start(Tarvo::Vuzaz::CTimer::Proc(&CClientInstanceList::removeIdleClientInstance, p),
                         0, 60000, 0, 60000);
            __atomic_store_n(&s_list, p, __ATOMIC_RELEASE);
        }
    }
    return *p;
}

// The caller must give the client back through CComponentHelper::release(). The match and
// makeComponentInstance() share the lock under which releaseClientInstance() counts down, so that
// function cannot take the client off the list between them.
IClient* CClientInstanceList::findForLookup(const char* classId, const ServerInfo& server)
{
    TGuard<CRecursiveMutex> guard(m_mutex);
    for (IClient* c : m_clients)
        if (clientIsSameAs(c, classId, server))
            return static_cast<IClient*>(CComponentHelper::makeComponentInstance(c));
    return nullptr;
}

IClient* CClientInstanceList::findForLookup(const char* classId, int userId)
{
    TGuard<CRecursiveMutex> guard(m_mutex);
    for (IClient* c : m_clients)
        if (clientIsSameAs(c, classId, userId))
            return static_cast<IClient*>(CComponentHelper::makeComponentInstance(c));
    return nullptr;
}

// Passes over broken clients, so that the wrapper makes a new one instead. The pointer comes
// without a reference; make() adds one.
IClient* CClientInstanceList::findForWrapper(const char* classId, const ServerInfo& server)
{
    TGuard<CRecursiveMutex> guard(m_mutex);
    for (IClient* c : m_clients)
        if (!clientIsBroken(c) && clientIsSameAs(c, classId, server))
            return c;
    return nullptr;
}

IClient* CClientInstanceList::findByUser(const char* classId, int userId)
{
    TGuard<CRecursiveMutex> guard(m_mutex);
    for (IClient* c : m_clients)
        if (clientIsSameAs(c, classId, userId))
            return c;
    return nullptr;
}

void CClientInstanceList::add(IClient* client)
{
    TGuard<CRecursiveMutex> guard(m_mutex);
    m_clients.push_back(client);
}

size_t CClientInstanceList::size()
{
    TGuard<CRecursiveMutex> guard(m_mutex);
    return m_clients.size();
}

// Gives back one reference and returns how many are left. At 0 the client leaves the list within
// the same locked section, so later lookups cannot find it; logout() and destroy() follow after
// this lock is released, and other threads can use the list meanwhile.
int CClientInstanceList::releaseClientInstance(IClient* client)
{
    VUZAZ_ASSERT(client != nullptr);
    int count;
    {
        TGuard<CRecursiveMutex> guard(m_mutex);
        count = decreaseRefCount(client);
        if (count == 0) {
            for (size_t i = 0; i < m_clients.size(); ++i) {
                if (m_clients[i] == client) {
                    m_clients.erase(m_clients.begin() + long(i));
                    break;
                }
            }
        }
    }
    if (count == 0) {
        client->logout();
        client->destroy();
    }
    return count;
}

// Idle clients with fewer than two references are taken off the list under the lock; one reference
// is then given back for each, and those that reach 0 are logged out and destroyed.
void CClientInstanceList::removeIdleClientInstance(unsigned long)
{
    std::vector<IClient*> idle;
    {
        TGuard<CRecursiveMutex> guard(m_mutex);
        for (size_t i = 0; i < m_clients.size();) {
            IClient* c = m_clients[i];
            if (clientIsIdle(c) && refCountOf(c) < 2) {
                idle.push_back(c);
                m_clients.erase(m_clients.begin() + long(i));
            } else {
                // Not done after an erase, which has already moved the next client into position
                // i.
                ++i;
            }
        }
    }
    for (IClient* c : idle) {
        if (decreaseRefCount(c) == 0) {
            c->logout();
            c->destroy();
        }
    }
}

// Client factory wrapper.

namespace {

// Recursive, so that an original factory whose create() asks for another client can come back into
// make() on the same thread.
CRecursiveMutex& creationMutex()
{
    static CRecursiveMutex* m = new CRecursiveMutex;
    return *m;
}

// Wraps the factory of a client class so that new clients get their record and enter the live
// list. create() makes pinned clients, which the idle check leaves alone; createAndMake() makes
// the unpinned ones that remoteClient() asks for.
class IClientFactoryWrap : public IClient::IFactory {
public:
    explicit IClientFactoryWrap(IClient::IFactory* original) : m_original(original)
    {
        VUZAZ_ASSERT(m_original != NULL);
    }

    const char* clsid() override { return m_original->clsid(); }

    IClient* create(const ServerInfo& server) override { return make(server, true); }
    IClient* createAndMake(const ServerInfo& server) { return make(server, false); }

private:
    IClient* make(const ServerInfo& server, bool pinned)
    {
        TGuard<CRecursiveMutex> guard(creationMutex());
        const char* cls = m_original->clsid();
        const bool local = cls && std::strcmp(cls, "Local") == 0;
        CClientInstanceList& list = CClientInstanceList::instance();
        // "Local" clients are not shared: each call makes a new one. For other classes a live
        // match is returned with an added reference, and pinned then has no effect.
        if (!local) {
            IClient* live = list.findForWrapper(cls, server);
            if (live) {
                live->addRef();
                return live;
            }
        }
        IClient* client = m_original->create(server);
        if (!client)
            return nullptr;
        clientCreateInternal(client, cls, server, pinned);
        // Marked at once, so finishLookup() does not treat a later lookup as the first use and
        // release its reference.
        if (pinned)
            clientGetAndMarkUsing(client);
        // Has to come before list.add(), or the search would find the new client itself.
        if (!local && list.findForWrapper(cls, server))
            VQR_LOG_THIS(logError,
                         "remote client instance %p has been in CClientInstanceList already.\n",
                         static_cast<void*>(client));
        list.add(client);
        CComponentHelper::setAsCurrentUser(client);
        if (!pinned) {
            CComponentHelper::makeComponentObject(client);
            // This extra reference is given back by finishLookup() when it first marks the client
            // in use, or by remoteClient() if the login fails.
            client->addRef();
        }
        return client;
    }

    IClient::IFactory* m_original;
};

} // namespace

// Returns the same wrapper each time for the same original factory, or null if original is not a
// client factory.
IClient::IFactory* clientFactoryWrapper(IFactoryUnknown* original)
{
    IClient::IFactory* factory = dynamic_cast<IClient::IFactory*>(original);
    if (!factory)
        return nullptr;
    static CMutex* mutex = new CMutex;
    static std::map<IFactoryUnknown*, IClientFactoryWrap*>* cache =
        new std::map<IFactoryUnknown*, IClientFactoryWrap*>;
    TGuard<CMutex> guard(*mutex);
    IClientFactoryWrap*& w = (*cache)[original];
    if (!w)
        w = new IClientFactoryWrap(factory);
    return w;
}


namespace {

// Continues a lookup with the table (both forms), given the client obtained (or null).
IFactoryUnknown* finishLookup(const char* iid, const ClassID& classId, IClient* obtained,
                              IClient*& client)
{
    int error = 0;
    IFactoryUnknown* factory = lookupFactory(iid, classId.name, error);
    if (error) {
        if (obtained)
            CComponentHelper::release(obtained);
        // Set after the release, so that nothing done while releasing the client can replace this
        // error.
        Tarvo::Vuzaz::setLastError(error);
        return nullptr;
    }
    if (obtained) {
        CComponentHelper::setAsCurrentUser(obtained);
        client = obtained;
    }
    // Callers asking for a client factory get the wrapper, so the clients they make through it are
    // listed too.
    if (iid && std::strcmp(iid, "Client") == 0)
        return factory ? clientFactoryWrapper(factory) : nullptr;
    // The first lookup to use a client drops the extra reference from createAndMake(). Later ones
    // find the mark set and keep the reference they obtained, which their caller has to release.
    if (obtained && !clientGetAndMarkUsing(obtained))
        CClientInstanceList::instance().releaseClientInstance(obtained);
    return factory;
}

// A logged-in client for the class and server, or null.
IClient* remoteClient(const char* iid, const ClassID& classId, const ServerInfo& server)
{
    CClientInstanceList& list = CClientInstanceList::instance();
    const char* iidText = iid ? iid : "";
    IClient* client = list.findForLookup(classId.name, server);
    if (client) {
        switch (ClientAccess::internal(client)->state.load()) {
        case clientCreated:
        case clientBroken:
            if (!clientLogin(client)) {
                CComponentHelper::release(client);
                VQR_LOG_TID(logDebug, "iid=%s could not been got because log failed.\n", iidText);
                return nullptr;
            }
            return client;
        case clientLoggedIn:
            // The login is repeated only if checkBroken() reports a break; otherwise the client is
            // reused as it is.
            if (clientUpdateBroken(client) && !clientLogin(client)) {
                CComponentHelper::release(client);
                VQR_LOG_TID(logDebug, "iid=%s could not been got because re-log failed.\n", iidText);
                return nullptr;
            }
            return client;
        default:
            VQR_LOG_TID(logError, "Vuzaz.getComponentFactory(): client state is unknown!\n");
            CComponentHelper::release(client);
            return nullptr;
        }
    }
    std::string prefix = classPrefix(classId.name);
    IClient* none = nullptr;
    // Goes back into getComponentFactory(), which does not ask for a client again, since iid is
    // "Client" and the server is ServerInfo::none. For "Net.Disk" it seeks the client class "Net".
    IFactoryUnknown* f =
        CComponentHelper::getComponentFactory("Client", ClassID(prefix.c_str()), ServerInfo::none, none);
    IClientFactoryWrap* wrap = dynamic_cast<IClientFactoryWrap*>(f);
    if (!wrap) {
        Tarvo::Vuzaz::setLastError(errClientNotFound);
    } else {
        client = wrap->createAndMake(server);
        if (!client)
            Tarvo::Vuzaz::setLastError(errClientNotExist);
    }
    if (!client) {
        VQR_LOG_TID(logError, "iid (%s) could not been got because clientInstance could not be created.\n",
                    iidText);
        return nullptr;
    }
    if (!clientLogin(client)) {
        CComponentHelper::release(client);
        VQR_LOG_TID(logDebug, "iid=%s could not been generated because log failed.\n", iidText);
        return nullptr;
    }
    return client;
}

} // namespace

IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, const ClassID& classId,
                                                       const ServerInfo& server, IClient*& client)
{
    client = nullptr;
    IClient* obtained = nullptr;
    // ServerInfo::none is recognised by its address, so a copy with the same contents counts as a
    // real server.
    if ((!iid || std::strcmp(iid, "Client") != 0) && &server != &ServerInfo::none) {
        obtained = remoteClient(iid, classId, server);
        if (!obtained)
            return nullptr;
    }
    return finishLookup(iid, classId, obtained, client);
}

IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, const ClassID& classId,
                                                       int clientUserId, IClient*& client)
{
    client = nullptr;
    IClient* obtained = nullptr;
    // -1 means that no client is wanted. Another id must belong to a client already listed; this
    // form neither makes clients nor logs them in.
    if (clientUserId != -1) {
        obtained = CClientInstanceList::instance().findForLookup(classId.name, clientUserId);
        if (!obtained)
            return nullptr;
    }
    return finishLookup(iid, classId, obtained, client);
}

int CComponentHelper::release(IUnknown* object)
{
    if (!object)
        return 0;
    // Clients go through the list, because one that reaches zero must also be taken off it.
    if (IClient* client = dynamic_cast<IClient*>(object))
        return CClientInstanceList::instance().releaseClientInstance(client);
    return object->release();
}

} // namespace Detail

// IClient.

ServerChallenge::ServerChallenge()
{
    std::memset(words, 0, sizeof(words));
}

IClient::IClient() : m_clientInternal(nullptr) {}

IClient::~IClient()
{
    delete m_clientInternal;
}

// This function and those below, up to checkAuthorityString(), just fail with errNotSupported as
// the last error and leave their arguments untouched.
bool IClient::getCurrentTime(Tarvo::Vuzaz::CTime&)
{
    Tarvo::Vuzaz::setLastError(errNotSupported);
    return false;
}

bool IClient::setCurrentTime(const Tarvo::Vuzaz::CTime&, int)
{
    Tarvo::Vuzaz::setLastError(errNotSupported);
    return false;
}

bool IClient::getChallenge(ServerChallenge&)
{
    Tarvo::Vuzaz::setLastError(errNotSupported);
    return false;
}

bool IClient::loginAgain(const ServerInfo&)
{
    Tarvo::Vuzaz::setLastError(errNotSupported);
    return false;
}

bool IClient::loginFirst()
{
    Tarvo::Vuzaz::setLastError(errNotSupported);
    return false;
}

bool IClient::checkAuthorityString(const char*)
{
    Tarvo::Vuzaz::setLastError(errNotSupported);
    return false;
}

bool IClient::attachStatusProc(StatusProc proc)
{
    return Detail::checked(this)->statusProcs.add(proc, 0) > 0;
}

bool IClient::detachStatusProc(StatusProc proc)
{
    // Here 0 is a success: the last proc has gone. As this does not wait, a call on another thread
    // may still be under way on return.
    return Detail::checked(this)->statusProcs.remove(proc, false) >= 0;
}

// Fills s with pointers into the client's record, so its texts last no longer than the client, and
// userName no longer than a change by saveUserName().
bool IClient::getServerInfo(ServerInfo& s)
{
    Detail::ClientInternal* in = Detail::checked(this);
    TGuard<CMutex> guard(in->mutex);
    s = ServerInfo::none;
    s.text1 = in->text1.c_str();
    s.number1 = in->number1;
    s.userName = in->userName.c_str();
    s.text2 = in->text2.c_str();
    s.text3 = in->text3.c_str();
    s.flag1 = in->flag1;
    s.flag2 = in->flag2;
    s.text4 = in->text4.c_str();
    s.text5 = in->text5.c_str();
    s.text6 = in->text6.c_str();
    s.text7 = in->text7.c_str();
    s.number2 = in->number2;
    s.text8 = in->text8.c_str();
    s.flag3 = in->flag3;
    s.bit1 = in->bit1 & 1;
    s.value1 = in->value1;
    s.value2 = in->value2;
    s.text9 = in->text9.c_str();
    s.text10 = in->text10.c_str();
    s.text11 = in->text11.c_str();
    if (in->userName.empty())
        VQR_LOG_THIS(logWarn, "userName of client is a null string!\n");
    return true;
}

bool IClient::saveUserName(const char* userName)
{
    Detail::ClientInternal* in = Detail::checked(this);
    TGuard<CMutex> guard(in->mutex);
    // The first name saved stays; later calls change nothing and still return true. The name
    // counts in clientIsSameAs(), so it affects which lookups find this client.
    if (in->userNameSaved) {
        VQR_LOG_THIS(logWarn, "username of client has already saved.\n");
        return true;
    }
    in->userName = userName ? userName : "";
    in->userNameSaved = true;
    return true;
}

bool IClient::getLoginTime(Tarvo::Vuzaz::CTime& time)
{
    time = Detail::checked(this)->loginTime;
    return true;
}

void IClient::setCustomData(void* data)
{
    Detail::checked(this)->customData = data;
}

void* IClient::getCustomData()
{
    return Detail::checked(this)->customData;
}

bool IClient::abort(int reason)
{
    Detail::ClientInternal* in = Detail::checked(this);
    // The added reference keeps the client alive while the procs run and through logout(), even if
    // a proc gives back its own.
    addRef();
    TComPtr<IClient> self(static_cast<IUnknown*>(this));
    std::string classId = in->classId;
    in->statusProcs.run(in->customData, ClassID(classId.c_str()), self, statusAborted, reason);
    bool result = logout();
    // Comes last, since the client may be destroyed here; result is a local and can still be
    // returned.
    self.clear();
    return result;
}

IClient* IClient::IFactory::instance(int userId)
{
    // The client is returned without an added reference, or null if none is listed for this class
    // and user.
    return Detail::CClientInstanceList::instance().findByUser(clsid(), userId);
}

} // namespace Component
} // namespace Tarvo
