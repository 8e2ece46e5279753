/*
 * Checks the error code kept for each thread, the table of message texts looked up by code, and
 * the line printed by a failed assertion. The texts set here are not taken back, so other tests in
 * the same program should not count on these codes being unset. The assertion checks run in a
 * child process, because the call ends in an abort.
 */
#include "vuzaz3/Error.h"

#include <gtest/gtest.h>

#include <thread>

namespace V = Tarvo::Vuzaz;

TEST(LastError, PerThread)
{
    V::setLastError(0x10030010);
    // Starts at -1 so that the 0 seen later must have come from the new thread.
    int fresh = -1;
    std::thread([&] { fresh = V::getLastError(); }).join();
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(V::getLastError(), 0x10030010);
    V::setLastError(-7);
    EXPECT_EQ(V::getLastError(), -7);
    // Leaves this thread at 0 for the tests that follow.
    V::setLastError(0);
}

TEST(ErrorMessages, TableOfTexts)
{
    V::setErrMsg(5, nullptr);
    ASSERT_NE(V::getErrMsg(5), nullptr);
    EXPECT_STREQ(V::getErrMsg(5), "");
    EXPECT_STREQ(V::getErrMsg(987654), "");
    V::setErrMsg(6, "first");
    V::setErrorMessage(6, V::flex_string("second"));
    EXPECT_STREQ(V::getErrMsg(6), "second");
    EXPECT_EQ(V::getErrorMessage(6), "second");
    // A pointer handed out stays valid while other codes change.
    const char* kept = V::getErrMsg(6);
    for (int code = 100; code < 400; ++code) {
        V::setErrMsg(code, "filler");
    }
    EXPECT_STREQ(kept, "second");
}

TEST(AssertionDeathTest, WritesOneLineThenAborts)
{
    EXPECT_DEATH(V::Detail::assertionFailed("x > 0", "int f(int)", "src/file", 42),
                 "\\*\\*\\*\\*\\* Internal Program Error - assertion \\(x > 0\\) failed in int f\\(int\\): src/file\\(42\\)\n");
    EXPECT_DEATH(V::Detail::assertionFailedMsg("p", "no memory", "void g()", "src/other", 7),
                 "assertion \\(p\\) failed in void g\\(\\): src/other\\(7\\): no memory\n");
    EXPECT_DEATH(VUZAZ_ASSERT(1 == 2), "assertion \\(1 == 2\\) failed in");
}
