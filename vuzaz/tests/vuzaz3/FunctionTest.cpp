/*
 * Checks the TFunction wrappers around plain functions and around member functions bound to an
 * object. Calls go to the bound object itself, so several wrappers or copies change one shared
 * counter. The tests also fix when two wrappers are equal and how calling a tagged one leaves its
 * tag behind in the calling thread.
 */
#include "vuzaz3/TFunction.h"

#include <gtest/gtest.h>

#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace FunctionTest_cpp {
using namespace Tarvo::Vuzaz;
namespace {

int twice(int v)
{
    return v * 2;
}
int thrice(int v)
{
    return v * 3;
}

struct Counter {
    int base = 0;
    int add(int v) { return base += v; }
    int sub(int v) { return base -= v; }
    int peek(int) const { return base; }
};

} // namespace

TEST(TFunction, EmptyAndPlainFunctions)
{
    TFunction1<int, int> empty;
    EXPECT_TRUE(empty.empty());
    // A null function pointer yields an empty wrapper, the same state as default construction.
    TFunction1<int, int> fromNull(static_cast<int (*)(int)>(nullptr));
    EXPECT_TRUE(fromNull.empty());
    TFunction1<int, int> f(&twice);
    EXPECT_FALSE(f.empty());
    EXPECT_EQ(f(21), 42);
    EXPECT_EQ(f.typeName(), nullptr);
}

TEST(TFunction, MemberFunctionsCallTheBoundObject)
{
    Counter c;
    TFunction1<int, int> add(&Counter::add, &c);
    TFunction1<int, int> alsoAdd(&c, &Counter::add);
    EXPECT_EQ(add(5), 5);
    // 5 + 2 = 7: both argument orders bind the same counter, not a copy of it.
    EXPECT_EQ(alsoAdd(2), 7);
    EXPECT_EQ(c.base, 7);
    TFunction1<int, int> peek(&Counter::peek, &c);
    EXPECT_EQ(peek(0), 7);
    EXPECT_NE(add.typeName(), nullptr);
    // Copies call the same object.
    TFunction1<int, int> copy = add;
    copy(3);
    EXPECT_EQ(c.base, 10);
}

TEST(TFunction, EqualityTable)
{
    // Wrappers refer to these objects by address, so both must outlive the table below.
    Counter a, b;
    struct Case {
        TFunction1<int, int> lhs, rhs;
        bool equal;
    } cases[] = {
        {{}, {}, true},
        {{&twice}, {&twice}, true},
        {{&twice}, {&thrice}, false},
        {{&Counter::add, &a}, {&Counter::add, &a}, true},
        {{&Counter::add, &a}, {&Counter::add, &b}, false},
        {{&Counter::add, &a}, {&Counter::sub, &a}, false},
        {{&Counter::add, &a, 20}, {&Counter::add, &a, 20}, true},
        {{&Counter::add, &a}, {&Counter::add, &a, 20}, false}, // untagged never equals tagged
        {{&twice}, {}, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(cases[i].lhs == cases[i].rhs, cases[i].equal) << "case " << i;
        // Equality must hold in either order, which matters most for the tagged and untagged pair.
        EXPECT_EQ(cases[i].rhs == cases[i].lhs, cases[i].equal) << "case " << i;
    }
}

TEST(TFunction, ReuseTagIsPerThreadAndSticky)
{
    Counter c;
    TFunction1<int, int> tagged(&Counter::add, &c, 20);
    EXPECT_EQ(tagged.kind(), 20u);
    unsigned before = 0;
    std::thread([&] {
        // Read at the start of a new thread, where no tagged call has run yet, so 0 is expected.
        before = getCurrentFunctionReuse();
        tagged(1);
        EXPECT_EQ(getCurrentFunctionReuse(), 20u);
        TFunction1<int, int> plain(&twice);
        TFunction1<int, int> member(&Counter::add, &c);
        plain(1);
        member(1);
        EXPECT_EQ(getCurrentFunctionReuse(), 20u); // kinds 1 and 2 leave it
    }).join();
    EXPECT_EQ(before, 0u);
    unsigned other = 99;
    // The tag 20 set in the earlier thread must not show up here.
    std::thread([&] { other = getCurrentFunctionReuse(); }).join();
    EXPECT_EQ(other, 0u);
}

TEST(TFunction, FiveArguments)
{
    struct Sum {
        int call(int a, int b, int c, int d, int e) { return a + b + c + d + e; }
    } s;
    TFunction5<int, int, int, int, int, int> f(&Sum::call, &s);
    EXPECT_EQ(f(1, 2, 3, 4, 5), 15);
    // The unary plus turns the lambda into a plain function pointer; int& lets the call write to
    // the caller's variable.
    TFunction2<void, int&, int> set(+[](int& out, int v) { out = v; });
    int out = 0;
    set(out, 9);
    EXPECT_EQ(out, 9);
}
}  // namespace FunctionTest_cpp
