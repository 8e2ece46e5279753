/*
 * Checks that each recorder command becomes the expected adb command line and that each answer
 * becomes the expected result code or text. A scripted fake adb takes the place of the real one: a
 * test stores answers by command, calls the command layer, then inspects the recorded calls,
 * inputs and time-outs. The fake clock lets the waiting loops run in virtual time. Answers and
 * recordings add up within a test, so a test clears them where an exact count or position matters.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "VQR9LinkerImpl.h"

// This file's own names, apart from the other test sources built with it.
namespace CommandLayerTest_cpp {
using namespace vqrlinker;
using linker_test::FakeAdb;
using linker_test::FakeClock;
namespace {

using Args = std::vector<std::string>;

// Joins with single spaces, which makes the key for whole command lines in the answer table.
// Argument borders are lost, so exact argument checks compare the Args lists instead.
std::string Joined(const Args& a)
{
    std::string j;
    for (const auto& s : a) j += (j.empty() ? "" : " ") + s;
    return j;
}

// A recorder answering like the real one, password "888888".
class CommandLayer : public testing::Test {
protected:
    void SetUp() override
    {
        adb = std::make_shared<FakeAdb>();
        impl = VQR9LinkerImpl(adb, &clock);
        // The handler captures this and calls the virtual Answer, so entries added to the table
        // later in a test take effect at once.
        adb->SetHandler([this](const Args& a) { return Answer(a); });
    }

    // Looks up in a fixed order: the password check, then a shell command by its text alone, then
    // the whole joined line, such as "devices" or "-s SN01 install /tmp/ok.apk". Whatever is not
    // scripted succeeds with empty output, so a test that needs a failure must script it.
    virtual vqrlinker::AdbResult Answer(const Args& a)
    {
        const std::string j = Joined(a);
        if (a.size() >= 4 && a[2] == "shell") {
            const std::string& c = a[3];
            // The password line is expected as the fourth argument although Calls() records only
            // three for it, so this relies on the fake passing standard input there without its
            // line feed.
            if (c.rfind("password ", 0) == 0) return FakeAdb::Ok(c == "password '888888'" ? "Login OK\r\n" : "Login Failed\r\n");
            // Tests with count first, because operator[] alone would insert an empty entry for an
            // unknown command.
            if (extra.count(c)) return extra[c];
        }
        if (extra.count(j)) return extra[j];
        return FakeAdb::Ok("");
    }

    std::shared_ptr<FakeAdb> adb;
    FakeClock clock;
    VQR9LinkerImpl impl;
    std::map<std::string, vqrlinker::AdbResult> extra;
    const std::u16string sn = u"SN01";
    const std::u16string pw = u"888888";
};

}  // namespace

TEST_F(CommandLayer, PasswordReachesTheShellAsOneQuotedWord)
{
    EXPECT_TRUE(impl.CheckPassword(sn, pw));
    // The text "Login OK" inside the password must not pass for an accepted login. Quoting keeps
    // the semicolon from starting a second command, so the recorder sees one wrong password.
    EXPECT_FALSE(impl.CheckPassword(sn, u"x;echo Login OK"));
    EXPECT_FALSE(impl.CheckPassword(sn, u"a\nLogin OK"));   // refused before any run
    EXPECT_FALSE(impl.CheckPassword(sn, u""));
    const auto calls = adb->Calls();
    // Four checks but two runs: the password with a line feed and the empty one never reach adb.
    ASSERT_EQ(calls.size(), 2u);
    // The command line goes on adb's standard input, never into its argument list.
    const auto inputs = adb->Inputs();
    EXPECT_EQ(calls[0], (Args{"-s", "SN01", "shell"}));
    EXPECT_EQ(inputs[0], "password '888888'\n");
    EXPECT_EQ(calls[1], (Args{"-s", "SN01", "shell"}));
    EXPECT_EQ(inputs[1], "password 'x;echo Login OK'\n");
    EXPECT_EQ(adb->Timeouts()[0], kCommandTimeoutMs);
}

TEST_F(CommandLayer, ModelBootStateAndSerial)
{
    extra["getprop ro.product.model"] = FakeAdb::Ok("VQR7-Pro\r\n");
    char16_t model[260];
    int size = 260;
    ASSERT_TRUE(impl.GetProductModel(sn, model, &size));
    EXPECT_EQ(std::u16string(model), u"VQR7-Pro\r\n");
    // The size comes back as units written including the terminator: 8 for the name, 2 for CR LF,
    // 1 for the zero. The line end is kept, and callers strip it.
    EXPECT_EQ(size, 11);
    // An adb error text that arrives with a successful exit must not be taken for a model name.
    extra["getprop ro.product.model"] = FakeAdb::Ok("ERROR: closed\r\n");
    EXPECT_FALSE(impl.GetProductModel(sn, model, &size));

    struct Case {
        vqrlinker::AdbResult answer;
        // Only "1" means booted (0); an empty answer or "0" means still booting (1), and a
        // time-out gives -1. An empty serial is a parameter error, 2.
        int status;
    } cases[] = {{FakeAdb::Ok("1\r\n"), 0}, {FakeAdb::Ok(""), 1}, {FakeAdb::Ok("0\n"), 1}, {FakeAdb::TimedOut(), -1}};
    for (const auto& c : cases) {
        extra["getprop sys.boot_completed"] = c.answer;
        EXPECT_EQ(impl.GetDeviceStatus(sn), c.status);
    }
    EXPECT_EQ(impl.GetDeviceStatus(u""), 2);

    extra["getprop tarvo.rur.serialno"] = FakeAdb::Ok("RUR-77\r\n");
    std::u16string serialNo;
    EXPECT_EQ(impl.GetDevSerialNo(sn, &serialNo), 0);
    EXPECT_EQ(serialNo, u"RUR-77\r\n");
}

TEST_F(CommandLayer, IdentityReadAndWrite)
{
    extra["rediriziza getInfo"] = FakeAdb::Ok("serialno:S\r\npoliceno:P\r\nusername:U\r\nunitno:N\r\nunitname:M\r\n");
    extra["vovadazodivivi getInfo"] = FakeAdb::Ok("process FAILED\r\n");
    KLZFY_INFO info{};
    EXPECT_EQ(impl.GetZFYINFO(sn, info, false), 0);
    EXPECT_EQ(std::u16string(info.unitname), u"M");
    // The same struct is read through the newer program, whose failure text gives 4 even though
    // the run itself succeeded.
    EXPECT_EQ(impl.GetZFYINFO(sn, info, true), 4);
    extra["rediriziza getInfo"] = FakeAdb::Ok("");
    EXPECT_EQ(impl.GetZFYINFO(sn, info, false), 12);
    // The empty answer gives 12 and also clears the fields, so the "S" from the first read does
    // not survive.
    EXPECT_EQ(std::u16string(info.serialno), u"");

    KLZFY_INFO out{};
    // copy() writes no terminator; the zero-initialised struct supplies it.
    std::u16string(u"a b").copy(out.serialno, 3);
    std::u16string(u"it's").copy(out.policeno, 4);
    std::u16string(u"$(reboot)").copy(out.username, 9);
    std::u16string(u"\u5355\u4f4d").copy(out.unitname, 2);
    adb->Clear();
    extra.clear();
    EXPECT_EQ(impl.SetImplZFYINFO(sn, out, true), 11);   // the answer holds no "OK"
    ASSERT_EQ(adb->Calls().size(), 1u);
    // Each field is one single-quoted word: the quote in "it's" is closed, escaped and reopened,
    // "$(reboot)" stays plain text, the empty unitno is still sent, and the unit name goes out as
    // UTF-8.
    EXPECT_EQ(adb->Calls()[0][3],
              "vovadazodivivi writeInfo 'serialno:a b' 'policeno:it'\\''s' 'username:$(reboot)' 'unitno:' "
              "'unitname:\xe5\x8d\x95\xe4\xbd\x8d'");
    // A lower-case "ok" is accepted too.
    adb->SetHandler([](const Args&) { return FakeAdb::Ok("ok\r\n"); });
    EXPECT_EQ(impl.SetImplZFYINFO(sn, out, false), 0);
    // A line feed in a field is refused with 2 before any run, hence the empty call list.
    out.username[0] = u'\n';
    adb->Clear();
    EXPECT_EQ(impl.SetImplZFYINFO(sn, out, false), 2);
    EXPECT_TRUE(adb->Calls().empty());
}

TEST_F(CommandLayer, GuardedCommandsStopAtARefusedPassword)
{
    const std::u16string bad = u"000000";
    char16_t text[64];
    int level = 0;
    EXPECT_FALSE(impl.ChangeConfig(sn, bad));
    EXPECT_EQ(impl.setMsdc(sn, bad, false), 3);
    EXPECT_FALSE(impl.UpgradeDevice(sn, bad, false));
    EXPECT_EQ(impl.InstallApk(sn, bad, u"/tmp/a.apk", text, 64), 3);
    EXPECT_FALSE(impl.closeDevice(sn, bad));
    EXPECT_FALSE(impl.getBatteryLevel(sn, bad, text, &level, false));
    // Only the password checks ran.
    const auto calls = adb->Calls();
    const auto inputs = adb->Inputs();
    // One password check for each of the six commands; a seventh call would mean that a guarded
    // command ran after the refusal.
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], (Args{"-s", "SN01", "shell"})) << Joined(calls[i]);
        EXPECT_EQ(inputs[i].rfind("password ", 0), 0u) << inputs[i];
    }
}

TEST_F(CommandLayer, StorageModeSwitchInVirtualTime)
{
    // Already in storage mode: no switch command.
    extra["getprop sys.usb.state"] = FakeAdb::Ok("mtp,adb\r\n");
    EXPECT_EQ(impl.setMsdc(sn, pw, false), 0);
    EXPECT_EQ(adb->Count("setMSDC"), 0);

    // Switches after a few polls.
    int polls = 0;
    adb->SetHandler([&](const Args& a) {
        // The first three state queries say "adb" and the fourth "MTP", so the switch is seen only
        // by polling, and the state must match in either case.
        if (a.size() >= 4 && a[3] == "getprop sys.usb.state") return FakeAdb::Ok(++polls >= 4 ? "MTP\r\n" : "adb\r\n");
        return Answer(a);
    });
    EXPECT_EQ(impl.setMsdc(sn, pw, true), 0);
    EXPECT_EQ(adb->Count("vovadazodivivi setMSDC"), 1);

    // Never switches: 7 after a little over 10 s of virtual time.
    extra["getprop sys.usb.state"] = FakeAdb::Ok("adb\r\n");
    // Puts the table-driven handler back; the counting one has passed four polls and would go on
    // reporting MTP.
    adb->SetHandler([this](const Args& a) { return Answer(a); });
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(impl.setMsdc(sn, pw, false), 7);
    EXPECT_GT(clock.NowMs() - start, 10000u);
    // The upper bound leaves room for the last poll interval beyond the 10 s limit.
    EXPECT_LT(clock.NowMs() - start, 10300u);
    EXPECT_EQ(adb->Count("rediriziza setMSDC"), 1);
}

TEST_F(CommandLayer, UpgradeOfBothRecorderTypes)
{
    EXPECT_TRUE(impl.UpgradeDevice(sn, pw, true));
    EXPECT_EQ(adb->Count("am broadcast -a \"com.tarvotech.ota.Action_Fernix_udpate\" --es path \"/cache/update.zip\""), 1);
    EXPECT_EQ(adb->Count("reboot recovery"), 0);

    // Older recorder without /cache/update.zip: the recovery command names /data/update.zip.
    adb->Clear();
    std::string written;
    adb->SetHandler([&](const Args& a) {
        if (a.size() >= 4 && a[3].rfind("ls /cache/update.zip", 0) == 0)
            return FakeAdb::Ok("ls: /cache/update.zip: No such file or directory\r\n", 1);
        // Keeps the echo command so that the path chosen after the failed ls can be checked. The
        // cat answer below names the same path, which lets the confirmation succeed and the reboot
        // follow.
        if (a.size() >= 4 && a[3].rfind("echo ", 0) == 0) written = a[3];
        if (a.size() >= 4 && a[3] == "cat /cache/recovery/command") return FakeAdb::Ok("--update_package=/data/update.zip\r\n");
        return Answer(a);
    });
    EXPECT_TRUE(impl.UpgradeDevice(sn, pw, false));
    EXPECT_EQ(written, "echo --update_package=/data/update.zip  >  /cache/recovery/command");
    const auto calls = adb->Calls();
    EXPECT_EQ(calls.back(), (Args{"-s", "SN01", "reboot", "recovery"}));
}

TEST_F(CommandLayer, UpgradeConfirmLoopIsBounded)
{
    // Every run succeeds but the command file never confirms.
    EXPECT_FALSE(impl.UpgradeDevice(sn, pw, false));
    EXPECT_EQ(adb->Count("echo --update_package="), kUpgradeConfirmRounds);
    // With kUpgradeConfirmRounds at 3, the command is written 3 times and read back 3 times per
    // round, 9 reads in all. Without a confirmation there must be no reboot into recovery.
    EXPECT_EQ(adb->Count("cat /cache/recovery/command"), kUpgradeConfirmRounds * 3);
    EXPECT_EQ(adb->Count("reboot recovery"), 0);
}

TEST_F(CommandLayer, InstallHandsBackTheFailureText)
{
    extra["-s SN01 install /tmp/ok.apk"] = FakeAdb::Ok("Performing Streamed Install\r\nSuccess\r\n");
    const std::string failure = "Performing Streamed Install\nadb: failed to install /tmp/bad.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n";
    extra["-s SN01 install /tmp/bad.apk"] = FakeAdb::Ok(failure, 1);
    char16_t text[16];
    EXPECT_EQ(impl.InstallApk(sn, pw, u"\"/tmp/ok.apk\"", text, 16), 0);   // quotes of a command line dropped
    EXPECT_EQ(impl.InstallApk(sn, pw, u"/tmp/bad.apk", text, 16), -1);
    // A short buffer keeps the end of adb's answer, where the failure reason stands: 16 units hold
    // 15 characters and the terminator.
    EXPECT_EQ(std::u16string(text), u"ION_DOWNGRADE]\n");   // the last size - 1 units
    char16_t big[400];
    EXPECT_EQ(impl.InstallApk(sn, pw, u"/tmp/bad.apk", big, 400), -1);
    EXPECT_NE(std::u16string(big).find(u"INSTALL_FAILED_VERSION_DOWNGRADE"), std::u16string::npos);
    // A package named for success that fails (an adb that ends with status 0 regardless).
    extra["-s SN01 install /tmp/SUCCESS.apk"] =
        FakeAdb::Ok("adb: failed to install /tmp/SUCCESS.apk: Failure [INSTALL_FAILED_INVALID_APK]\n", 0);
    // Neither exit status 0 nor "SUCCESS" in the path may count as a successful install.
    EXPECT_EQ(impl.InstallApk(sn, pw, u"/tmp/SUCCESS.apk", big, 400), -1);
    const auto timeouts = adb->Timeouts();
    // The install runs after the password check, so the last recorded time-out is its own, longer
    // one.
    EXPECT_EQ(timeouts.back(), kInstallTimeoutMs);
}

TEST_F(CommandLayer, OsdTexts)
{
    extra["getprop tarvo.osd.custom1"] = FakeAdb::Ok("Line one\r\n");
    extra["getprop tarvo.osd.custom2"] = FakeAdb::TimedOut();
    char16_t a[32], b[32];
    EXPECT_EQ(impl.GetImplOSDINFO(sn, a, b, 32), 4);
    // The first text is handed out even though the second query timed out and the call returned 4.
    EXPECT_EQ(std::u16string(a), u"Line one\r\n");
    extra["getprop tarvo.osd.custom2"] = FakeAdb::Ok("Two\r\n");
    EXPECT_EQ(impl.GetImplOSDINFO(sn, a, b, 32), 0);
    EXPECT_EQ(std::u16string(b), u"Two\r\n");
    EXPECT_EQ(impl.GetImplOSDINFO(sn, a, b, 0), 2);

    // A push that reports an error: 13, and the file is not applied.
    extra["-s SN01 push /tmp/osd.txt sdcard/osd.txt"] = FakeAdb::Ok("adb: error: cannot stat '/tmp/osd.txt'\n", 1);
    EXPECT_EQ(impl.SetImplOSDINFO(sn, u"\"/tmp/osd.txt\"", false), 13);
    EXPECT_EQ(adb->Count("setOsdFile"), 0);
    extra["-s SN01 push /tmp/osd.txt sdcard/osd.txt"] = FakeAdb::Ok("/tmp/osd.txt: 1 file pushed\n");
    extra["rediriziza setOsdFile sdcard/osd.txt"] = FakeAdb::Ok("ok\r\n");
    EXPECT_EQ(impl.SetImplOSDINFO(sn, u"/tmp/osd.txt", false), 0);
    // An apply that times out is a failure, never 0.
    extra["rediriziza setOsdFile sdcard/osd.txt"] = FakeAdb::TimedOut();
    EXPECT_EQ(impl.SetImplOSDINFO(sn, u"/tmp/osd.txt", false), int(kRunTimedOut));
    extra["vovadazodivivi setOsdFile sdcard/osd.txt"] = FakeAdb::Ok("FAILED\r\n");
    EXPECT_EQ(impl.SetImplOSDINFO(sn, u"/tmp/osd.txt", true), 13);

    // The file's own name in adb's answer decides nothing.
    extra["-s SN01 push /tmp/error osd.txt sdcard/osd.txt"] =
        FakeAdb::Ok("/tmp/error osd.txt: 1 file pushed, 0 skipped. 0.1 MB/s (20 bytes in 0.001s)\n");
    extra["rediriziza setOsdFile sdcard/osd.txt"] = FakeAdb::Ok("OK\r\n");
    // The path contains "error", yet the push succeeded, so the result must be 0. The key has no
    // quotes because the command layer drops those around the local path.
    EXPECT_EQ(impl.SetImplOSDINFO(sn, u"\"/tmp/error osd.txt\"", false), 0);
}

TEST_F(CommandLayer, VersionBatteryFileSizePowerOff)
{
    extra["getprop ro.build.display.id"] = FakeAdb::Ok("V1.2.3\r\n");
    char16_t small[4], buf[64];
    EXPECT_EQ(impl.getDeviceVersion(sn, buf, 64), 0);
    EXPECT_EQ(std::u16string(buf), u"V1.2.3\r\n");
    // "V1.2.3\r\n" needs 9 units with its terminator, so 4 are too few; the buffer comes back
    // empty rather than cut off.
    EXPECT_EQ(impl.getDeviceVersion(sn, small, 4), 2);   // does not fit
    EXPECT_EQ(small[0], 0);

    extra["rediriziza getBatteryLevel"] = FakeAdb::Ok("batterylevel:85\r\n");
    int level = 0;
    // A marker, so that the check below proves the call empties the text on success.
    buf[0] = u'x';
    EXPECT_TRUE(impl.getBatteryLevel(sn, pw, buf, &level, false));
    EXPECT_EQ(level, 85);
    EXPECT_EQ(buf[0], 0);

    // The path is quoted as one shell word, so its space does not split it.
    extra["du -k '/storage/emulated/0/a b.kav'"] = FakeAdb::Ok("12\t/storage/emulated/0/a b.kav\r\n");
    EXPECT_EQ(impl.GetDevFileSize(sn, u"/storage/emulated/0/a b.kav", buf, 64), 0);
    EXPECT_EQ(std::u16string(buf), u"12\t/storage/emulated/0/a b.kav\r\n");
    extra["du -k '/x'"] = FakeAdb::TimedOut();
    EXPECT_EQ(impl.GetDevFileSize(sn, u"/x", buf, 64), 4);

    EXPECT_TRUE(impl.closeDevice(sn, pw));
    EXPECT_EQ(adb->Count("shell reboot -p"), 1);
}

TEST_F(CommandLayer, DeviceListForwardAndServerStop)
{
    std::u16string list;
    extra["devices"] = FakeAdb::Ok("List of devices attached\r\nA1\tdevice\r\n\r\n");
    EXPECT_EQ(impl.EnumAllDevice(&list), 0);
    EXPECT_EQ(list, u"List of devices attached\r\nA1\tdevice\r\n\r\n");
    for (const char* bad : {"* daemon not running\n* failed to start daemon\n", "ERROR: protocol fault\n"}) {
        extra["devices"] = FakeAdb::Ok(bad);
        // The marker shows that a failed listing leaves the caller's text alone, even when adb
        // exits with success.
        list = u"untouched";
        EXPECT_EQ(impl.EnumAllDevice(&list), 4);
        EXPECT_EQ(list, u"untouched");
    }
    EXPECT_EQ(impl.EnumAllDevice(nullptr), 2);

    EXPECT_TRUE(impl.Forward(sn, 37777, 37777));
    EXPECT_EQ(adb->Calls().back(), (Args{"-s", "SN01", "forward", "tcp:37777", "tcp:37777"}));
    // The local port comes first in adb's forward arguments, so here 37778 on the computer is the
    // port already in use.
    extra["-s SN01 forward tcp:37778 tcp:37777"] = FakeAdb::Ok("error: cannot bind listener: Address already in use\n", 1);
    EXPECT_FALSE(impl.Forward(sn, 37778, 37777));
    EXPECT_FALSE(impl.Forward(u"", 1, 2));
    EXPECT_TRUE(impl.KillServer());
    EXPECT_EQ(adb->Calls().back(), (Args{"kill-server"}));
}

TEST_F(CommandLayer, PoliceNameAfterThePasswordCheck)
{
    extra["rediriziza getInfo"] = FakeAdb::Ok("serialno:S\r\npoliceno:0042\r\nusername:U\r\n");
    char16_t buf[8] = u"old";
    EXPECT_TRUE(impl.getDevPoliceName(sn, pw, buf, 8, false));
    EXPECT_EQ(std::u16string(buf), u"0042");
    extra["rediriziza getInfo"] = FakeAdb::Ok("serialno:S\r\npoliceno:0123456789\r\n");
    // Ten digits do not fit in 8 units, yet the result stays true, so true alone does not prove
    // that the buffer was refreshed.
    EXPECT_TRUE(impl.getDevPoliceName(sn, pw, buf, 8, false));   // does not fit: left as it was
    EXPECT_EQ(std::u16string(buf), u"0042");
    EXPECT_FALSE(impl.getDevPoliceName(sn, u"bad", buf, 8, false));
}

// Uses no fixture, so the executor pointer is null; the commands must report 2 or false instead of
// dereferencing it.
TEST(CommandLayerNoRunner, CommandsWithoutAnAdbRunner)
{
    VQR9LinkerImpl impl;
    KLZFY_INFO info{};
    EXPECT_EQ(impl.GetZFYINFO(u"S", info, false), 2);
    EXPECT_EQ(impl.GetDeviceStatus(u"S"), 2);
    EXPECT_FALSE(impl.CheckPassword(u"S", u"p"));
}
}  // namespace CommandLayerTest_cpp
