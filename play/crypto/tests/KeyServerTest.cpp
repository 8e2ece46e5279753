#include "CKeyServerClient.h"
#include "CryptoTestUtil.h"
#include "FakeKeyServer.h"
#include "GmPrint.h"

#include "SF_Platform/CSFSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace KeyServerTest_cpp {
using namespace klplay;
using namespace klplay::test;
namespace {

// Waits for observable state (never decides an outcome by sleeping); the limit is a hang
// guard only.
template <class F>
bool WaitFor(F condition, int milliseconds = 300000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

std::mutex g_linesLock;
std::string g_lines;
void CaptureSink(const char* line)
{
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines += line;
}
std::string Lines()
{
    std::lock_guard<std::mutex> lock(g_linesLock);
    return g_lines;
}

class KeyServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetGmPrintSink(CaptureSink);
        {
            std::lock_guard<std::mutex> lock(g_linesLock);
            g_lines.clear();
        }
        client.Link().SetTimeouts(2000, 10, 10);
        codePath = WorkDir() + "ServerCode_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::remove(codePath.c_str());
        client.SetServerCodePath(codePath);
        client.SetServerPublicKey(server.serverPub.x + 32, server.serverPub.y + 32);
    }
    void TearDown() override { SetGmPrintSink(nullptr); }

    int Configure(const char* serial = "SN-0001", uint16_t port = 0)
    {
        gm_config config{};
        config.gm_server.addr = "127.0.0.1";
        config.gm_server.port = port ? port : server.Port();
        return client.configureServer(&config, serial);
    }

    FakeKeyServer server;
    CKeyServerClient client;
    std::string codePath;
};

} // namespace

