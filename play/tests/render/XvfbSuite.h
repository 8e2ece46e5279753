// The base of a render test suite whose tests share one private Xvfb.
#pragma once

#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace klplay {
namespace test {

// The base of a suite whose tests share one server, started before the first test with
// the arguments Suite::XvfbArguments() gives and ended after the last. Each test skips
// when it could not start.
template <class Suite>
class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<XvfbServer>();
        if (!s_server->Start(Suite::XvfbArguments())) {
            s_server.reset();
        }
    }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override
    {
        if (!s_server) {
            GTEST_SKIP() << "Xvfb could not start";
        }
    }

private:
    static inline std::unique_ptr<XvfbServer> s_server;
};

} // namespace test
} // namespace klplay
