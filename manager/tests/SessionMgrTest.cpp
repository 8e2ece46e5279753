/*
 * Exercises the session store: the settings it keeps through QSettings, the texts it finds per
 * language, the device sessions it holds by serial, and its checks of save paths. Tests that need
 * the store start with a SessionScope, which drops the singleton, clears the settings and points
 * the data folder at a temporary one. Values the store should find at its start are therefore
 * written before the first session() call. Results are checked twice where it matters: through the
 * getters, and in the raw settings through Store().
 */
#include "CsCommon.h"
#include "CsSessionMgr.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace SessionMgrTest_cpp {
namespace {

// QSettings can be neither copied nor moved; returning the unnamed object builds it directly in
// the caller, so it must not go through a local variable first. The two names have to match the
// ones SessionScope clears, or values would leak from one test into the next.
QSettings Store()
{
    return QSettings(QStringLiteral("VQRManager"), QStringLiteral("VQRManager"));
}

// The ASSERT leaves only this helper, so a calling test runs on after a failed open. The file is
// flushed and closed when f goes out of scope, so a reader afterwards sees all of it.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

}  // namespace

TEST(SessionMgr, FirstStartDefaultsAndFirstSaveWritesAllFourKeys)
{
    SessionScope scope;
    CsSessionMgr* s = scope.session();
    EXPECT_EQ(s->GetLanguage(), 0);
    EXPECT_FALSE(s->GetCovert());
    EXPECT_EQ(s->GetDownThenDel(), -1);
    EXPECT_EQ(s->GetDownloadMode(), 0);
    const QString path = s->GetSavePath();
    EXPECT_TRUE(path.endsWith(QLatin1String("/VQR/"))) << path.toStdString();
    // The getters above must not write anything: the key is still missing until the first setter
    // runs.
    EXPECT_FALSE(Store().contains("Language"));
    s->SetCovert(true);
    // A single setter has to write the untouched settings too, with the defaults read above.
    // QSettings objects on the same store share their data within a process, so no sync is needed
    // here.
    QSettings store(QStringLiteral("VQRManager"), QStringLiteral("VQRManager"));
    EXPECT_EQ(store.value("Language").toString(), QStringLiteral("0"));
    EXPECT_EQ(store.value("SavePath").toString(), path);
    EXPECT_TRUE(store.value("Covert").toBool());
    EXPECT_EQ(store.value("DownThenDel").toInt(), -1);
}

TEST(SessionMgr, StoredValuesAreReadBackAndDownThenDelIsKept)
{
    SessionScope scope;
    {
        QSettings store = Store();
        store.setValue("Language", "1");
        store.setValue("SavePath", "/data/rec");
        store.setValue("Covert", true);
        store.setValue("DownThenDel", 3);
        store.sync();
    }
    CsSessionMgr* s = scope.session();
    EXPECT_EQ(s->GetLanguage(), 1);
    EXPECT_EQ(s->GetSavePath(), QStringLiteral("/data/rec/"));  // slash appended
    EXPECT_EQ(s->GetSavePath(), QStringLiteral("/data/rec/"));  // and only once
    EXPECT_TRUE(s->GetCovert());
    // Saving one setting rewrites the others: DownThenDel must stay 3 instead of falling back to
    // -1, and the path goes back with its slash, "/data/rec" becoming "/data/rec/".
    s->SetLanguage(0);
    EXPECT_EQ(Store().value("DownThenDel").toInt(), 3);
    EXPECT_EQ(Store().value("SavePath").toString(), QStringLiteral("/data/rec/"));
}

TEST(SessionMgr, NonNumericLanguageReadsAsChinese)
{
    SessionScope scope;
    Store().setValue("Language", "english");
    EXPECT_EQ(scope.session()->GetLanguage(), 0);
}

