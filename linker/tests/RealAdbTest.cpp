// Debian's adb with no device attached, on a server port of its own: every failure form
// of the commands the library runs is read as a failure.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AdbExecutor.h"
#include "CSEXecCmd.h"
#include "netlog/Utf16.h"
#include "VQR9LinkerImpl.h"

// This file's own names, apart from the other test sources built with it.
namespace RealAdbTest_cpp {
using namespace vqrlinker;
namespace {

const char* RealAdb()
{
    for (const char* p : {"/usr/lib/android-sdk/platform-tools/adb", "/usr/bin/adb"})
        if (::access(p, X_OK) == 0) return p;
    return nullptr;
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(RealAdb, FailureFormsWithoutADevice)
{
    const char* path = RealAdb();
    if (!path) GTEST_SKIP() << "adb is not installed";
    const std::string port = std::to_string(FreePort());
    ::setenv("ANDROID_ADB_SERVER_PORT", port.c_str(), 1);
    auto adb = std::make_shared<ProcessAdbExecutor>(path);
    VQR9LinkerImpl impl(adb, nullptr);

    std::u16string list;
    const int listed = impl.EnumAllDevice(&list);   // starts the server on our port
    if (listed == 0) {
        EXPECT_EQ(list.find(u"\tdevice"), std::u16string::npos) << "a device is attached";
    }
    EXPECT_FALSE(impl.Forward(u"VQR-NO-DEVICE", 40123, 37777));
    EXPECT_FALSE(impl.CheckPassword(u"VQR-NO-DEVICE", u"888888"));
    EXPECT_EQ(impl.GetDeviceStatus(u"VQR-NO-DEVICE"), -1);
    EXPECT_EQ(impl.GetUsbState(u"VQR-NO-DEVICE"), 4);
    char16_t text[256] = {};
    const std::string apk = testing::TempDir() + "/none.apk";
    EXPECT_EQ(impl.InstallApk(u"VQR-NO-DEVICE", u"888888", std::u16string(apk.begin(), apk.end()), text, 256), 3);
    // The install and push forms themselves, as adb prints them.
    CSEXecCmd cmd(adb);
    uint32_t err = 0;
    std::u16string out;
    EXPECT_FALSE(cmd.ExecAdbCommand({"-s", "VQR-NO-DEVICE", "install", apk}, &out, &err, true, 10000)) << NET_LOG_PRIVATE::Utf16ToUtf8(out);
    EXPECT_NE(err, 0u);
    EXPECT_FALSE(cmd.ExecAdbCommand({"-s", "VQR-NO-DEVICE", "push", apk, "sdcard/osd.txt"}, &out, &err, true, 10000));
    EXPECT_EQ(impl.SetImplOSDINFO(u"VQR-NO-DEVICE", std::u16string(apk.begin(), apk.end()), false), 13);
    char16_t version[64];
    EXPECT_EQ(impl.getDeviceVersion(u"VQR-NO-DEVICE", version, 64), 4);

    EXPECT_TRUE(impl.KillServer());
    ::unsetenv("ANDROID_ADB_SERVER_PORT");
}
}  // namespace RealAdbTest_cpp
