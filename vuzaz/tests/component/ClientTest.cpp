/*
 * Checks how component lookups create, log in, reuse and drop remote clients, and how status
 * procedures are attached and called. Fake client factories register themselves for the length of
 * a test, and the clients they make write into a log owned by that test. The lookups go through a
 * client list shared by the whole process, so each test uses its own class ids and host. Idle time
 * is simulated with a fake clock that the tests move forward by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ComponentFixtures.h"
#include "component/ClientInternal.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace ClientTest_cpp {
using namespace Tarvo::Component;
using VqrTest::CTestFactory;
using VqrTest::Counters;
namespace {

// Shared by the tests and never set back, so times recorded by an earlier test cannot lie in the
// future of a later one.
std::atomic<uint64_t> g_now{1000000};
uint64_t fakeClock() { return g_now.load(); }

// Kept outside the client so that its counts can still be read after the client is deleted. It
// must outlive the clients that point to it, because their destructor writes here.
struct ClientLog {
    int logins = 0;
    int logouts = 0;
    int destroyed = 0;
    bool loginOk = true;
    bool broken = false;
    std::vector<std::string> events;
};

class CTestClient : public IClient {
public:
    CTestClient(ClientLog* log, int userId) : m_log(log), m_userId(userId) {}
    ~CTestClient() override { ++m_log->destroyed; }
    void destroy() override { delete this; }
    Tarvo::Vuzaz::CVersion getVersion() override
    {
        return Tarvo::Vuzaz::CVersion("TestClient", 1, 0, 0, "1", "Jan  1 2020");
    }
    bool checkBroken() override { return m_log->broken; }
    bool login() override
    {
        ++m_log->logins;
        return m_log->loginOk;
    }
    bool logout() override
    {
        ++m_log->logouts;
        // The status procedures write into the same list, which lets a test check whether they ran
        // before or after the logout.
        m_log->events.push_back("logout");
        return true;
    }
    void getUserID(int& id) override { id = m_userId; }

private:
    ClientLog* m_log;
    int m_userId;
};

class CTestClientFactory : public IClient::IFactory {
public:
    CTestClientFactory(const char* cls, ClientLog* log) : m_class(cls), m_log(log)
    {
        // Registered in the constructor body, when m_class is already set and clsid() can answer.
        // The destructor takes the factory out again, so a test's class ids disappear with its
        // local objects.
        registerFactory(iid());
    }
    ~CTestClientFactory() override { unregisterFactory(iid()); }
    const char* clsid() override { return m_class.c_str(); }
    // Ignores the server and gives every client user id 41, the id the tests look up later.
    IClient* create(const ServerInfo&) override { return new CTestClient(m_log, 41); }

private:
    std::string m_class;
    ClientLog* m_log;
};

// Starts from ServerInfo::none, so that the fields not set here have the same values in each test.
ServerInfo serverNamed(const char* host)
{
    ServerInfo s = ServerInfo::none;
    s.text1 = host;
    s.number1 = 37777;
    s.userName = "admin";
    return s;
}

// Installs the fake clock before each test and withdraws it afterwards, so that tests outside this
// fixture do not run on it.
class RemoteClientTest : public ::testing::Test {
protected:
    void SetUp() override { Detail::setClientClock(&fakeClock); }
    void TearDown() override { Detail::setClientClock(nullptr); }
};

} // namespace

// Follows one client through its life: first login, reuse, reconnection, lookup by user and
// release. The steps build on each other, since the login count carries over from one to the next.
TEST_F(RemoteClientTest, LoginReuseAndBrokenConnections)
{
    ClientLog log;
    Counters counters;
    CTestClientFactory clientFactory("RemoteA", &log);
    CTestFactory thing("RemoteThing", "RemoteA", &counters);
    ServerInfo server = serverNamed("10.0.0.1");

    IClient* client = nullptr;
    IFactoryUnknown* f = CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteA"), server, client);
    EXPECT_EQ(f, &thing);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(log.logins, 1);
    EXPECT_EQ(IClient::getCurrentUserID(), 41);
    ServerInfo back;
    ASSERT_TRUE(client->getServerInfo(back));
    EXPECT_STREQ(back.text1, "10.0.0.1");
    EXPECT_STREQ(back.userName, "admin");

    // Logged in and not broken: reused without a second login. A class id "A.B" finds the
    // client made for "A".
    IClient* again = nullptr;
    // A second component factory with the full dotted id. The lookup returns this one, while the
    // client is still the one made for RemoteA.
    CTestFactory dotted("RemoteThing", "RemoteA.Sub", &counters);
    EXPECT_EQ(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteA.Sub"), server, again),
              &dotted);
    EXPECT_EQ(again, client);
    EXPECT_EQ(log.logins, 1);

    // Broken: logged in again; when that fails the lookup fails.
    log.broken = true;
    IClient* third = nullptr;
    EXPECT_NE(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteA"), server, third), nullptr);
    EXPECT_EQ(log.logins, 2);
    // The connection is still marked as broken, so the next lookup tries to log in once more and
    // this time is refused.
    log.loginOk = false;
    IClient* fourth = nullptr;
    EXPECT_EQ(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteA"), server, fourth), nullptr);
    EXPECT_EQ(fourth, nullptr);

    // The user-id form finds the live client.
    log.loginOk = true;
    log.broken = false;
    IClient* byUser = nullptr;
    // Passes a user id in place of the server. It finds the client that reported 41 in
    // getUserID().
    EXPECT_EQ(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteA"), 41, byUser), &thing);
    EXPECT_EQ(byUser, client);
    EXPECT_EQ(clientFactory.instance(41), client);
    // No client has user id 5, so nothing is returned and none is created.
    EXPECT_EQ(clientFactory.instance(5), nullptr);

    // Giving back every reference ends the client: logout, then destroy.
    int guard = 0;
    // Ends as soon as the client is destroyed, so the pointer is not used after that. The limit of
    // 10 keeps a lost reference from turning into an endless loop.
    while (log.destroyed == 0 && guard++ < 10)
        CComponentHelper::release(client);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(log.logouts, 1);
}

// Two ways for a lookup to fail: no client factory for the class id, which sets an error code, and
// a factory whose client cannot log in.
TEST_F(RemoteClientTest, NoClientFactoryOrNoClient)
{
    ServerInfo server = serverNamed("10.0.0.2");
    IClient* client = nullptr;
    EXPECT_EQ(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteNone"), server, client), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030002);

    ClientLog log;
    log.loginOk = false;
    CTestClientFactory clientFactory("RemoteFails", &log);
    EXPECT_EQ(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteFails"), server, client), nullptr);
    EXPECT_EQ(log.logins, 1);
    EXPECT_EQ(log.destroyed, 0); // the list still holds it until the idle check
    // One millisecond past the 5 minutes, without real waiting. The client has to go before the
    // test ends, as it points to the local log.
    g_now += 300001;
    Detail::CClientInstanceList::instance().removeIdleClientInstance(0);
    EXPECT_EQ(log.destroyed, 1);
}

// A client made for a lookup that never logged in goes after 5 minutes of idleness; a
// client made by create (pinned) never does.
TEST_F(RemoteClientTest, IdleCheck)
{
    ClientLog idleLog, pinnedLog;
    idleLog.loginOk = false;
    CTestClientFactory idleFactory("RemoteIdle", &idleLog);
    CTestClientFactory pinnedFactory("RemotePinned", &pinnedLog);
    ServerInfo server = serverNamed("10.0.0.3");
    IClient* client = nullptr;
    EXPECT_EQ(CComponentHelper::getComponentFactory("RemoteThing", ClassID("RemoteIdle"), server, client), nullptr);
    IClient* none = nullptr;
    // Looking up "Client" without a server returns a factory for the given client class; create()
    // on it makes a client that the caller holds.
    auto* wrap = dynamic_cast<IClient::IFactory*>(
        CComponentHelper::getComponentFactory("Client", ClassID("RemotePinned"), ServerInfo::none, none));
    ASSERT_NE(wrap, nullptr);
    // Converting to std::string compares the text rather than the two pointers.
    EXPECT_EQ(wrap->clsid(), std::string("RemotePinned"));
    IClient* pinned = wrap->create(server);
    ASSERT_NE(pinned, nullptr);

    auto& list = Detail::CClientInstanceList::instance();
    // The clock has not moved yet, so this check must leave both clients alone. The same call
    // after the step forward shows that the age makes the difference.
    list.removeIdleClientInstance(0);
    EXPECT_EQ(idleLog.destroyed, 0);
    g_now += 300001;
    list.removeIdleClientInstance(0);
    EXPECT_EQ(idleLog.destroyed, 1);
    // logout() is called on removal even though the login never succeeded.
    EXPECT_EQ(idleLog.logouts, 1);
    EXPECT_EQ(pinnedLog.destroyed, 0);
    // The caller's single reference was what kept the pinned client, so one release destroys it.
    CComponentHelper::release(pinned);
    EXPECT_EQ(pinnedLog.destroyed, 1);
}

namespace {

// Target object for status procedures. status starts at -1, so a procedure that was not called can
// be told from one that was.
struct ProcLog {
    std::vector<std::string>* events;
    int status = -1;
    int reason = 0;
    void onStatus(void*, ClassID cls, TComPtr<IClient> client, IClient::Status s, int r)
    {
        status = s;
        reason = r;
        events->push_back(std::string("status ") + cls.name + (client ? " with client" : ""));
    }
    // Does nothing; it serves to fill slots with procedures that differ by their target object.
    void other(void*, ClassID, TComPtr<IClient>, IClient::Status, int) {}
};

} // namespace

TEST_F(RemoteClientTest, StatusProceduresAndAbort)
{
    ClientLog log;
    CTestClientFactory clientFactory("RemoteStatus", &log);
    IClient* none = nullptr;
    auto* wrap = dynamic_cast<IClient::IFactory*>(
        CComponentHelper::getComponentFactory("Client", ClassID("RemoteStatus"), ServerInfo::none, none));
    ASSERT_NE(wrap, nullptr);
    IClient* client = wrap->create(serverNamed("10.0.0.4"));
    ASSERT_NE(client, nullptr);

    ProcLog procs[9];
    for (auto& p : procs)
        p.events = &log.events;
    EXPECT_TRUE(client->attachStatusProc(IClient::StatusProc(&ProcLog::onStatus, &procs[0])));
    // The same method on the same object counts as a duplicate and is refused.
    EXPECT_FALSE(client->attachStatusProc(IClient::StatusProc(&ProcLog::onStatus, &procs[0])));
    // With procs[0] this makes eight attached procedures, the most a client takes, so the ninth,
    // procs[8], is refused.
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(client->attachStatusProc(IClient::StatusProc(&ProcLog::other, &procs[i])));
    EXPECT_FALSE(client->attachStatusProc(IClient::StatusProc(&ProcLog::other, &procs[8])));
    EXPECT_TRUE(client->detachStatusProc(IClient::StatusProc(&ProcLog::other, &procs[7])));
    EXPECT_FALSE(client->detachStatusProc(IClient::StatusProc(&ProcLog::other, &procs[7])));

    EXPECT_TRUE(client->saveUserName("first"));
    // The second call also reports success, but the name saved first is kept.
    EXPECT_TRUE(client->saveUserName("second"));
    ServerInfo back;
    client->getServerInfo(back);
    EXPECT_STREQ(back.userName, "first");
    int custom = 0;
    client->setCustomData(&custom);
    EXPECT_EQ(client->getCustomData(), &custom);
    Tarvo::Vuzaz::CTime t;
    // The test client supplies no time of its own, so the call fails and sets the error code
    // checked below.
    EXPECT_FALSE(client->getCurrentTime(t));
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030010);

    log.events.clear();
    // abort() calls the status procedure first, passing on the reason 9, and then logs out. The
    // client survives it until the caller's reference is released.
    EXPECT_TRUE(client->abort(9));
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0], "status RemoteStatus with client");
    EXPECT_EQ(log.events[1], "logout");
    EXPECT_EQ(procs[0].status, 2);
    EXPECT_EQ(procs[0].reason, 9);
    EXPECT_EQ(log.destroyed, 0);
    CComponentHelper::release(client);
    EXPECT_EQ(log.destroyed, 1);
}

// Uses a list of three slots. In this sequence the results of add and remove equal the number of
// procedures then attached, and negative values are errors.
TEST(StatusProcList, Positions)
{
    Detail::StatusProcList list(3);
    ProcLog a, b, c, d;
    auto f = [](ProcLog& p) { return IClient::StatusProc(&ProcLog::other, &p); };
    // An empty procedure gives -4. Position 7 is outside the three slots and gives -3, the same
    // code as adding to a full list below.
    EXPECT_EQ(list.add(IClient::StatusProc(), 0), -4);
    EXPECT_EQ(list.add(f(a), 7), -3);
    EXPECT_EQ(list.add(f(a), 0), 1);
    EXPECT_EQ(list.add(f(b), 1), 2); // into the last slot
    EXPECT_EQ(list.add(f(c), 2), 3); // the first slot, a moved back
    EXPECT_EQ(list.add(f(d), 0), -3);
    // Removal finds the procedure by value, as f(a) builds a new but equal one. The second attempt
    // finds nothing and gives -1, and b and c remain.
    EXPECT_EQ(list.remove(f(a), true), 2);
    EXPECT_EQ(list.remove(f(a), true), -1);
    EXPECT_EQ(list.remove(IClient::StatusProc(), false), -4);
    EXPECT_EQ(list.attachedCount(), 2);
}
}  // namespace ClientTest_cpp