TEST(SessionMgr, LanguageLookupFollowsTheFileStructure)
{
    SessionScope scope;
    // Russian stands first so that the fallback for index 2 can be told from Chinese. The doubled
    // T_notice shows that the first entry wins, and T_attr has no value attribute, which reads as
    // an empty text.
    WriteFile(scope.path() + "/VQRManagerLang.xml",
              "<?xml version=\"1.0\"?><Language>"
              "<Russian><T_notice value=\"ru\"/></Russian>"
              "<Chinese><T_notice value=\"zh\"/><T_notice value=\"zh-second\"/><T_only value=\"only-zh\"/></Chinese>"
              "<English><T_notice value=\"en\"/><T_attr/></English>"
              "</Language>");
    CsSessionMgr* s = scope.session();
    struct Case {
        int language;
        const char* id;
        const char* expected;
    } cases[] = {
        {0, "T_notice", "zh"},       {1, "T_notice", "en"}, {2, "T_notice", "ru"},  // index 2: first element
        {1, "T_only", ""},                                   // only the other language has it
        {1, "T_attr", ""},           {0, "T_missing", ""},
    };
    // The language changes on one live instance, so each lookup has to follow the current index.
    for (const Case& c : cases) {
        s->SetLanguage(c.language);
        EXPECT_EQ(GetLanguageText(c.id), QString::fromUtf8(c.expected)) << c.language << " " << c.id;
    }
}

TEST(SessionMgr, BrokenOrMissingLanguageFileGivesEmptyTexts)
{
    {
        // This scope must end before the next one begins, since both work on the same singleton
        // and its destructor resets the data folder.
        SessionScope scope;
        // The text breaks off inside a tag although the value "x" is already complete; even so,
        // nothing of a broken file may be used.
        WriteFile(scope.path() + "/VQRManagerLang.xml", "<Language><Chinese><T_notice value=\"x\"");
        EXPECT_EQ(GetLanguageText("T_notice"), QString());
    }
    // The shipped file in the program folder is found when the data folder has none.
    SessionScope scope;
    EXPECT_FALSE(GetLanguageText("T_notice").isEmpty());
    scope.session()->SetLanguage(1);
    EXPECT_EQ(GetLanguageText("T_notice"), QStringLiteral("Notice"));
}

TEST(SessionMgr, ShippedLanguageFileHasEveryIdInBothLanguages)
{
    SessionScope scope;
    const char* ids[] = {"Btn_ok", "Btn_cancel", "Msg_AppMore", "T_DevFindErr", "T_exitapp", "T_notice",
                         "T_display", "T_setting", "T_exit", "Msg_outMaxPath", "Msg_ContainInvalidSumbol",
                         "T_year", "T_january", "T_december", "T_sunday", "T_saturday", "T_timesel",
                         "btn_setInfo", "T_selectall"};
    for (int lang : {0, 1}) {
        scope.session()->SetLanguage(lang);
        for (const char* id : ids) EXPECT_FALSE(GetLanguageText(id).isEmpty()) << lang << " " << id;
    }
    scope.session()->SetLanguage(1);
    // The shipped text needs its placeholder, or arg() would have nowhere to put the 200.
    EXPECT_EQ(GetLanguageText("Msg_outMaxPath").arg(200), QStringLiteral("The path may not be longer than 200 characters."));
}

TEST(SessionMgr, DeviceSessionsAreKeyedBySerial)
{
    SessionScope scope;
    CsSessionMgr* s = scope.session();
    // The values are positional: serial, user name, password, login handle, port, device id.
    // Reordering the fields of DeviceSession would shift them. Both handles are 0 on purpose, so
    // that the lookup by handle has two candidates.
    DeviceSession a{"SN-B", "user1", "pw1", 0, 37777, 11};
    DeviceSession b{"SN-A", "user2", "pw2", 0, 37778, 12};
    s->SetDeviceSession(a);
    s->SetDeviceSession(b);
    EXPECT_EQ(s->GetSerialByLoginHandle(0), QStringLiteral("SN-A"));  // first in key order
    a.strPassword = "pw1-new";
    a.lLoginHandle = 99;
    s->SetDeviceSession(a);  // replaces
    EXPECT_EQ(s->GetDevicePassword("SN-B"), QStringLiteral("pw1-new"));
    EXPECT_EQ(s->GetSerialByLoginHandle(99), QStringLiteral("SN-B"));
    // Only the handle changes; the user name and port stored with SN-A are still expected further
    // down.
    s->SetDeviceLoginHandle("SN-A", 5);
    s->SetDeviceLoginHandle("SN-X", 6);  // unknown: nothing
    EXPECT_EQ(s->GetSerialByLoginHandle(5), QStringLiteral("SN-A"));
    EXPECT_EQ(s->GetSerialByLoginHandle(6), QString());
    // An unknown serial leaves the output as it was, so a caller has to initialise it and cannot
    // tell a miss from the call itself.
    DeviceSession out;
    out.strUserName = "untouched";
    s->GetDeviceSession("SN-X", &out);
    EXPECT_EQ(out.strUserName, QStringLiteral("untouched"));
    s->GetDeviceSession("SN-A", &out);
    EXPECT_EQ(out.strUserName, QStringLiteral("user2"));
    EXPECT_EQ(out.usPort, 37778);
    EXPECT_EQ(s->GetDeviceId("SN-A"), 12);
    EXPECT_EQ(s->GetDeviceId("SN-X"), 0);
    EXPECT_EQ(s->GetDevicePassword("SN-X"), QString());
}

