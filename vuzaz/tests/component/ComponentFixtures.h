// Small components for the component-model tests.
#pragma once

#include <atomic>
#include <string>

#include "component/Component.h"
#include "vuzaz3/CVersion.h"

namespace VqrTest {

// A test owns one of these and passes its address to the objects it makes, so it must outlive
// them: the destructor writes to it. The counts are atomic because the last release may come from
// another thread.
struct Counters {
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
};

class ITestThing : public Tarvo::Component::IUnknown {
public:
    virtual int value() = 0;

    class IFactory : public Tarvo::Component::IFactoryUnknown {
    public:
        virtual ITestThing* create(int value) = 0;
    };
};

class CTestThing : public ITestThing {
public:
    CTestThing(Counters* counters, int v) : m_counters(counters), m_value(v) { ++m_counters->made; }
    ~CTestThing() override { ++m_counters->destroyed; }
    // Deletes the object whatever its reference count, so an instance must come from new.
    void destroy() override { delete this; }
    Tarvo::Vuzaz::CVersion getVersion() override
    {
        return Tarvo::Vuzaz::CVersion("TestThing", 1, 2, 3, "4", "Mar  6 2019");
    }
    int value() override { return m_value; }

private:
    Counters* m_counters;
    int m_value;
};

// A factory under (iid, classId) for the life of the object.
class CTestFactory : public ITestThing::IFactory {
public:
    CTestFactory(const char* iid, const char* classId, Counters* counters)
        : m_iid(iid), m_class(classId), m_counters(counters)
    {
        // Registration comes last, once the strings are built, so a clsid() call made from it
        // would already find m_class set.
        registerFactory(m_iid.c_str());
    }
    ~CTestFactory() override { unregisterFactory(m_iid.c_str()); }
    const char* clsid() override { return m_class.c_str(); }
    // The caller owns the new object, which holds only the counters and may outlive the factory.
    ITestThing* create(int value) override { return new CTestThing(m_counters, value); }

private:
    std::string m_iid;
    std::string m_class;
    Counters* m_counters;
};

} // namespace VqrTest
