/*
 * Pins down how text going to and coming from adb is built and read, with made-up answers in place
 * of a running recorder. The helper tests fix the splitting and copying rules, and the quoting
 * test fixes what a value looks like inside a shell command. The answer tests feed recorder output
 * with mixed line ends to the static parsers of VQR9LinkerImpl. The last two tests judge adb
 * results, first by RunFailed alone and then through a whole command run on a FakeAdb.
 */
#include <gtest/gtest.h>

#include "CSEXecCmd.h"
#include "Fakes.h"
#include "ShellQuote.h"
#include "TextHelpers.h"
#include "VQR9LinkerImpl.h"
#include "netlog/Utf16.h"

using namespace vqrlinker;
using linker_test::FakeAdb;

TEST(TextHelpers, SplitContainsStartsWith)
{
    // Empty pieces are dropped: cutting at each \r would give a, nothing, b, nothing, and only a
    // and b are kept.
    EXPECT_EQ(Split(u"a\r\rb\r", u"\r"), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_TRUE(Split(u"", u"\r").empty());
    // An empty separator gives no pieces at all, not the whole text as one piece.
    EXPECT_TRUE(Split(u"abc", u"").empty());
    EXPECT_EQ(Split(u"x\ty\t\tz", u"\t").size(), 3u);
    EXPECT_TRUE(Contains(u"MTP,ADB", u"mtp", false));
    EXPECT_FALSE(Contains(u"MTP,ADB", u"mtp", true));
    EXPECT_TRUE(Contains(u"same", u"same", true));
    EXPECT_TRUE(StartsWith(u"ERROR: closed", u"error:", false));
    EXPECT_FALSE(StartsWith(u" error:", u"error:", false));
    // A run of \r before the \n belongs to the line end, so \r\r\n ends one line and adds no empty
    // one.
    EXPECT_EQ(Lines(u"a\r\r\nb\nc\r\n"), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    char16_t buf[4];
    EXPECT_TRUE(CopyOut(u"abc", buf, 4));
    EXPECT_EQ(std::u16string(buf), u"abc");
    // Four units hold three characters and the terminator. A text of four is refused, not cut, and
    // the buffer is left as an empty string.
    EXPECT_FALSE(CopyOut(u"abcd", buf, 4));
    EXPECT_EQ(buf[0], 0);
}

TEST(ShellQuote, EveryValueIsOneWord)
{
    // Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
    // closes the quotes, adds an escaped quote and opens them again. An empty value must still
    // give '' or the argument would vanish from the command.
    struct Case {
        std::u16string value;
        std::string word;
    } cases[] = {
        {u"888888", "'888888'"},
        {u"", "''"},
        {u"x;echo Login OK", "'x;echo Login OK'"},
        {u"it's", "'it'\\''s'"},
        {u"$(reboot) `id` \"q\" \\", "'$(reboot) `id` \"q\" \\'"},
        {u"\u4e2d\u6587", "'\xe4\xb8\xad\xe6\x96\x87'"},
    };
    for (const auto& c : cases) {
        std::string w;
        ASSERT_TRUE(ShellWord(c.value, w));
        EXPECT_EQ(w, c.word);
    }
    std::string w;
    EXPECT_FALSE(ShellWord(u"a\nb", w));
    EXPECT_FALSE(ShellWord(u"a\rb", w));
    // The length of 3 keeps the zero inside the string; without it the value would be just a,
    // which is valid.
    EXPECT_FALSE(ShellWord(std::u16string(u"a\0b", 3), w));
}

// The line must equal Login OK exactly, case included. Other lines around it and a missing final
// line end do not matter.
TEST(RecorderAnswers, LoginNeedsAWholeLine)
{
    EXPECT_TRUE(VQR9LinkerImpl::IsLoginAccepted(u"Login OK\r\n"));
    EXPECT_TRUE(VQR9LinkerImpl::IsLoginAccepted(u"banner\r\r\nLogin OK\r\r\n"));
    EXPECT_TRUE(VQR9LinkerImpl::IsLoginAccepted(u"Login OK"));
    EXPECT_FALSE(VQR9LinkerImpl::IsLoginAccepted(u"Login Failed\r\nxLogin OK\r\n"));
    EXPECT_FALSE(VQR9LinkerImpl::IsLoginAccepted(u"Login OK!\n"));
    EXPECT_FALSE(VQR9LinkerImpl::IsLoginAccepted(u"login ok\n"));
    EXPECT_FALSE(VQR9LinkerImpl::IsLoginAccepted(u""));
}

TEST(RecorderAnswers, BatteryLevel)
{
    // A blank before the number and a percent sign after it are accepted, as in the 42% case.
    struct Case {
        std::u16string output;
        bool ok;
        int level;
    } cases[] = {
        {u"batterylevel:85\r\n", true, 85},
        {u"batterylevel:85\n", true, 85},
        {u"batterylevel:7\r\r\n", true, 7},
        {u"note\r\nbatterylevel: 42%\r\n", true, 42},
        {u"batterylevel:85", false, 0},        // no line end: incomplete answer
        {u"level:85\r\n", false, 0},
        {u"batterylevel\r\n", false, 0},
        {std::u16string(70, u' ') + u"batterylevel:5\r\n", false, 0},   // beyond the examined text
    };
    for (const auto& c : cases) {
        int level = -1;
        EXPECT_EQ(VQR9LinkerImpl::ParseBatteryLevel(c.output, &level), c.ok) << NET_LOG_PRIVATE::Utf16ToUtf8(c.output);
        if (c.ok) {
            EXPECT_EQ(level, c.level);
        }
    }
}

TEST(RecorderAnswers, IdentityRecord)
{
    // Starts zeroed, so a field whose key is absent reads as empty.
    KLZFY_INFO info{};
    // Only the first colon of a line separates key from value, so unitname:A:B gives A:B.
    VQR9LinkerImpl::ParseIdentity(u"serialno:SN1\r\npoliceno:P 2\nusername:\u5f20\u4e09\r\r\nunitno:\r\nunitname:A:B\r\n",
                                  info);
    EXPECT_EQ(std::u16string(info.serialno), u"SN1");
    EXPECT_EQ(std::u16string(info.policeno), u"P 2");
    EXPECT_EQ(std::u16string(info.username), u"\u5f20\u4e09");
    EXPECT_EQ(std::u16string(info.unitno), u"");
    EXPECT_EQ(std::u16string(info.unitname), u"A:B");

    // A value that holds another key stays in its own field.
    KLZFY_INFO tricky{};
    VQR9LinkerImpl::ParseIdentity(u"policeno:serialno:X\r\nusername:unitno:Y\r\n", tricky);
    EXPECT_EQ(std::u16string(tricky.policeno), u"serialno:X");
    EXPECT_EQ(std::u16string(tricky.username), u"unitno:Y");
    EXPECT_EQ(std::u16string(tricky.serialno), u"");
    EXPECT_EQ(std::u16string(tricky.unitno), u"");

    // Over-long values are cut to 33 units and stay terminated.
    KLZFY_INFO longer{};
    VQR9LinkerImpl::ParseIdentity(u"unitname:" + std::u16string(100, u'n') + u"\r\n", longer);
    EXPECT_EQ(std::u16string(longer.unitname), std::u16string(33, u'n'));
}

TEST(RecorderAnswers, PoliceName)
{
    std::u16string v;
    ASSERT_TRUE(VQR9LinkerImpl::ParsePoliceName(u"serialno:a:b\r\npoliceno:0042\r\n", &v));
    EXPECT_EQ(v, u"0042");
    // No policeno key is needed: the value is what follows the last colon, here z. Text without a
    // colon is refused.
    ASSERT_TRUE(VQR9LinkerImpl::ParsePoliceName(u"x:y:z\r\n", &v));
    EXPECT_EQ(v, u"z");
    EXPECT_FALSE(VQR9LinkerImpl::ParsePoliceName(u"nothing here", &v));
}

TEST(CommandRunner, FailureForms)
{
    // For adb's own commands an error: text is a failure even with status 0. For shell commands it
    // counts only together with a failing status, since a program on the recorder may print the
    // same words.
    struct Case {
        std::vector<std::string> args;
        vqrlinker::AdbResult result;
        bool failed;
        uint32_t code;
    } cases[] = {
        {{"devices"}, FakeAdb::Ok("List of devices attached\n\n"), false, kRunOk},
        {{"-s", "S", "forward", "tcp:1", "tcp:2"}, FakeAdb::Ok("error: cannot bind listener\n", 1), true, kRunAdbFailed},
        {{"-s", "S", "forward", "tcp:1", "tcp:2"}, FakeAdb::Ok("error: device 'S' not found\n", 0), true, kRunAdbFailed},
        {{"-s", "S", "install", "a.apk"}, FakeAdb::Ok("adb: failed to install\n", 1), true, kRunAdbFailed},
        // The recorder's own status and text pass through for shell commands...
        {{"-s", "S", "shell", "ls /x"}, FakeAdb::Ok("ls: /x: No such file or directory\n", 1), false, kRunOk},
        {{"-s", "S", "shell", "getprop x"}, FakeAdb::Ok("error: text from the recorder\n", 0), false, kRunOk},
        // ...but adb's own failure does not.
        {{"-s", "S", "shell", "getprop x"}, FakeAdb::Ok("error: device offline\n", 1), true, kRunAdbFailed},
        {{"shell", "id"}, FakeAdb::Ok("error: no devices/emulators found\n", 1), true, kRunAdbFailed},
        {{"devices"}, FakeAdb::TimedOut(), true, kRunTimedOut},
        {{"devices"}, vqrlinker::AdbResult{}, true, kRunNotStarted},
    };
    for (const auto& c : cases) {
        // Starts from a value no case expects, so a success must write its code too.
        uint32_t code = 12345;
        EXPECT_EQ(CSEXecCmd::RunFailed(c.args, c.result, &code), c.failed) << c.args.back();
        EXPECT_EQ(code, c.code) << c.args.back();
    }
}

TEST(CommandRunner, OutputIsCutAtAZeroByteAndDecoded)
{
    auto adb = std::make_shared<FakeAdb>();
    adb->SetHandler([](const std::vector<std::string>&) {
        // The 12 bytes are three for the Chinese character, three for the blank and ok, the zero,
        // and five after it. The explicit length is what carries the bytes past the zero into the
        // result.
        return FakeAdb::Ok(std::string("\xe4\xb8\xad ok\0hidden", 12));
    });
    CSEXecCmd cmd(adb);
    std::u16string out;
    uint32_t err = 99;
    ASSERT_TRUE(cmd.ExecAdbCommand({"shell", "x"}, &out, &err, true, 3000));
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(out, u"\u4e2d ok");
}