// Regression: the client made the user's data folder (~/.local/share/VQRManager) as it was
// made, though nothing was written and the library's folder is writable. Its server-code
// file lies beside the library, and only a save makes a folder for it.
TEST(KeyServerFiles, ServerCodeFileLiesBesideTheLibraryAndNoUserFolderIsMade)
{
    const std::string base = WorkDir() + "files-home";
    ASSERT_EQ(std::system(("rm -rf '" + base + "' && mkdir -p '" + base + "/home'").c_str()), 0);
    const char* oldHome = std::getenv("HOME");
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string savedHome = oldHome ? oldHome : "", savedXdg = oldXdg ? oldXdg : "";
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/xdg").c_str(), 1);
    {
        CKeyServerClient client;
        char library[1024];
        CSFSystem::SFGetModulePath(nullptr, library, sizeof(library));
        EXPECT_EQ(client.ServerCodePath(), std::string(library) + "ServerCode.store");
        client.readServerCodeFile();
        client.SetServerCodePath(base + "/code.store");
        EXPECT_EQ(client.ServerCodePath(), base + "/code.store");
    }
    struct stat st{};
    EXPECT_NE(::stat((base + "/xdg").c_str(), &st), 0) << "a folder nobody writes into was made";
    EXPECT_NE(::stat((base + "/home/.local").c_str(), &st), 0);
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    else unsetenv("HOME");
    if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

TEST(KeyServerProtocol, ComposeShapes)
{
    uint8_t bin[160];
    for (int i = 0; i < 160; ++i) bin[i] = uint8_t(i);
    std::string serial(127, 'S');
    std::string text = CKeyServerClient::composeRequest(kGmDeviceKey, bin, serial.c_str(), "NODE");
    EXPECT_EQ(text.rfind("{\"method\":\"syncSign.getPubKey\",\"name\":\"client\",\"params\":{\"P1\":\"000102", 0), 0u) << text;
    EXPECT_NE(text.find("\"DeviceSN\":\"" + serial + "\",\"encodeType\":0,\"serverNodeCode\":\"NODE\"}}"),
              std::string::npos);
    EXPECT_NE(text.find("7E7F"), std::string::npos); // upper-case hex
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(CKeyServerClient::composeRequest(kGmServerCode, nullptr, nullptr, nullptr),
              "{\"method\":\"getServerNodeCode\",\"params\":{}}");
    text = CKeyServerClient::composeRequest(kGmCheckClientFirst, bin, "SN", "N");
    EXPECT_NE(text.find("\"params\":{\"hash\":\"" + FakeKeyServer::Hex(bin, 32)), std::string::npos);
    EXPECT_TRUE(CKeyServerClient::composeRequest(99, bin, "a", "b").empty());
    EXPECT_TRUE(CKeyServerClient::composeRequest(kGmDelete, bin, std::string(513, 'x').c_str(), "b").empty());
    EXPECT_FALSE(CKeyServerClient::composeRequest(kGmDelete, bin, std::string(512, 'x').c_str(), "b").empty());
}

TEST(KeyServerProtocol, ParseReplyCases)
{
    SetGmPrintSink(CaptureSink);
    std::string sign2(192, 'A');
    int32_t value = -1;
    uint8_t buffer[200];
    struct Case {
        int kind;
        std::string reply;
        int result;
    } cases[] = {
        {kGmSignFirst, "{\"METHOD\":\"syncSign.sign\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"sign2\":\"" + sign2 + "\"}}", 0},
        {kGmSignFirst, "{\"method\":\"syncSign.sign\",\"params\":{\"errorCode\":0}}", -204},
        {kGmSignFirst, "{\"method\":\"syncSign.sign\",\"name\":\"x\",\"params\":{\"errorCode\":0,\"sign2\":\"" + sign2 + "AA\"}}", -204},
        {kGmSignFirst, "{\"method\":\"syncSign.sign\",\"name\":\"x\",\"params\":{\"sign2\":\"" + sign2 + "\"}}", -204},
        {kGmSignFirst, "{\"method\":\"syncSign.sign\",\"name\":\"x\",\"params\":{\"errorCode\":9}}", 9},
        // The method is compared exactly.
        {kGmSignFirst, "{\"method\":\"SYNCSIGN.SIGN\",\"name\":\"x\",\"params\":{\"errorCode\":0,\"sign2\":\"" + sign2 + "\"}}", -204},
        {kGmDeviceKey, "{\"method\":\"syncSign.getPubKey\",\"name\":\"x\",\"params\":{\"errorCode\":12}}", 12},
        {kGmDeviceKey, "{\"method\":\"syncSign.getPubKey\",\"name\":\"x\",\"params\":{\"errorCode\":0,\"P\":\"12\"}}", -204},
        {kGmDelete, "{\"method\":\"syncDelete\",\"name\":\"x\",\"params\":{\"errorCode\":0}}", 0},
        {kGmDelete, "{\"method\":\"syncDelete\",\"name\":\"x\",\"params\":{}}", -204},
        {kGmNotify, "{\"method\":\"serverNotify\",\"name\":\"x\",\"params\":[{\"IP\":\"1.2.3.4\",\"Port\":70000}]}", -204},
        {kGmNotify, "{\"method\":\"serverNotify\",\"name\":\"x\",\"params\":[{\"IP\":\"" + std::string(128, '1') + "\",\"Port\":1}]}",
         -204},
        {kGmNotify, "{\"method\":\"serverNotify\",\"name\":\"x\",\"params\":[{\"IP\":\"" + std::string(127, '1') + "\",\"Port\":1}]}",
         0},
        {kGmNotify, "{\"method\":\"serverNotify\",\"name\":\"x\",\"params\":[{\"Port\":1}]}", -204},
        {kGmServerCode, "{\"method\":\"getServerNodeCode\",\"name\":\"x\",\"params\":{}}", -204},
        {kGmServerCode, "{\"method\":\"getServerNodeCode\",\"name\":\"x\",\"params\":{\"serverCode\":\"123456789012\"}}", -204},
        {kGmServerCode, "{\"method\":\"getServerNodeCode\",\"name\":\"x\",\"params\":{\"serverCode\":\"12345678901\"}}", 0},
        {kGmServerCode, "{\"method\":\"somethingElse\",\"name\":\"x\",\"params\":{}}", -204},
        {kGmSignFirst, "{\"method\":\"syncSign.sign\"", -204},
        {kGmSignFirst, "[1,2]", -204},
        {kGmSignFirst, "", -204},
        {99, "{\"method\":\"syncSign.sign\",\"name\":\"x\",\"params\":{\"errorCode\":9}}", -204},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKeyServerClient::parseReply(c.reply.c_str(), c.kind, buffer, sizeof(buffer)), c.result) << c.reply;
    EXPECT_EQ(CKeyServerClient::parseReply(nullptr, kGmSignFirst, buffer, sizeof(buffer)), -204);
    // The third step's answer: the server's code is the value, the call succeeds.
    EXPECT_EQ(CKeyServerClient::parseReply(
                  "{\"method\":\"syncSign.checkClient\",\"name\":\"fourthStep\",\"params\":{\"errorCode\":7}}",
                  kGmCheckClientThird, &value, sizeof(value)),
              0);
    EXPECT_EQ(value, 7);
    // Notifications: the last entry stays; no entries clear the record's first 16 bytes.
    GmNotifyAddress address{};
    EXPECT_EQ(CKeyServerClient::parseReply("{\"method\":\"serverNotify\",\"name\":\"n\",\"params\":[{\"IP\":\"1.1.1.1\","
                                           "\"Port\":1},{\"IP\":\"2.2.2.2\",\"Port\":2}]}",
                                           kGmNotify, &address, sizeof(address)),
              0);
    EXPECT_STREQ(address.ip, "2.2.2.2");
    EXPECT_EQ(address.port, 2u);
    EXPECT_EQ(CKeyServerClient::parseReply("{\"method\":\"serverNotify\",\"name\":\"n\",\"params\":{}}", kGmNotify,
                                           &address, sizeof(address)),
              0);
    EXPECT_EQ(address.ip[0], 0);
    EXPECT_EQ(address.ip[15], 0);
    SetGmPrintSink(nullptr);
}

// The two 64-byte halves of a point or signature land in the record's two fields; a device
// key leaves the caller's bit count as it was, a decryption point says 512 bits.
TEST(KeyServerProtocol, PointsAndSignaturesFillTheirRecords)
{
    const std::string halves = std::string(128, '1') + std::string(128, 'F');
    const auto reply = [&](const char* method, const char* key) {
        return std::string("{\"method\":\"") + method + "\",\"name\":\"s\",\"params\":{\"errorCode\":0,\"" + key +
               "\":\"" + halves + "\"}}";
    };
    const auto halvesAre = [](const uint8_t* first, const uint8_t* second) {
        return std::all_of(first, first + 64, [](uint8_t b) { return b == 0x11; }) &&
               std::all_of(second, second + 64, [](uint8_t b) { return b == 0xFF; });
    };
    ECCrefPublicKey key{};
    key.bits = 256;
    ASSERT_EQ(CKeyServerClient::parseReply(reply("syncSign.getPubKey", "P").c_str(), kGmDeviceKey, &key, sizeof(key)), 0);
    EXPECT_EQ(key.bits, 256u);
    EXPECT_TRUE(halvesAre(key.x, key.y));
    ECCSignature sig{};
    ASSERT_EQ(CKeyServerClient::parseReply(reply("syncSign.checkServer", "sign").c_str(), kGmCheckServer, &sig,
                                           sizeof(sig)),
              0);
    EXPECT_TRUE(halvesAre(sig.r, sig.s));
    GmPointRecord point{};
    ASSERT_EQ(CKeyServerClient::parseReply(reply("syncDecrypt", "T2").c_str(), kGmDecryptFirst, &point, sizeof(point)),
              0);
    EXPECT_EQ(point.bits, 512u);
    EXPECT_TRUE(halvesAre(point.x, point.y));
    // A half missing: a bad reply, and the record stays as it was.
    GmPointRecord untouched{};
    untouched.bits = 7;
    const std::string shortReply = "{\"method\":\"syncDecrypt\",\"name\":\"s\",\"params\":{\"errorCode\":0,\"T2\":\"" +
                                   std::string(128, '1') + "\"}}";
    EXPECT_EQ(CKeyServerClient::parseReply(shortReply.c_str(), kGmDecryptFirst, &untouched, sizeof(untouched)), -204);
    EXPECT_EQ(untouched.bits, 7u);
    EXPECT_EQ(untouched.x[0], 0);
}

namespace {

// A well-formed reply of each method, as large as that method's record gets.
std::vector<std::string> RepliesOfEveryMethod()
{
    const std::string p256(256, '1');
    return {
        "{\"method\":\"syncSign.getPubKey\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"P\":\"" + p256 + "\"}}",
        "{\"method\":\"syncSign.sign\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"sign2\":\"" +
            std::string(192, '2') + "\"}}",
        "{\"method\":\"syncSign.checkServer\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"sign\":\"" + p256 + "\"}}",
        "{\"method\":\"syncSign.checkClient\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"sign2\":\"" +
            std::string(192, '3') + "\"}}",
        "{\"method\":\"syncSign.checkClient\",\"name\":\"fourthStep\",\"params\":{\"errorCode\":0}}",
        "{\"method\":\"syncDecrypt\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"T2\":\"" + p256 + "\"}}",
        "{\"method\":\"syncDelete\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0}}",
        "{\"method\":\"getServerNodeCode\",\"name\":\"secondStep\",\"params\":{\"serverCode\":\"ABCDEFGHIJK\"}}",
        "{\"method\":\"serverNotify\",\"name\":\"n\",\"params\":[{\"IP\":\"" + std::string(127, '9') + "\",\"Port\":1}]}",
    };
}

} // namespace

// Every reply is read as the answer to the request that was sent: one naming another
// method is refused and nothing lands in the destination, whose size bounds every copy.
TEST(KeyServerProtocol, ReplyOfAnotherMethodOrTooSmallDestinationIsRefused)
{
    SetGmPrintSink(CaptureSink);
    const int kinds[] = {kGmDeviceKey,    kGmSignFirst, kGmCheckServer, kGmCheckClientFirst, kGmCheckClientThird,
                         kGmDecryptFirst, kGmDelete,    kGmServerCode,  kGmNotify};
    for (int kind : kinds) {
        for (const std::string& reply : RepliesOfEveryMethod()) {
            std::string method = reply.substr(11, reply.find('"', 11) - 11);
            bool fourth = reply.find("fourthStep") != std::string::npos;
            bool answers = method == CKeyServerClient::ReplyMethod(kind);
            // Exactly the record's size on the heap, so a write past it is caught.
            size_t size = CKeyServerClient::ReplySize(kind);
            std::vector<uint8_t> destination(size ? size : 1, 0xA5);
            int rc = CKeyServerClient::parseReply(reply.c_str(), kind, destination.data(), size);
            if (!answers) {
                EXPECT_EQ(rc, -204) << kind << " " << reply;
                EXPECT_EQ(std::count(destination.begin(), destination.end(), 0xA5), long(destination.size()))
                    << kind << " " << reply;
                continue;
            }
            // A check-client reply of the wrong step is malformed: the third step's answer
            // must be the fourth step, the first step's carries sign2.
            bool malformed = (kind == kGmCheckClientFirst && fourth) || (kind == kGmCheckClientThird && !fourth);
            EXPECT_EQ(rc, malformed ? -204 : 0) << kind << " " << reply;
            if (kind == kGmCheckClientFirst && !fourth) {
                EXPECT_EQ(destination, std::vector<uint8_t>(96, 0x33));
            }
            if (malformed) {
                EXPECT_EQ(destination, std::vector<uint8_t>(size, 0xA5));
            }
            // One byte less than the record: refused untouched.
            if (size) {
                std::vector<uint8_t> small(size - 1, 0xA5);
                EXPECT_EQ(CKeyServerClient::parseReply(reply.c_str(), kind, small.data(), small.size()), -204);
                EXPECT_EQ(small, std::vector<uint8_t>(size - 1, 0xA5)) << kind;
            }
        }
    }
    SetGmPrintSink(nullptr);
}

TEST_F(KeyServerTest, ConfigureMutualCheckAndExchanges)
{
    std::string serial(127, 'D');
    ASSERT_EQ(Configure(serial.c_str()), 0);
    EXPECT_EQ(client.ServerCode(), "NODE000001");
    EXPECT_EQ(client.NodeCode(), "NODE000001");
    EXPECT_EQ(ToHex(ReadFile(codePath)), ToHex(std::vector<uint8_t>({'N', 'O', 'D', 'E', '0', '0', '0', '0', '0', '1'})));
    ASSERT_EQ(client.mutualCheck(), 0);
    EXPECT_TRUE(client.Link().authenticated);
    EXPECT_NE(Lines().find("mutual check success\n"), std::string::npos);
    ASSERT_EQ(client.fetchDeviceKey(), 0);
    EXPECT_TRUE(client.deviceKeyValid);
    EXPECT_EQ(std::memcmp(client.DeviceKey().x, server.serverPub.x, 64), 0);
    EXPECT_EQ(client.deleteKeys(), 0);
    server.deleteCode = 31;
    EXPECT_EQ(client.deleteKeys(), 31);
    // The whole serial travels in every request that carries it; enciphered ones included.
    int withSerial = 0;
    for (const std::string& r : server.Requests()) withSerial += r.find("\"DeviceSN\":\"" + serial + "\"") != std::string::npos;
    EXPECT_EQ(withSerial, 5); // check client twice, device key, delete twice
}

TEST_F(KeyServerTest, RepliesSplitLongAndAfterNotify)
{
    server.splitReplies = true;
    server.longReplies = true;
    ASSERT_EQ(Configure(), 0);
    ASSERT_EQ(client.mutualCheck(), 0);
    server.notifyFirst = true;
    server.notifyPort = 4567;
    EXPECT_EQ(client.deleteKeys(), 0);
    EXPECT_TRUE(WaitFor([&] { return client.Link().SubKnown(); }));
    EXPECT_EQ(client.Link().SubPort(), 4567u);
    EXPECT_EQ(client.Link().SubAddress(), "127.0.0.1");
}

TEST_F(KeyServerTest, ReplyAbove64KiBIsRefused)
{
    ASSERT_EQ(Configure(), 0);
    server.longReplies = true;
    server.padding = 70000;
    EXPECT_EQ(client.getServerCode(), -104);
    EXPECT_NE(Lines().find("reply too long"), std::string::npos);
    EXPECT_FALSE(client.Link().Connected());
}

TEST_F(KeyServerTest, ServerWithAnotherKeyIsRefused)
{
    server.wrongKey = true;
    ASSERT_EQ(Configure(), 0);
    EXPECT_EQ(client.checkServer(), -403);
    EXPECT_EQ(client.mutualCheck(), -209);
    EXPECT_FALSE(client.Link().authenticated);
    EXPECT_NE(Lines().find("check server failed! ret = -403\n"), std::string::npos);
}

TEST_F(KeyServerTest, ClientRejectedInFourthStep)
{
    server.fourthStepCode = 7;
    ASSERT_EQ(Configure(), 0);
    EXPECT_EQ(client.proveClient(), -209);
    EXPECT_EQ(client.mutualCheck(), -210);
}

TEST_F(KeyServerTest, TransportFailures)
{
    struct Case {
        int mode;
        int expect;
    } cases[] = {{FakeKeyServer::kBadJson, -204}, {FakeKeyServer::kClose, -104}, {FakeKeyServer::kSilent, -104}};
    client.Link().SetTimeouts(300, 10, 10);
    for (const Case& c : cases) {
        server.mode = FakeKeyServer::kNormal;
        ASSERT_EQ(Configure(), 0);
        server.mode = c.mode;
        EXPECT_EQ(client.getServerCode(), c.expect) << c.mode;
    }
    // A closed client socket: the next request cannot be sent.
    EXPECT_EQ(client.getServerCode(), -103);
    // Before any mutual check a failed send arms no reconnection.
    EXPECT_FALSE(client.Link().Reconnecting());
}

TEST_F(KeyServerTest, ConfigureArgumentsAndFallback)
{
    gm_config config{};
    config.gm_server.addr = "127.0.0.1";
    config.gm_server.port = server.Port();
    EXPECT_EQ(client.configureServer(nullptr, "x"), -1);
    EXPECT_EQ(client.configureServer(&config, nullptr), -1);
    EXPECT_EQ(client.configureServer(&config, std::string(128, 'x').c_str()), -1);
    EXPECT_EQ(client.configureServer(&config, std::string(127, 'x').c_str()), 0);
    // No server at this address and no file: -102.
    server.StopListening();
    ASSERT_TRUE(WaitFor([&] {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.Port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool refused = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
        ::close(s);
        return refused;
    }));
    std::remove(codePath.c_str());
    EXPECT_EQ(Configure(), -102);
    // With a stored ten-character code the node code comes from the file (still -102).
    WriteFile(codePath, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'});
    EXPECT_EQ(Configure(), -102);
    EXPECT_EQ(client.ServerCode(), "ABCDEFGHIJ");
    EXPECT_EQ(client.NodeCode(), "ABCDEFGHIJ");
    // An eleven-character code is kept but does not become the node code.
    WriteFile(codePath, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'X'});
    EXPECT_EQ(Configure(), -102);
    EXPECT_EQ(client.ServerCode(), "1234567890X");
    EXPECT_EQ(client.NodeCode(), "ABCDEFGHIJ");
}

TEST_F(KeyServerTest, ReconnectsToMainAfterFailedSend)
{
    ASSERT_EQ(Configure(), 0);
    ASSERT_EQ(client.mutualCheck(), 0);
    int before = server.Connections();
    server.mode = FakeKeyServer::kClose;
    EXPECT_EQ(client.deleteKeys(), -104); // the server hangs up: the client socket is closed
    server.mode = FakeKeyServer::kNormal;
    EXPECT_EQ(client.deleteKeys(), -103); // nothing to send on: reconnection is armed
    EXPECT_TRUE(WaitFor([&] { return !client.Link().Reconnecting(); }));
    EXPECT_EQ(client.Link().Link(), 0);
    EXPECT_FALSE(client.Link().authenticated);
    EXPECT_TRUE(WaitFor([&] { return server.Connections() > before; }));
    EXPECT_NE(Lines().find("reconnect successful in threadkank"), std::string::npos);
    // The next operation repeats the mutual check on the new connection.
    EXPECT_EQ(client.mutualCheck(), 0);
    EXPECT_EQ(client.deleteKeys(), 0);
}

TEST_F(KeyServerTest, ReconnectsToSubWhenMainIsGone)
{
    FakeKeyServer sub;
    ASSERT_EQ(Configure(), 0);
    ASSERT_EQ(client.mutualCheck(), 0);
    server.notifyFirst = true;
    server.notifyPort = sub.Port();
    EXPECT_EQ(client.deleteKeys(), 0);
    ASSERT_TRUE(WaitFor([&] { return client.Link().SubKnown() && client.Link().SubPort() == sub.Port(); }));
    server.notifyFirst = false;
    server.StopListening();
    server.mode = FakeKeyServer::kClose;
    EXPECT_EQ(client.deleteKeys(), -104);
    EXPECT_EQ(client.deleteKeys(), -103);
    EXPECT_TRUE(WaitFor([&] { return client.Link().Link() == 1; }));
    EXPECT_FALSE(client.Link().SubPending());
    // The client's connect completes in the kernel before the fake server's loop accepts it.
    EXPECT_TRUE(WaitFor([&] { return sub.Connections() > 0; }));
    EXPECT_NE(Lines().find("reconnect successful in thread sockfd"), std::string::npos);
}

// A server answering a request with the reply of another method (the copies of its
// records once overran the client's buffers) or with the wrong step is refused before
// its signature is checked, and nothing it sent is kept.
TEST_F(KeyServerTest, HostileRepliesOfAnotherMethod)
{
    const std::string p256(256, 'F');
    const std::string pubKey = "{\"method\":\"syncSign.getPubKey\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"P\":\"" + p256 + "\"}}";
    const std::string notify = "{\"method\":\"serverNotify\",\"name\":\"n\",\"params\":[{\"IP\":\"" + std::string(127, '7') + "\",\"Port\":9}]}";
    const std::string secondStep = "{\"method\":\"syncSign.checkClient\",\"name\":\"secondStep\",\"params\":{\"errorCode\":0,\"sign2\":\"" +
                                   std::string(192, 'E') + "\"}}";
    const std::string fourthStep = "{\"method\":\"syncSign.checkClient\",\"name\":\"fourthStep\",\"params\":{\"errorCode\":0}}";
    ASSERT_EQ(Configure(), 0);
    ASSERT_EQ(client.ServerCode(), "NODE000001");

    // The server code request answered with a public key.
    server.ReplaceReply("getServerNodeCode/", pubKey);
    EXPECT_EQ(client.getServerCode(), -204);
    EXPECT_EQ(client.ServerCode(), "NODE000001");

    server.ReplaceReply("getServerNodeCode/", "");

    // The challenge answered (enciphered) with a notification.
    server.ReplaceReply("syncSign.checkServer/firstStep", notify);
    EXPECT_EQ(client.checkServer(), -204);
    EXPECT_FALSE(client.Link().SubKnown());
    EXPECT_EQ(client.mutualCheck(), -209);
    EXPECT_FALSE(client.Link().authenticated);

    // The client's third step answered with a second step, and its first with a fourth.
    ASSERT_EQ(Configure(), 0);
    server.ReplaceReply("syncSign.checkServer/firstStep", "");
    server.ReplaceReply("syncSign.checkClient/thirdStep", secondStep);
    EXPECT_EQ(client.proveClient(), -204);
    server.ReplaceReply("syncSign.checkClient/thirdStep", "");
    server.ReplaceReply("syncSign.checkClient/firstStep", fourthStep);
    EXPECT_EQ(client.proveClient(), -204);
    EXPECT_EQ(client.mutualCheck(), -210);
    EXPECT_FALSE(client.Link().authenticated);

    // The device key request answered with a check-server signature.
    ASSERT_EQ(Configure(), 0);
    server.ReplaceReply("syncSign.checkClient/firstStep", "");
    server.ReplaceReply("syncSign.getPubKey/client",
                        "{\"method\":\"syncSign.checkServer\",\"name\":\"s\",\"params\":{\"errorCode\":0,\"sign\":\"" + p256 + "\"}}");
    EXPECT_EQ(client.fetchDeviceKey(), -204);
    EXPECT_FALSE(client.deviceKeyValid);
}
}  // namespace KeyServerTest_cpp
