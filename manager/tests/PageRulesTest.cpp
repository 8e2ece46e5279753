// The pure rules of the device pages, each as a table: serials, adb's progress marks, "du -k"
// replies, package versions, install results, install failure texts and login notices.
#include "CsAppInstallWorkers.h"
#include "CsCommon.h"
#include "CsPageCommon.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// A serial has 1 to 64 characters: letters, digits and "-", ".", "_" or ":", with a letter or
// digit first. The first-character rule refuses "-s", which a command could take for an option,
// and "..", which is a path step.
TEST(PageRules, SerialsThatMayEnterTheProgram)
{
    // The row "SN\n" matters if the check is a regular expression: a plain "$" also matches before
    // a final line break and would let it through.
    struct Case {
        QString serial;
        bool valid;
    } cases[] = {
        {"SN-1", true},
        {"0123456789abcdefXYZ", true},
        {"emulator-5554", true},
        {"192.168.1.7:5555", true},
        {"a_b.c", true},
        {QString(64, 'A'), true},
        {QString(65, 'A'), false},
        {"", false},
        {"SN 1", false},
        {"SN;rm", false},
        {"../x", false},
        {"SN/1", false},
        {"SN$(id)", false},
        {"SN\"", false},
        {QString::fromUtf8("\xe8\xae\xbe\xe5\xa4\x87"), false},
        {"SN\n", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"-s", false},
        {"_x", false},
        {":5555", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidSerial(c.serial), c.valid) << c.serial.toStdString();
}

// A path counts as inside only below the folder, not when it is the folder itself, and "." and
// ".." are resolved first: "/save/VQR/SN/../../x" becomes "/save/x" and is refused.
TEST(PageRules, ExportPathsStayInTheChosenFolder)
{
    struct Case {
        QString path;
        bool inside;
    } cases[] = {
        {"/save/VQR/SN-1/20240101120000", true},
        {"/save/VQR/SN-1", true},
        {"/save/VQR/./SN-1", true},
        {"/save/VQR", false},
        {"/save/VQR/../x", false},
        {"/save/VQR/SN/../../x", false},
        {"/save/VQRother/x", false},
        {"/elsewhere", false},
        {"", false},
    };
    // The folder is given with and without its final slash, and both must agree.
    // "/save/VQRother/x" shows that a bare prefix comparison is not enough: the match has to end
    // at a separator.
    for (const Case& c : cases) {
        EXPECT_EQ(IsInsideFolder(c.path, "/save/VQR/"), c.inside) << c.path.toStdString();
        EXPECT_EQ(IsInsideFolder(c.path, "/save/VQR"), c.inside) << c.path.toStdString();
    }
}

// A chunk gives a signal only when text follows the newest mark. In "x [ 45%] " the mark starts at
// 2, and 2 + 7 = 9 is the whole length, so there is none; one more character, as in "x [ 45%] y",
// gives 45.
TEST(PageRules, ProgressChunks)
{
    struct Case {
        QByteArray chunk;
        bool signal;
        int pos;
        bool mark;
    } cases[] = {
        {"[ 45%] /cache/update.zip", true, 45, true},
        {"[100%] /cache/update.zip", true, 100, true},
        {"[  5%] x", true, 5, true},
        {"[  9%] /c\r[ 10%] /cache/update.zip", true, 10, true},  // only the newest mark counts
        {"[ 45%]", false, -7, true},                              // exactly six bytes: no signal
        {"abcdefg]", true, 0, true},                              // no number: 0
        {"pushing /cache/update.zip", false, -7, false},
        {"", false, -7, false},
        {"x [ 45%] y", true, 45, true},
        {"x [ 45%] ", false, -7, true},  // the mark ends the chunk: p + 7 is its length
        {"[ 4", false, -7, true},
    };
    for (const Case& c : cases) {
        bool mark = false;
        // No percentage is -7, so finding it afterwards proves that the position was left alone.
        // The mark flag is separate: it may be true without a signal, as for "[ 4".
        int pos = -7;
        EXPECT_EQ(ParseProgressChunk(c.chunk, &mark, &pos), c.signal) << c.chunk.toStdString();
        EXPECT_EQ(pos, c.pos) << c.chunk.toStdString();
        EXPECT_EQ(mark, c.mark) << c.chunk.toStdString();
    }
}

// Only the line of the root itself counts. In the reply with 8, 12 and 20 the first two belong to
// subfolders, so the size is 20 and not their sum.
TEST(PageRules, DuReplies)
{
    // The size may stand before or after the path, and the line may end in LF, CR LF or CR CR LF.
    // A size that is no number gives the same result as 0, and 9999999999 needs the 64-bit type.
    const QString root = "/data/revotrace";
    struct Case {
        QString reply;
        DuReplyResult result;
        qint64 size;
    } cases[] = {
        {"52\t/data/revotrace\r\n", DuReplyResult::Size, 52},
        {"52\t/data/revotrace\n", DuReplyResult::Size, 52},                // LF only
        {"52\t/data/revotrace\r\r\n", DuReplyResult::Size, 52},            // CR CR LF
        {"/data/revotrace\t52\r\n", DuReplyResult::Size, 52},              // root first
        {"8\t/data/revotrace/aplog\n12\t/data/revotrace/klog\n20\t/data/revotrace\n", DuReplyResult::Size, 20},
        {"8\t/data/revotrace/aplog\r\n", DuReplyResult::NoSizeLine, -1},   // subfolders only
        {"du: /data/revotrace: No such file or directory\r\n", DuReplyResult::NoSizeLine, -1},
        {"", DuReplyResult::NoSizeLine, -1},
        {"0\t/data/revotrace\n", DuReplyResult::ZeroSize, -1},
        {"abc\t/data/revotrace\n", DuReplyResult::ZeroSize, -1},
        {"9999999999\t/data/revotrace\n", DuReplyResult::Size, 9999999999LL},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the table can show that the size is written only for the result
        // Size.
        qint64 size = -1;
        EXPECT_EQ(ParseDuReply(c.reply, root, &size), c.result) << c.reply.toStdString();
        EXPECT_EQ(size, c.size) << c.reply.toStdString();
    }
}

// The version begins after "_V" and runs through the R or T marker: "XYZ_V1.2.3.R.210101.zip"
// gives "1.2.3.R". If the only marker stands before that start, as in "A.R_V1.zip", the whole file
// name is returned.
TEST(PageRules, PackageVersions)
{
    struct Case {
        QString path;
        QString version;
    } cases[] = {
        {"/fw/XYZ_V1.2.3.R.210101.zip", "1.2.3.R"},
        {"/fw/XYZ_V1.2.3.T.210101.zip", "1.2.3.T"},
        {"/fw/XYZ_V2.0_R_1.zip", "2.0_R"},
        {"/fw/XYZ_V2.0_T_1.zip", "2.0_T"},
        {"/fw/firmware.zip", "firmware.zip"},       // no "_V", no marker
        {"/fw/", "/fw/"},                           // no file name: the path
        {"/fw/A.R_V1.zip", "A.R_V1.zip"},           // marker before the version start
        {"relative_V3.R", "3.R"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractPackageVersion(c.path), c.version) << c.path.toStdString();
}

// Success needs both an exit code of 0 and a line that consists of the word alone. Neither is
// enough by itself: a file name containing the word can appear in the output of a run that ended
// with 0.
TEST(PageRules, InstallResults)
{
    struct Case {
        QByteArray output;
        int exitCode;
        bool ok;
    } cases[] = {
        {"Performing Streamed Install\r\nSuccess\r\n", 0, true},
        {"Success\n", 0, true},
        {"Success", 0, true},
        {"Success\n", 1, false},
        {"Failure [INSTALL_PARSE_FAILED_NOT_APK: not a zip]\n", 1, false},
        {"Performing Success check\n", 0, false},  // the word inside another line
        {"/tmp/Success.apk: 1 file pushed\n", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(InstallSucceeded(c.output, c.exitCode), c.ok) << c.output.toStdString();
}

TEST(PageRules, InstallFailureTexts)
{
    SessionScope scope;
    const QString fallback = GetLanguageText("DEFAULT");
    // With an empty fallback the comparisons below would also pass for a lookup that found
    // nothing.
    ASSERT_FALSE(fallback.isEmpty());
    EXPECT_EQ(CsThreadPoolInstall::GetErrorText(""), fallback);
    EXPECT_EQ(CsThreadPoolInstall::GetErrorText("Failure [INSTALL_PARSE_FAILED_NOT_APK: x]"), fallback);
    // The closing bracket comes first here, so there is no text between a pair, and the fallback
    // must be used.
    EXPECT_EQ(CsThreadPoolInstall::GetErrorText("] before ["), fallback);
    // The text between the brackets serves as the text id; a button's id stands in as one that
    // surely exists.
    EXPECT_EQ(CsThreadPoolInstall::GetErrorText("Failure [Btn_ok]"), GetLanguageText("Btn_ok"));
}

TEST(PageRules, LoginFailureNotices)
{
    // Needed before the table, whose expected texts are looked up while it is being built.
    SessionScope scope;
    // Fills the placeholders one after the other. Leaving out the second value suits texts that
    // name only the serial.
    auto text = [](const char* id, const QString& a, const QString& b = QString()) {
        QString t = GetLanguageText(id).arg(a);
        return b.isEmpty() ? t : t.arg(b);
    };
    // With error 5 a lock of 0 starts a new countdown at 300, while a lock of 290 is already
    // running and is only shown. With error 9 the remaining lock time decides first, then the
    // tries left: 0 and 0 ask for a restart, 2 tries give the ordinary failure text.
    struct Case {
        bool worker;
        int error;
        uint8_t tries;
        int lock;
        int language;
        QString text;
        bool box;
        bool startLock;
    } cases[] = {
        // wrong password: the countdown starts at 300 (or shows what is left)
        {false, 5, 4, 0, 1, text("T_devconnLock", "SN", "300"), true, true},
        {false, 5, 3, 290, 1, text("T_devconnLock", "SN", "290"), true, false},
        {true, 5, 4, 0, 0, text("T_devconnLock", "SN", "300"), false, true},  // Chinese: a tip
        // locked or restart required
        {false, 9, 0, 120, 1, text("T_devconnLock", "SN", "120"), true, false},
        {false, 9, 0, 0, 1, text("T_devloginNeedReboot", "SN"), false, false},
        {true, 9, 0, 0, 1, text("T_devloginNeedReboot", "SN"), false, false},
        {false, 9, 2, 0, 1, text("Msg_loginfeiled", "SN", "2"), false, false},
        // any other failure
        {false, 3, 0, 0, 1, text("Msg_loginfeiled", "SN", "0"), false, false},
        {true, 3, 0, 0, 1, text("T_devloginNeedReboot", "SN"), false, false},
    };
    // Error and worker flag are printed because they help to find the failing row.
    for (const Case& c : cases) {
        const LoginNotice n = BuildLoginNotice(c.worker, "SN", c.error, c.tries, c.lock, c.language);
        EXPECT_EQ(n.strText, c.text) << c.error << " " << c.worker;
        EXPECT_EQ(n.bBox, c.box) << c.error << " " << c.worker;
        EXPECT_EQ(n.bStartLock, c.startLock) << c.error << " " << c.worker;
    }
}

// 100 characters stay on one line. From 101 on the break comes at half the length, rounded down:
// 101 / 2 = 50, so 50 characters stand before it and 51 after.
TEST(PageRules, PathToolTipsBreakLongPathsInTheMiddle)
{
    EXPECT_EQ(PathToolTip(QString(100, 'a')), QString(100, 'a'));
    const QString tip = PathToolTip(QString(50, 'a') + QString(51, 'b'));
    EXPECT_EQ(tip, QString(50, 'a') + "\n" + QString(51, 'b'));
}
