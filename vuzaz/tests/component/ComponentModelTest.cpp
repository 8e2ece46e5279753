/*
 * Checks the component model from factory lookup through reference counting to object tables and
 * named creators. Most tests keep a Counters on the stack, let objects report to it, and read the
 * destroyed count to see exactly when a last release deleted something. The factory tests each
 * register under their own interface id, because an id's class list outlives its factories. The
 * creators are plain functions with no test argument, so g_creatorCounters must point at the
 * running test's Counters before one is called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ComponentFixtures.h"
#include "component/CreatorTesting.h"
#include "vuzaz3/Error.h"

// This file's own names, apart from the other test sources built with it.
namespace ComponentModelTest_cpp {
using namespace Tarvo::Component;
using VqrTest::CTestFactory;
using VqrTest::Counters;
using VqrTest::ITestThing;
namespace {

IFactoryUnknown* lookup(const char* iid, const char* cls)
{
    // A marker that is never dereferenced. A lookup that left client alone would return with 1
    // still in it, so the null check proves that it was written.
    IClient* client = reinterpret_cast<IClient*>(1);
    IFactoryUnknown* f = CComponentHelper::getComponentFactory(iid, ClassID(cls), ServerInfo::none, client);
    EXPECT_EQ(client, nullptr);
    return f;
}

} // namespace

TEST(ComponentFactory, LookupErrors)
{
    Counters counters;
    CTestFactory factory("ModelLookup", "Local", &counters);
    // Starts from a clean code, so the value read next must come from the lookup.
    Tarvo::Vuzaz::setLastError(0);
    EXPECT_EQ(lookup("ModelNobody", "Local"), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030000);
    EXPECT_STREQ(Tarvo::Vuzaz::getErrMsg(0x10030000), "Component error: interface not found!");
    // The interface is known here but the class is not, which gives 0x10030001 instead of the
    // 0x10030000 for an unknown interface.
    EXPECT_EQ(lookup("ModelLookup", "Elsewhere"), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030001);
    EXPECT_STREQ(Tarvo::Vuzaz::getErrMsg(0x10030015), "Component error: User or password not valid!");
    EXPECT_EQ(lookup("ModelLookup", "Local"), &factory);
    // Null ids fail like unknown ones: a null class reports class not found, a null interface
    // reports interface not found.
    EXPECT_EQ(lookup("ModelLookup", nullptr), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030001);
    EXPECT_EQ(lookup(nullptr, "Local"), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030000);
}

TEST(ComponentFactory, UnregisterKeepsKeysAndLaterRegistrationWins)
{
    Counters counters;
    {
        // Registered in the order b, a, Local, Local, but listed below as Local, a, b: the list
        // does not follow registration order, and the doubled class id appears once.
        CTestFactory b("ModelList", "b", &counters);
        CTestFactory a("ModelList", "a", &counters);
        // Both factories have the same interface and class id; while both live, the later one
        // answers.
        CTestFactory first("ModelList", "Local", &counters);
        CTestFactory second("ModelList", "Local", &counters);
        EXPECT_EQ(lookup("ModelList", "Local"), &second);
    }
    // All unregistered: null without touching the last error, ids still listed in order.
    Tarvo::Vuzaz::setLastError(1234);
    EXPECT_EQ(lookup("ModelList", "a"), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 1234);
    ClassIDList ids("ModelList");
    ASSERT_EQ(ids.count(), 3);
    EXPECT_EQ(std::string(ids[0].c_str()), "Local");
    EXPECT_EQ(std::string(ids[1].c_str()), "a");
    EXPECT_EQ(std::string(ids[2].c_str()), "b");
    EXPECT_EQ(ClassIDList("ModelNoSuchInterface").count(), 0);
}

// A copy of ServerInfo::none is a remote server: with no client factory the lookup fails.
TEST(ComponentFactory, CopyOfNoneTakesRemotePath)
{
    Counters counters;
    CTestFactory factory("ModelRemote", "Local", &counters);
    ServerInfo copy = ServerInfo::none;
    IClient* client = nullptr;
    EXPECT_EQ(CComponentHelper::getComponentFactory("ModelRemote", ClassID::local, copy, client), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x10030002);
    EXPECT_EQ(client, nullptr);
    // The user-id form with -1 is local.
    EXPECT_EQ(CComponentHelper::getComponentFactory("ModelRemote", ClassID::local, -1, client), &factory);
    // Any other user id needs a live client; none gives null without an error code.
    Tarvo::Vuzaz::setLastError(77);
    EXPECT_EQ(CComponentHelper::getComponentFactory("ModelRemote", ClassID::local, 5, client), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 77);
}

TEST(ComponentObject, ReferenceCounting)
{
    Counters counters;
    CTestFactory factory("ModelRefs", "Local", &counters);
    // The lookup returns the general factory type, and create() exists only on
    // ITestThing::IFactory, hence the cast.
    auto* f = dynamic_cast<ITestThing::IFactory*>(lookup("ModelRefs", "Local"));
    ASSERT_NE(f, nullptr);

    // The made object starts with one reference, owned by the caller. release returns what is
    // left, so 0 means the object is deleted and the pointer must not be used again.
    IUnknown* one = CComponentHelper::makeComponentObject(f->create(1));
    EXPECT_EQ(CComponentHelper::release(one), 0);
    EXPECT_EQ(counters.destroyed, 1);

    // The count goes 1, 2 with addRef, 1, then 0; destroyed moves only at the last step.
    IUnknown* two = CComponentHelper::makeComponentObject(f->create(2));
    EXPECT_EQ(CComponentHelper::addRef(two), 2);
    EXPECT_EQ(CComponentHelper::release(two), 1);
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(CComponentHelper::release(two), 0);
    EXPECT_EQ(counters.destroyed, 2);

    // A first hand-out only marks the object; a second adds a reference.
    IUnknown* three = f->create(3);
    // After both calls the count is 2, not 3: the object was created with 1, the first call leaves
    // that as it is and the second adds one. The two releases therefore return 1 and 0.
    CComponentHelper::makeComponentInstance(three);
    CComponentHelper::makeComponentInstance(three);
    EXPECT_EQ(three->release(), 1);
    EXPECT_EQ(three->release(), 0);
    EXPECT_EQ(counters.destroyed, 3);

    // Null in gives null out, and each function sets its own code, so the two failures can be told
    // apart.
    EXPECT_EQ(CComponentHelper::makeComponentObject(nullptr), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x1003000d);
    EXPECT_EQ(CComponentHelper::makeComponentInstance(nullptr), nullptr);
    EXPECT_EQ(Tarvo::Vuzaz::getLastError(), 0x1003000e);
    // The cast gives the bare nullptr a type. Counting on null does nothing and reports 0.
    EXPECT_EQ(CComponentHelper::addRef(static_cast<IUnknown*>(nullptr)), 0);
    EXPECT_EQ(CComponentHelper::release(static_cast<IUnknown*>(nullptr)), 0);
}

TEST(ComponentObject, CountsAcrossThreads)
{
    Counters counters;
    // This reference is held through all the loops, so the count stays between 1 and 9 (one here
    // plus one per thread) and no thread can delete the object.
    IUnknown* obj = CComponentHelper::makeComponentObject(new VqrTest::CTestThing(&counters, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([obj] {
            for (int i = 0; i < 10000; ++i) {
                obj->addRef();
                obj->release();
            }
        });
    for (auto& t : threads)
        t.join();
    // Checked only after the joins. The 80,000 pairs must cancel out: a lost update would show as
    // an early deletion or as a last release that does not return 0.
    EXPECT_EQ(counters.destroyed, 0);
    EXPECT_EQ(obj->release(), 0);
    EXPECT_EQ(counters.destroyed, 1);
}

TEST(ComponentObject, ComPtrOwnsItsReference)
{
    Counters counters;
    CTestFactory factory("ModelPtr", "Local", &counters);
    IClient* client = nullptr;
    auto* f = dynamic_cast<ITestThing::IFactory*>(
        CComponentHelper::getComponentFactory("ModelPtr", ClassID::local, ServerInfo::none, client));
    ASSERT_NE(f, nullptr);
    {
        // The pointer takes over the reference from makeComponentObject and adds none. If it added
        // one, the object would still be alive after the block.
        TComPtr<ITestThing> p(CComponentHelper::makeComponentObject(f->create(42)), client);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->value(), 42);
        // Each copy holds a reference of its own, so clearing p leaves the object to q and r.
        TComPtr<ITestThing> q = p;
        TComPtr<ITestThing> r;
        r = q;
        p.clear();
        EXPECT_EQ(counters.destroyed, 0);
    }
    // r and q went at the end of the block, and the last of them deleted the object.
    EXPECT_EQ(counters.destroyed, 1);
    // An object that is not of the interface is given back at once.
    struct IOther : IUnknown {};
    // The created thing is not an IOther, so the pointer stays empty and releases the reference it
    // was given; destroyed goes from 1 to 2.
    TComPtr<IOther> wrong(CComponentHelper::makeComponentObject(f->create(1)));
    EXPECT_FALSE(wrong);
    EXPECT_EQ(counters.destroyed, 2);
}

namespace {

// Search key for CObjectTable::find that matches on value(). The cast result is used without a
// null check, so a table searched with this key must hold only ITestThing objects.
struct ValueKey : Detail::key_base {
    explicit ValueKey(int v) : value(v) {}
    bool matches(IUnknown* o) override { return dynamic_cast<ITestThing*>(o)->value() == value; }
    int value;
};

// Carries the current test's Counters to the creator functions below. A test sets it before
// creating through them, since the pointer is of no use once the test that set it has ended.
Counters* g_creatorCounters = nullptr;
IUnknown* makeSeven(const ServerInfo*) { return new VqrTest::CTestThing(g_creatorCounters, 7); }
IUnknown* makeEight(const ServerInfo*) { return new VqrTest::CTestThing(g_creatorCounters, 8); }

} // namespace

TEST(ObjectTable, FindInsertEraseAndLastRelease)
{
    Counters counters;
    Detail::CObjectTable table;
    IUnknown* a = new VqrTest::CTestThing(&counters, 1);
    IUnknown* b = new VqrTest::CTestThing(&counters, 2);
    // The caller takes the lock around its table calls. The releases further down run after
    // unlock, because a last release changes the table as well.
    table.lock();
    // Inserting adds no reference. b has 1 from new and gets a second from find, so its two
    // releases return 1 and 0.
    table.insert(a);
    table.insert(b);
    EXPECT_EQ(table.count(), 2u);
    ValueKey key2(2), key9(9);
    IUnknown* found = table.find(key2); // a reference for the finder
    EXPECT_EQ(found, b);
    EXPECT_EQ(table.find(key9), nullptr);
    table.unlock();

    EXPECT_EQ(b->release(), 1);
    EXPECT_EQ(b->release(), 0); // the last release erases it from the table
    EXPECT_EQ(counters.destroyed, 1);
    table.lock();
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(table.get(0), a);
    table.unlock();

    // A named object in a table also leaves the table when it is destroyed.
    g_creatorCounters = &counters;
    ASSERT_TRUE(registerComponent("ModelTabled", &makeSeven));
    IUnknown* named = createComponentObject("ModelTabled", nullptr);
    ASSERT_NE(named, nullptr);
    table.lock();
    table.insert(named);
    table.unlock();
    // The table held no reference, so this first release is also the last. The count falls from 2
    // back to 1 and only a remains.
    EXPECT_EQ(named->release(), 0);
    table.lock();
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(table.get(0), a);
    // Erasing takes a out without releasing it: destroyed stays at 2, for b and the named object.
    table.erase(a);
    EXPECT_EQ(table.count(), 0u);
    table.unlock();
    EXPECT_EQ(counters.destroyed, 2);
    // Ends a directly, without going through its count, now that the table no longer lists it.
    a->destroy();
}

// Finders and the last release race: a finder holding the table lock never gets an
// object whose count reached 0, and the object goes exactly once.
TEST(ObjectTable, FindRacesLastRelease)
{
    // An object can be released for the last time only once, so each round starts with a new table
    // and object to give the race another chance.
    for (int round = 0; round < 50; ++round) {
        Counters counters;
        Detail::CObjectTable table;
        IUnknown* obj = new VqrTest::CTestThing(&counters, 5);
        table.lock();
        table.insert(obj);
        table.unlock();
        std::vector<std::thread> finders;
        for (int t = 0; t < 4; ++t) {
            finders.emplace_back([&table] {
                ValueKey key(5);
                for (int i = 0; i < 200; ++i) {
                    table.lock();
                    IUnknown* found = table.find(key);
                    // The lock can go now because found carries its own reference, which keeps the
                    // object alive even if the main thread has released its one.
                    table.unlock();
                    // Null means the object has left the table. Nothing inserts it again in this
                    // round, so the finder can stop.
                    if (!found)
                        break;
                    EXPECT_EQ(dynamic_cast<ITestThing*>(found)->value(), 5);
                    found->release();
                }
            });
        }
        // Drops the original reference while the finders run. Whichever thread releases last
        // deletes the object, and that may be a finder.
        obj->release();
        for (auto& f : finders)
            f.join();
        EXPECT_EQ(counters.destroyed, 1);
        table.lock();
        EXPECT_EQ(table.count(), 0u);
        table.unlock();
    }
}

TEST(NamedCreators, RegisterCreateAndInstances)
{
    Counters counters;
    g_creatorCounters = &counters;
    EXPECT_TRUE(registerComponent("ModelNamed", &makeSeven));
    EXPECT_TRUE(registerComponent("ModelNamed", &makeEight)); // replaced, with a warning
    // The second registration took the name over, so the object comes from makeEight and has the
    // value 8.
    IUnknown* obj = createComponentObject("ModelNamed", nullptr);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(dynamic_cast<ITestThing*>(obj)->value(), 8);
    EXPECT_EQ(obj->release(), 0);

    // Both calls return one shared instance with two references, so i1 and i2 must each be
    // released; further down that gives 1 and then 0.
    IUnknown* i1 = getComponentInstance("ModelNamed", nullptr);
    IUnknown* i2 = getComponentInstance("ModelNamed", nullptr);
    EXPECT_EQ(i1, i2);
    // Instances are kept per server as well as per name, so filling in the host and number selects
    // a different object from the local one.
    ServerInfo server = ServerInfo::none;
    server.text1 = "host";
    server.number1 = 80;
    IUnknown* remote = getComponentInstance("ModelNamed", &server);
    EXPECT_NE(remote, i1);
    ServerInfo same = server;
    // text7 takes no part in the comparison, so this copy still finds the instance made for server
    // and adds a reference to it.
    same.text7 = "ignored";
    EXPECT_EQ(getComponentInstance("ModelNamed", &same), remote);
    EXPECT_EQ(remote->release(), 1);
    EXPECT_EQ(remote->release(), 0);
    EXPECT_EQ(i1->release(), 1);
    EXPECT_EQ(i2->release(), 0); // its record goes with it
    // The three are the created object, the remote instance and the local instance.
    EXPECT_EQ(counters.destroyed, 3);
    IUnknown* fresh = getComponentInstance("ModelNamed", nullptr);
    // A fourth object shows that the call created anew and did not return the instance deleted
    // above.
    EXPECT_EQ(counters.made, 4);
    fresh->release();

    EXPECT_EQ(createComponentObject("ModelNone", nullptr), nullptr); // no creator, no library
    EXPECT_EQ(getComponentInstance("ModelNone", nullptr), nullptr);
    // Names that do not fit the library and entry names are refused, not cut.
    EXPECT_EQ(createComponentObject("AVeryLongComponentNameThatCannotFit", nullptr), nullptr);
    EXPECT_EQ(createComponentObject("../x", nullptr), nullptr);
}

// A creator found in "lib<name>.so" of the creator folder. The library is compiled here and
// calls back a function of this test, whose address it gets from the environment.
TEST(NamedCreators, DynamicCreatorFromLibraryFolder)
{
    if (std::system("command -v cc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no C compiler to build the test library";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vqrcreatorXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string src = dir + "/creator.c";
    FILE* f = fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The exported name is "create", the component name and "Object". The function reads a hex
    // address from the environment, calls it as a creator and passes the result on, or returns
    // null if the variable is not set.
    fputs("#include <stdlib.h>\n"
          "typedef void* (*Make)(const void*);\n"
          "__attribute__((visibility(\"default\"))) void* createDynThingObject(const void* s) {\n"
          "  const char* a = getenv(\"VQR_TEST_MAKE_THING\");\n"
          "  return a ? ((Make)(size_t)strtoull(a, 0, 16))(s) : 0;\n"
          "}\n",
          f);
    fclose(f);
    // Both libraries come from the same source. libDynNoEntry.so therefore exists but exports only
    // createDynThingObject, which tests a library without the expected entry.
    std::string cmd = "cc -shared -fPIC -o '" + dir + "/libDynThing.so' '" + src + "' && cc -shared -fPIC -o '" +
                      dir + "/libDynNoEntry.so' '" + src + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    Counters counters;
    g_creatorCounters = &counters;
    char address[32];
    // Bare hex digits, as the library's strtoull with base 16 reads them. A 64-bit address needs
    // 16 digits and the terminator, so 32 bytes are enough.
    snprintf(address, sizeof(address), "%zx", reinterpret_cast<size_t>(&makeSeven));
    setenv("VQR_TEST_MAKE_THING", address, 1);
    Detail::setCreatorFolderForTest(dir.c_str());
    IUnknown* obj = createComponentObject("DynThing", nullptr);
    IUnknown* none = createComponentObject("DynNoEntry", nullptr); // no createDynNoEntryObject
    Detail::setCreatorFolderForTest("");
    // Removed before the ASSERT below, which leaves the test on failure and would keep the
    // variable set for the rest of the process.
    unsetenv("VQR_TEST_MAKE_THING");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(dynamic_cast<ITestThing*>(obj)->value(), 7);
    EXPECT_EQ(none, nullptr);
    obj->release();
    EXPECT_EQ(counters.destroyed, 1);
    std::system(("rm -rf '" + dir + "'").c_str());
}
}  // namespace ComponentModelTest_cpp