TEST(SessionMgr, SessionsAndSavePathAreSafeAcrossThreads)
{
    SessionScope scope;
    CsSessionMgr* s = scope.session();
    std::vector<std::thread> threads;
    // Each thread cycles through ten serials of its own, such as "S2-7" for t = 2 and i = 17, so
    // 40 entries are shared by four writers while the main thread changes the path.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([s, t] {
            for (int i = 0; i < 500; ++i) {
                DeviceSession d;
                d.strSerial = QStringLiteral("S%1-%2").arg(t).arg(i % 10);
                d.lLoginHandle = i;
                s->SetDeviceSession(d);
                // The result is ignored because several threads store the same handle and the
                // answer depends on timing; the call only adds concurrent reads.
                s->GetSerialByLoginHandle(i);
                EXPECT_TRUE(s->GetSavePath().endsWith('/'));
            }
        });
    for (int i = 0; i < 20; ++i) s->SetSavePath(QStringLiteral("/tmp/p%1").arg(i));
    // The threads use s, so they must end before the scope destroys it. Only the main thread sets
    // the path, which makes the last value, p19, certain.
    for (auto& th : threads) th.join();
    EXPECT_EQ(s->GetSavePath(), QStringLiteral("/tmp/p19/"));
}

// The check is static and needs no session. One ellipsis character is accepted, two in a row are
// refused.
TEST(SessionMgr, InvalidPathSymbols)
{
    struct Case {
        QString path;
        bool refused;
    } cases[] = {
        {"/home/user/videos", false},
        {QString::fromUtf8("/home/用户/录像"), false},
        {"/home/o'neil", true},
        {"/tmp/50%", true},
        {"/tmp/a^b", true},
        {QString::fromUtf8("/tmp/a\u2026\u2026b"), true},
        {QString::fromUtf8("/tmp/a\u2026b"), false},
        {QString::fromUtf8("/tmp/\u2018x"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsSessionMgr::HasInvalidPathSymbol(c.path), c.refused) << c.path.toStdString();
}

TEST(SessionMgr, SavePathWriteTest)
{
    SessionScope scope;
    CsSessionMgr* s = scope.session();
    const QString writable = scope.path() + "/save";
    QDir().mkpath(writable);
    s->SetSavePath(writable);
    EXPECT_TRUE(s->CheckSavePathWritable());
    EXPECT_FALSE(QFileInfo::exists(writable + "/CreateFileTest.txt"));
    // Root ignores the permission bits, so a folder with mode 0555 would still be writable and the
    // check would fail for no reason.
    if (::geteuid() != 0) {
        const QString locked = scope.path() + "/locked";
        QDir().mkpath(locked);
        ::chmod(locked.toLocal8Bit().constData(), 0555);
        s->SetSavePath(locked);
        EXPECT_FALSE(s->CheckSavePathWritable());
        ::chmod(locked.toLocal8Bit().constData(), 0755);
    }
    s->SetSavePath(scope.path() + "/does/not/exist");
    EXPECT_FALSE(s->CheckSavePathWritable());
}

TEST(SessionMgr, ToolFolderWriteTestLeavesNothingBehind)
{
    SessionScope scope;
    const QString tools = CsSessionMgr::ProgramFolder() + "/VQR";
    // Remembered before mkpath, because the clean-up deletes recursively and may only remove a
    // folder this test created.
    const bool existed = QFileInfo::exists(tools);
    QDir().mkpath(tools);
    EXPECT_TRUE(scope.session()->CheckToolDirWritable());
    EXPECT_FALSE(QFileInfo::exists(tools + "/CreateFileTest.txt"));
    EXPECT_FALSE(QFileInfo::exists(tools + "/CreateFileTest.bat"));
    if (!existed) QDir(tools).removeRecursively();
}
}  // namespace SessionMgrTest_cpp
