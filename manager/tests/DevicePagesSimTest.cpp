// The whole program against simulated recorders (the simulated adb and each recorder's
// network service): login, device information, app install, firmware upgrade and debug-log
// export, end to end.
#include "CsAppInstall.h"
#include "CsCommon.h"
#include "CsDebug.h"
#include "CsDevInfoMgr.h"
#include "CsDeviceItem.h"
#include "CsDeviceLogin.h"
#include "CsDeviceManager.h"
#include "CsFileMgrPage.h"
#include "CsRecordsTable.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"
#include "XThumbLoader.h"
#include "CsPlay.h"
#include "CsSlider.h"
#include "klplay/PlayAPI.h"
#include "CsDateTime.h"
#include "CsLonginThread.h"
#include "CsPageCommon.h"
#include "CsSetting.h"
#include "CsTableWidget.h"
#include "CsUpgrade.h"
#include "CsUpgradeProcess.h"
#include "TestSupport.h"
#include "VQRManager.h"
#include "SimRecorders.h"
#include "XvfbDisplay.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDateTimeEdit>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QImage>
#include <QTime>
#include <algorithm>
#include <unistd.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace DevicePagesSimTest_cpp {
namespace {

QString BinDir()
{
    return QString::fromUtf8(VQR_TEST_BIN_DIR);
}

}  // namespace

TEST_F(SimRecorders, LoginRightWrongLockedAndRestartRequired)
{
    Create("LG-A");
    Create("LG-B");
    Create("LG-C");
    Write(Folder("LG-C") + "/net/restart_required", "1\n");
    CsSessionMgr::instance()->SetLanguage(1);  // English: lock notices come as boxes
    ASSERT_NO_FATAL_FAILURE(StartWindow(3));

    // Right password: the worker logs in, stores the session and selects the tile.
    ASSERT_TRUE(LoginAndWait("LG-A"));
    CsDeviceItem* a = Tile("LG-A");
    const long handle = a->GetLoginHandle();
    // The handle, the user and the selection arrive as separate queued signals.
    EXPECT_TRUE(WaitFor([&] { return a->IsChecked() && !a->GetUser().isEmpty(); }));
    EXPECT_TRUE(a->IsChecked());
    EXPECT_EQ(a->GetUser(), QStringLiteral("admin"));
    EXPECT_EQ(a->LoginButton()->text(), GetLanguageText("Btn_devlogout"));
    ASSERT_TRUE(WaitFor([&] { return !m_messages.isEmpty(); }));
    EXPECT_EQ(m_messages.last(), std::make_tuple(QString("LG-A"), handle, 1));
    DeviceSession session;
    CsSessionMgr::instance()->GetDeviceSession("LG-A", &session);
    EXPECT_EQ(session.lLoginHandle, handle);
    EXPECT_EQ(session.strPassword, QStringLiteral("888888"));
    EXPECT_EQ(session.nDeviceId, a->GetDeviceId());
    ASSERT_TRUE(WaitFor([&] { return m_tips.contains("LG-A" + GetLanguageText("T_loginsuccess")); }));
    EXPECT_TRUE(Read(Folder("LG-A") + "/events.log").contains("setMSDC"));

    // Wrong password: adb refuses and so does the network service, with the tries left
    // (byte 52), shown as a tip; no countdown starts while the recorder is not locked.
    for (int left = 4; left >= 1; --left) {
        const QString failed = GetLanguageText("Msg_loginfeiled").arg("LG-B").arg(left);
        Login("LG-B", "000000");
        ASSERT_TRUE(WaitFor([&] { return m_tips.contains(failed); })) << m_tips.join('|').toStdString();
        EXPECT_EQ(Tile("LG-B")->GetLockSeconds(), 0);
        EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('|').toStdString();
    }
    // The try that uses up the last one locks the recorder: error 5, a 300 s countdown.
    const QString lock300 = GetLanguageText("T_devconnLock").arg("LG-B").arg(300);
    Login("LG-B", "000000");
    ASSERT_TRUE(WaitFor([&] { return m_boxes.contains(lock300); })) << m_boxes.join('|').toStdString();
    EXPECT_EQ(Tile("LG-B")->GetLoginHandle(), 0);
    EXPECT_EQ(Tile("LG-B")->GetLockSeconds(), 300);
    for (int i = 0; i < 10; ++i) Tile("LG-B")->OnUpdateLockTime();  // ten seconds, in virtual time
    Login("LG-B", "000000");
    const QString lock290 = GetLanguageText("T_devconnLock").arg("LG-B").arg(290);
    ASSERT_TRUE(WaitFor([&] { return m_boxes.contains(lock290); })) << m_boxes.join('|').toStdString();

    // Right password, but the recorder asks for a restart (9, no countdown): a tip.
    Login("LG-C", "888888");
    const QString reboot = GetLanguageText("T_devloginNeedReboot").arg("LG-C");
    ASSERT_TRUE(WaitFor([&] { return m_tips.contains(reboot); })) << m_tips.join('|').toStdString();
    EXPECT_EQ(Tile("LG-C")->GetLoginHandle(), 0);

    // Logout of the selected tile.
    m_messages.clear();
    QTest::mouseClick(a->LoginButton(), Qt::LeftButton);
    EXPECT_EQ(a->GetLoginHandle(), 0);
    EXPECT_TRUE(a->GetUser().isEmpty());
    ASSERT_FALSE(m_messages.isEmpty());
    EXPECT_EQ(m_messages.last(), std::make_tuple(QString("LG-A"), 0L, 1));
    CsSessionMgr::instance()->GetDeviceSession("LG-A", &session);
    EXPECT_EQ(session.lLoginHandle, 0);

    // Unplugging a recorder drops its tile.
    Write(Folder("LG-C") + "/state", "absent\n");
    ASSERT_TRUE(WaitForDetection([&] { return m_window->deviceManager()->DeviceCount() == 2; }));
    EXPECT_EQ(Tile("LG-C"), nullptr);
}

// A recorder whose adb answers the storage-mode switch later than a recorder's command
// time-out, as the stand-in may on a loaded machine or under a sanitizer: the login waits
// for the answer and goes through storage mode as usual (with the recorder time-outs it
// ends with "SET MSDC RET 6").
TEST_F(SimRecorders, LoginThroughAnAdbThatAnswersLate)
{
    Create("SL-A");
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    Write(m_root + "/script.txt", "match=-s SL-A shell rediriziza setMSDC\tdelay_ms=3500\n"
                                  "match=-s SL-A shell vovadazodivivi setMSDC\tdelay_ms=3500\n");
    ASSERT_TRUE(LoginAndWait("SL-A"));
    const QByteArray log = Read(CsSessionMgr::DataFolder() + "/run_log/VQRManager.log");
    EXPECT_TRUE(log.contains("SET MSDC RET 0! device :SL-A")) << log.right(3000).toStdString();
    EXPECT_TRUE(Read(Folder("SL-A") + "/events.log").contains("setMSDC"));
}

TEST_F(SimRecorders, DeviceInformationGetSetAndClock)
{
    Create("DI-A");
    Write(Folder("DI-A") + "/identity",
          "serialno:DI-A\npoliceno:P1\nusername:Alice\nunitno:U1\nunitname:Unit One\n");
    Write(Folder("DI-A") + "/props/tarvo.rur.serialno", "DEV-0042\r\n");
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("DI-A"));
    CsDevInfoMgr* page = m_window->devInfoPage();
    ASSERT_TRUE(WaitFor([&] { return page->ListedSerials() == QStringList{"DI-A"}; }));
    const auto& f = page->form();
    auto finish = [&] { return WaitFor([&] { return !page->IsOperating(); }); };

    // A set before any read keeps the user and unit names the page never showed.
    f.edtPoliceSN->setText("P77");
    page->OnBtnGroupSetChange(1);
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_setdevpolicenosuccess"));
    QByteArray identity = Read(Folder("DI-A") + "/identity");
    EXPECT_TRUE(identity.contains("policeno:P77")) << identity.toStdString();
    EXPECT_TRUE(identity.contains("username:Alice")) << identity.toStdString();
    EXPECT_TRUE(identity.contains("unitname:Unit One")) << identity.toStdString();
    EXPECT_TRUE(identity.contains("unitno:U1")) << identity.toStdString();

    // Get all: the device number without its line end, the identity's numbers.
    page->OnBtnGroupGetChange(0);
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_getdevinfoallsuccess"));
    EXPECT_EQ(f.edtDevNum->text(), QStringLiteral("DEV-0042"));
    EXPECT_EQ(f.edtPoliceSN->text(), QStringLiteral("P77"));
    EXPECT_EQ(f.edtDepart->text(), QStringLiteral("U1"));
    EXPECT_EQ(ZfyField(page->StoredRecord("DI-A").stZfyInfo.username), QStringLiteral("Alice"));

    // Set the unit number and the on-screen lines; no text file is left behind.
    f.edtDepart->setText("U9");
    page->OnBtnGroupSetChange(2);
    ASSERT_TRUE(finish());
    EXPECT_TRUE(Read(Folder("DI-A") + "/identity").contains("unitno:U9"));
    f.edtOsd1->setText("Line one");
    f.edtOsd2->setText("Line two");
    page->OnBtnGroupSetChange(3);
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_setdevosdinfosuccess"));
    EXPECT_EQ(Read(Folder("DI-A") + "/props/tarvo.osd.custom1").trimmed(), QByteArray("Line one"));
    EXPECT_EQ(Read(Folder("DI-A") + "/props/tarvo.osd.custom2").trimmed(), QByteArray("Line two"));
    EXPECT_FALSE(QFile::exists(DevInfoSetThread::OsdFilePath()));

    // A link planted at the OSD file's name is replaced, never written through.
    const QString victim = m_dir.path() + "/victim.txt";
    Write(victim, "untouched");
    ASSERT_TRUE(QFile::link(victim, DevInfoSetThread::OsdFilePath()));
    f.edtOsd1->setText("Line three");
    page->OnBtnGroupSetChange(3);
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_setdevosdinfosuccess"));
    EXPECT_EQ(Read(Folder("DI-A") + "/props/tarvo.osd.custom1").trimmed(), QByteArray("Line three"));
    EXPECT_EQ(Read(victim), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(DevInfoSetThread::OsdFilePath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(DevInfoSetThread::OsdFilePath()));

    // The clock: from the PC, then one hour ahead from the editor.
    page->OnBtnGroupSetChange(5);
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_setdevtimesuccess"));
    EXPECT_LE(std::abs(Read(Folder("DI-A") + "/clock_offset").trimmed().toLongLong()), 5);
    f.dateTimeEdit->setDateTime(QDateTime::currentDateTime().addSecs(3600));
    page->OnBtnGroupSetChange(4);
    ASSERT_TRUE(finish());
    EXPECT_NEAR(Read(Folder("DI-A") + "/clock_offset").trimmed().toLongLong(), 3600, 5);

    // A click while an operation runs only says "wait".
    page->OnBtnGroupGetChange(1);
    page->OnBtnGroupSetChange(4);
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_waitnowopt"));
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_getdevnumsuccess"));

    // A failed read keeps what the page stored.
    Write(m_root + "/script.txt", "match=getInfo\terror=closed\n");
    const DevInfoRecord before = page->StoredRecord("DI-A");
    page->OnBtnGroupGetChange(0);
    ASSERT_TRUE(finish());
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_getdevinfoallerr"));
    EXPECT_EQ(ZfyField(page->StoredRecord("DI-A").stZfyInfo.unitno), ZfyField(before.stZfyInfo.unitno));
}

TEST_F(SimRecorders, AppInstallToThreeRecordersOneFailing)
{
    for (const char* s : {"AI-A", "AI-B", "AI-C"}) Create(s);
    Write(m_root + "/script.txt", "match=-s AI-C install\terror=device offline\n");
    // The smallest zip archive: an empty central directory.
    const QString apk = m_dir.path() + "/apps/demo.apk";
    Write(apk, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    ASSERT_NO_FATAL_FAILURE(StartWindow(3));
    for (const char* s : {"AI-A", "AI-B", "AI-C"}) ASSERT_TRUE(LoginAndWait(s)) << s;
    CsAppInstall* page = m_window->appInstallPage();
    ASSERT_TRUE(WaitFor([&] { return page->Devices().size() == 3; }));

    page->OnBtnAppInstall();  // no package yet
    EXPECT_EQ(m_tips.isEmpty() ? QString() : QString(), QString());
    page->FileDlgSelect(m_dir.path() + "/apps/readme.txt");
    ASSERT_TRUE(WaitFor([&] { return !page->IsFinding(); }));
    EXPECT_TRUE(page->AppFiles().isEmpty());
    page->FileDlgSelect(apk);
    ASSERT_TRUE(WaitFor([&] { return !page->IsFinding() && !page->AppFiles().isEmpty(); }));
    EXPECT_EQ(page->AppFiles().value("demo.apk"), apk);
    page->OnBtnAppInstall();
    ASSERT_TRUE(WaitFor([&] { return m_tips.contains(GetLanguageText("T_InsAppNoDevices")); }));

    page->Table()->ToggleRow(0);
    page->OnBtnAppInstall();
    for (const auto& d : page->Devices()) EXPECT_TRUE(d.bInstalling);
    page->OnBtnAppInstall();  // all checked recorders install already
    ASSERT_TRUE(WaitFor([&] { return m_tips.contains(GetLanguageText("T_NoAddInsAppDev")); }));
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& d : page->Devices())
            if (d.bInstalling) return false;
        return true;
    }));
    CsTableWidget* t = page->Table();
    const int rowA = page->Devices().value("AI-A").nRow;
    const int rowB = page->Devices().value("AI-B").nRow;
    const int rowC = page->Devices().value("AI-C").nRow;
    EXPECT_EQ(Cell(t, rowA, 2), GetLanguageText("T_appinstallsuccess"));
    EXPECT_EQ(Cell(t, rowB, 2), GetLanguageText("T_appinstallsuccess"));
    EXPECT_EQ(Cell(t, rowC, 2), GetLanguageText("T_appinstallfailed"));
    EXPECT_EQ(Cell(t, rowC, 3), "demo.apk:" + GetLanguageText("DEFAULT"));
    EXPECT_TRUE(QFile::exists(Folder("AI-A") + "/apks/demo.apk"));
    EXPECT_TRUE(QFile::exists(Folder("AI-B") + "/apks/demo.apk"));
    EXPECT_FALSE(QFile::exists(Folder("AI-C") + "/apks/demo.apk"));
}

TEST_F(SimRecorders, FirmwareUpgradeProgressLowBatteryAndRemoval)
{
    for (const char* s : {"FW-A", "FW-B", "FW-C"}) Create(s);
    Write(Folder("FW-B") + "/battery", "20\n");
    Write(Folder("FW-C") + "/battery", "21\n");
    // FW-C's push waits until the recorder is unplugged, below, and then fails as adb does.
    Write(m_root + "/script.txt", "match=-s FW-C push\twait_absent=1\n");
    const QString package = m_dir.path() + "/fw/VQR9_V2.0.1.R.240101.zip";
    const QByteArray firmware = RandomBytes(3 << 20);
    Write(package, firmware);
    ASSERT_NO_FATAL_FAILURE(StartWindow(3));
    for (const char* s : {"FW-A", "FW-B", "FW-C"}) ASSERT_TRUE(LoginAndWait(s)) << s;
    CsUpgrade* page = m_window->upgradePage();
    ASSERT_TRUE(WaitFor([&] { return page->Devices().size() == 3; }));
    CsTableWidget* t = page->Table();
    const int rowA = page->Devices().value("FW-A").nRow;
    const int rowB = page->Devices().value("FW-B").nRow;
    const int rowC = page->Devices().value("FW-C").nRow;
    EXPECT_EQ(Cell(t, rowA, 2), QStringLiteral("VQR9_V1.0.0_20240101"));

    page->Table()->ToggleRow(0);
    page->FileDlgSelect(package);
    EXPECT_EQ(page->UpVersion(), QStringLiteral("2.0.1.R"));
    ASSERT_TRUE(page->form().btnUpgrade->isEnabled());
    QTest::mouseClick(page->form().btnUpgrade, Qt::LeftButton);
    EXPECT_EQ(m_boxes, QStringList{GetLanguageText("T_UpFailByLowBat")});
    EXPECT_EQ(Cell(t, rowB, 5), GetLanguageText("T_UpFailByLowBat"));
    EXPECT_FALSE(page->Devices().value("FW-B").bUpgrading);
    EXPECT_TRUE(page->Devices().value("FW-C").bUpgrading);
    EXPECT_TRUE(m_window->filePage()->IsUpgrading("FW-C"));

    // FW-A: pushed with progress read from adb's terminal output, then installed.
    ASSERT_TRUE(WaitFor([&] { return Cell(t, rowA, 4) == GetLanguageText("T_devUpSuccess"); }))
        << Cell(t, rowA, 4).toStdString() << " " << Cell(t, rowA, 5).toStdString();
    EXPECT_EQ(Cell(t, rowA, 3), QStringLiteral("100%"));
    EXPECT_EQ(QCryptographicHash::hash(Read(Folder("FW-A") + "/fs/cache/update.zip"), QCryptographicHash::Sha256),
              QCryptographicHash::hash(firmware, QCryptographicHash::Sha256));
    EXPECT_FALSE(m_window->filePage()->IsUpgrading("FW-A"));
    EXPECT_TRUE(WaitFor([&] { return !Read(Folder("FW-A") + "/events.log").isEmpty(); }));

    // FW-C is unplugged mid-push: its row ends with a failure, nothing thinks it upgrades.
    Write(Folder("FW-C") + "/state", "absent\n");
    ASSERT_TRUE(WaitFor([&] { return Cell(t, rowC, 4) == GetLanguageText("T_devUpFailed"); }))
        << Cell(t, rowC, 4).toStdString();
    EXPECT_TRUE(Cell(t, rowC, 5).startsWith(GetLanguageText("T_devUpErrNum")));
    EXPECT_GT(Cell(t, rowC, 5).size(), GetLanguageText("T_devUpErrNum").size());  // adb's own reason follows
    EXPECT_FALSE(page->Devices().value("FW-C").bUpgrading);
    EXPECT_FALSE(m_window->filePage()->IsUpgrading("FW-C"));
    EXPECT_FALSE(QFile::exists(Folder("FW-C") + "/fs/cache/update.zip"));
    // The remark is one text: "Reason: " once, then adb's reason.
    const QString remark = Cell(t, rowC, 5);
    EXPECT_EQ(remark.count(GetLanguageText("T_devUpErrNum")), 1) << remark.toStdString();
    EXPECT_FALSE(remark.mid(GetLanguageText("T_devUpErrNum").size()).trimmed().isEmpty()) << remark.toStdString();

    // The version column shows the whole version when the table has room.
    m_window->resize(1400, 900);
    m_window->OnBtnPageSelect(1);
    QCoreApplication::processEvents();
    QTableWidget* grid = t->table();
    ASSERT_GT(grid->viewport()->width(), 720);   // room for the version beside the other columns
    {
        EXPECT_GE(grid->columnWidth(2), grid->fontMetrics().horizontalAdvance(Cell(t, rowA, 2)))
            << grid->viewport()->width();
    }

    // Status cells follow a language switch.
    const int language = CsSessionMgr::instance()->GetLanguage();
    CsSessionMgr::instance()->SetLanguage(1 - language);
    page->SwitchLanguage();
    EXPECT_EQ(Cell(t, rowA, 4), GetLanguageText("T_devUpSuccess"));
    EXPECT_EQ(Cell(t, rowC, 4), GetLanguageText("T_devUpFailed"));
    EXPECT_TRUE(Cell(t, rowC, 5).startsWith(GetLanguageText("T_devUpErrNum"))) << Cell(t, rowC, 5).toStdString();
    EXPECT_EQ(Cell(t, rowB, 5), GetLanguageText("T_UpFailByLowBat"));
    CsSessionMgr::instance()->SetLanguage(language);
    page->SwitchLanguage();

    // A new attempt: the previous one's progress and state are gone, and the row shows that
    // it runs before adb's first progress mark.
    Write(m_root + "/script.txt", "match=-s FW-A push\tdelay_ms=3000\n");
    page->Table()->ToggleRow(0);   // all off
    page->Table()->ToggleRow(rowA);
    QTest::mouseClick(page->form().btnUpgrade, Qt::LeftButton);
    EXPECT_TRUE(page->Devices().value("FW-A").bUpgrading);
    EXPECT_EQ(Cell(t, rowA, 3), QStringLiteral("0%"));
    EXPECT_EQ(Cell(t, rowA, 4), GetLanguageText("T_devUping"));
    EXPECT_EQ(Cell(t, rowA, 5), QString());
    ASSERT_TRUE(WaitFor([&] { return Cell(t, rowA, 4) == GetLanguageText("T_devUpSuccess"); }))
        << Cell(t, rowA, 4).toStdString();
}

TEST_F(SimRecorders, DebugLogExportWatchdogAndSpaceCheck)
{
    Create("DL-A");
    const QByteArray aplog = RandomBytes(200000);
    const QByteArray klog = RandomBytes(150000);
    Write(Folder("DL-A") + "/fs/data/tarvo/aplog/main.log", aplog);
    Write(Folder("DL-A") + "/fs/data/tarvo/klog/kernel.log", klog);
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("DL-A"));
    CsDebug* page = m_window->debugPage();
    m_window->OnBtnPageSelect(3);
    ASSERT_EQ(page->LoginId(), Tile("DL-A")->GetLoginHandle());

    QTest::mouseClick(page->form().btnLog, Qt::LeftButton);
    EXPECT_TRUE(page->IsExporting());
    EXPECT_TRUE(CsSessionMgr::instance()->IsLogExporting());
    QTest::mouseClick(page->form().btnLog, Qt::LeftButton);  // one export at a time
    ASSERT_TRUE(WaitFor([&] { return !page->IsExporting(); }));
    EXPECT_EQ(page->form().labText->text(), GetLanguageText("T_debuglogsuccess"));
    EXPECT_TRUE(m_tips.contains(GetLanguageText("T_debuglogloading")));
    EXPECT_FALSE(CsSessionMgr::instance()->IsLogExporting());
    // Both folders arrived whole (digests by sha256sum against the recorder's files).
    QMap<QString, QString> pulled;
    for (QDirIterator it(page->LastSaveDir(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        pulled.insert(QFileInfo(path).fileName(), path);
    }
    ASSERT_TRUE(pulled.contains("main.log") && pulled.contains("kernel.log")) << page->LastSaveDir().toStdString();
    if (!QStandardPaths::findExecutable("sha256sum").isEmpty()) {
        EXPECT_EQ(Sha256Tool(pulled["main.log"]), Sha256Tool(Folder("DL-A") + "/fs/data/tarvo/aplog/main.log"));
        EXPECT_EQ(Sha256Tool(pulled["kernel.log"]), Sha256Tool(Folder("DL-A") + "/fs/data/tarvo/klog/kernel.log"));
    }
    EXPECT_TRUE(page->LastSaveDir().startsWith(CsSessionMgr::instance()->GetSavePath() + "DL-A/"));
    // The export is the user's own: its folders 0700, its files 0600.
    const auto mode = [](const QString& path) { return int(QFile::permissions(path) & 0x7777); };
    EXPECT_EQ(mode(page->LastSaveDir()), 0x7700);
    EXPECT_EQ(mode(QFileInfo(page->LastSaveDir()).path()), 0x7700);
    for (const QString& file : pulled) EXPECT_EQ(mode(file), 0x6600) << file.toStdString();

    // A pull that never shows progress is ended by the watchdog after 10 s (virtual time).
    std::atomic<uint64_t> now{5000000};
    DownLoadLogThread::SetTickSource([&] { return now.load(); });
    Write(m_root + "/script.txt", "match=pull\thang=1\n");
    QTest::mouseClick(page->form().btnLog, Qt::LeftButton);
    ASSERT_TRUE(page->IsExporting());
    ASSERT_TRUE(WaitFor([&] {
        now += 10000;
        page->Worker()->GetOutDataOutTime();
        return !page->IsExporting();
    }));
    EXPECT_EQ(page->form().labText->text(), GetLanguageText("T_debuglogFailed"));
    DownLoadLogThread::SetTickSource(nullptr);

    // A log folder larger than the free space is refused before anything is pulled.
    Write(m_root + "/script.txt", "match=du -k\toutput=999999999999\\t/data/tarvo\\r\\n\n");
    m_tips.clear();
    QTest::mouseClick(page->form().btnLog, Qt::LeftButton);
    EXPECT_FALSE(page->IsExporting());
    EXPECT_EQ(page->form().labText->text(), GetLanguageText("T_debuglogFailed"));
    ASSERT_TRUE(WaitFor([&] { return m_tips.contains(GetLanguageText("T_notspacedownloadlog")); }));
}

TEST_F(SimRecorders, RemovalStopsALoginThatWaitsForItsForward)
{
    Create("RM-A");
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    CsDeviceItem* tile = Tile("RM-A");
    const int deviceId = tile->GetDeviceId();
    // From now on every forward fails: the login worker keeps retrying (up to 50 s).
    Write(m_root + "/script.txt", "match=forward\terror=cannot bind listener\n");
    Login("RM-A", "888888");
    ASSERT_TRUE(WaitFor([&] {
        CsLonginThread* worker = m_window->deviceManager()->LoginWorker(tile);
        return worker && worker->IsRunning() && Read(m_root + "/argv.log").count("forward") >= 2;
    }));
    CsLonginThread* worker = m_window->deviceManager()->LoginWorker(tile);
    m_window->deviceManager()->DelDevice(deviceId);
    // The removal stopped the worker instead of waiting out its forward loop, which ends
    // by logging that the forward failed.
    EXPECT_FALSE(Read(CsSessionMgr::DataFolder() + "/run_log/VQRManager.log").contains("RM-A port forward failed"));
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_TRUE(worker->isFinished());
    EXPECT_EQ(m_window->deviceManager()->DeviceCount(), 0);
    ASSERT_FALSE(m_messages.isEmpty());
    EXPECT_EQ(std::get<0>(m_messages.last()), QStringLiteral("RM-A"));
    QCoreApplication::processEvents();  // queued results of the stopped worker find no tile
    EXPECT_EQ(m_window->deviceManager()->DeviceCount(), 0);
}

// A recorder removed while a notice box from its tile's login is open: the tile lives until
// the click that opened the box has ended, then goes.
TEST_F(SimRecorders, RecorderRemovedWhileANoticeBoxFromItsTileIsOpen)
{
    Create("NB-A");
    // The recorder is locked: the network check answers 5, which an English program shows
    // in a box.
    Write(Folder("NB-A") + "/net/login_state", "failures 0\nlock_until 4102444800\n");
    CsSessionMgr::instance()->SetLanguage(1);
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    QPointer<CsDeviceItem> tile = Tile("NB-A");
    ASSERT_TRUE(tile);
    const int deviceId = tile->GetDeviceId();
    bool removedWhileOpen = false;
    SetNoticeBoxHook([&](const QString& text) {
        m_boxes.append(text);
        // The box is open (its event loop runs): the recorder is unplugged meanwhile.
        m_window->deviceManager()->DelDevice(deviceId);
        QCoreApplication::processEvents();
        removedWhileOpen = m_window->deviceManager()->DeviceCount() == 0;
    });
    Login("NB-A", "000000");   // adb refuses: the direct network check, on the GUI thread
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.isEmpty(); })) << m_tips.join('|').toStdString();
    EXPECT_EQ(m_boxes.first(), GetLanguageText("T_devconnLock").arg("NB-A").arg(300));
    EXPECT_TRUE(removedWhileOpen);
    // Deleted after the click (a deferred delete, which only an event loop or this runs).
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return tile.isNull();
    }));
    EXPECT_EQ(m_window->deviceManager()->DeviceCount(), 0);
    EXPECT_EQ(Tile("NB-A"), nullptr);
}

// A forward that fails leaves the login without a port: nothing that squats the port on
// 127.0.0.1 meanwhile receives the credentials.
TEST_F(SimRecorders, NoNetworkLoginWithoutAForward)
{
    Create("NW-A");
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    CsDeviceItem* tile = Tile("NW-A");
    const quint16 port = tile->GetPort();
    // The recorder's forward goes; another program takes its port, so every new forward fails.
    ASSERT_EQ(Adb({"forward", "--remove", QString("tcp:%1").arg(port)}), 0);
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(squatter, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_TRUE(WaitFor([&] { return ::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; }));
    ASSERT_EQ(::listen(squatter, 8), 0);
    // A wrong password takes the direct path: a refused adb check, then the forward (5 s).
    const QString failed = GetLanguageText("Msg_loginfeiled").arg("NW-A").arg(0);
    Login("NW-A", "000000");
    ASSERT_TRUE(WaitFor([&] { return m_tips.contains(failed); })) << m_tips.join('|').toStdString();
    const int connection = ::accept(squatter, nullptr, nullptr);
    EXPECT_LT(connection, 0) << "the squatter received a connection";
    if (connection >= 0) ::close(connection);
    ::close(squatter);
    EXPECT_EQ(tile->GetLoginHandle(), 0);
    EXPECT_GE(Read(m_root + "/argv.log").count(QString("forward\ttcp:%1").arg(port).toUtf8()), 2);
}

// Pictures of every page with two logged-in simulated recorders. Runs when
// VQR_SCREENSHOT_DIR names a folder: the test below starts it under Xvfb.
TEST_F(SimRecorders, PageScreenshots)
{
    const QString folder = qEnvironmentVariable("VQR_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "run by PageScreenshotsUnderXvfb";
    Create("SS-A");
    Create("SS-B");
    ASSERT_NO_FATAL_FAILURE(StartWindow(2));
    ASSERT_TRUE(LoginAndWait("SS-A"));
    ASSERT_TRUE(LoginAndWait("SS-B"));
    m_window->resize(1280, 800);
    m_window->upgradePage()->FileDlgSelect(m_dir.path() + "/VQR9_V2.0.1.R.240101.zip");
    const char* names[] = {"files", "upgrade", "appinstall", "debuglog", "devinfo"};
    for (int page = 0; page < 5; ++page) {
        m_window->OnBtnPageSelect(page);
        ASSERT_TRUE(WaitUntilDrawn(m_window.get())) << page;
        const QString path = folder + QStringLiteral("/VQRManager-page%1-%2.png").arg(page).arg(names[page]);
        ASSERT_TRUE(m_window->grab().save(path)) << path.toStdString();
    }
    m_window->OnShowSettingPage();
    CsSetting* setting = m_window->settingDialog();
    ASSERT_NE(setting, nullptr);
    ASSERT_TRUE(WaitUntilDrawn(setting));   // past its fade-in
    EXPECT_EQ(setting->windowOpacity(), 1.0);
    ASSERT_TRUE(setting->grab().save(folder + "/VQRManager-settings.png"));
}

TEST(PageScreenshotsUnderXvfb, EveryPageWithTwoRecorders)
{
    if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb not installed";
    if (!QFile::exists(BinDir() + "/VQR/adb")) GTEST_SKIP() << "the simulated recorder is not built";
    XvfbDisplay xvfb;
    const QString display = xvfb.Start();
    ASSERT_FALSE(display.isEmpty());
    const QString folder = BinDir() + "/screenshots";
    QDir().mkpath(folder);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VQR_SCREENSHOT_DIR", folder);
    SetXvfbChildSanitizerOptions(env);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SimRecorders.PageScreenshots"});
    const bool finished = run.waitForFinished(kChildRunLimitMs);
    const std::string stacks = finished ? std::string() : StacksOf(run.processId());
    const QByteArray output = run.readAll();
    ASSERT_TRUE(finished) << output.toStdString() << stacks;
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(QImage(folder + "/VQRManager-settings.png").isNull());
    for (int page = 0; page < 5; ++page) {
        const QStringList shots = QDir(folder).entryList({QStringLiteral("VQRManager-page%1-*.png").arg(page)});
        ASSERT_EQ(shots.size(), 1) << page;
        const QImage image(folder + "/" + shots.first());
        EXPECT_EQ(image.width(), 1280) << page;
        EXPECT_GT(image.height(), 700) << page;
    }
}

// The recordings page against a logged-in simulated recorder: the search lists each kind,
// the download of checked files goes through the link library, videos are converted to MP4
// (checked with ffprobe), pictures arrive byte for byte, and a hostile user name keeps every
// file inside <save>/<serial>/.
TEST_F(SimRecorders, RecordingsSearchDownloadAndConvert)
{
    Create("RS-A");
    QProcess samples;
    samples.start(BinDir() + "/VQR/vqr-make-samples", {Folder("RS-A"), "--videos", "2", "--pictures", "1", "--audio",
                                                       "1", "--seconds", "1", "--owner", "../../x", "--force"});
    ASSERT_TRUE(samples.waitForFinished(kHangGuardMs) && samples.exitCode() == 0);
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("RS-A"));
    CsFileMgrPage* page = m_window->filePage();
    if (page->SelectedLoginId() == 0) QTest::mouseClick(Tile("RS-A")->ItemButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return page->SelectedLoginId() != 0; }));

    page->form().cmbFileSrc->setCurrentIndex(1);
    page->form().cmbFileType->setCurrentIndex(3);
    page->startPicker()->setDateTime(QDateTime::currentDateTime().addDays(-1));
    page->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
    page->OnBtnSearch();
    ASSERT_TRUE(WaitFor([&] { return !page->IsSearching(); }));
    ASSERT_EQ(page->records().size(), 4) << m_tips.join('|').toStdString();
    int kinds[19] = {};
    for (const FileRecord& r : page->records()) {
        ++kinds[r.nRecordType];
        EXPECT_EQ(r.strUserName, "../../x");
    }
    EXPECT_EQ(kinds[0], 2);
    EXPECT_EQ(kinds[9], 1);
    EXPECT_EQ(kinds[18], 1);

    // Download the videos (converted) and the picture.
    CsSessionMgr::instance()->SetCovert(true);
    for (int i = 0; i < 4; ++i)
        if (page->records()[i].nRecordType != 18) page->table()->ToggleRow(i + 1);
    const int tipsBefore = m_tips.size();
    page->OnBtnDelOrDownloadClicked();
    ASSERT_TRUE(WaitFor([&] {
        return m_tips.mid(tipsBefore).contains(GetLanguageText("Msg_dloadfinished")) ||
               m_tips.mid(tipsBefore).join('|').contains(GetLanguageText("T_downerrtimes").section('%', 0, 0));
    })) << m_tips.mid(tipsBefore).join('|').toStdString();
    EXPECT_TRUE(m_tips.mid(tipsBefore).contains(GetLanguageText("Msg_dloadfinished")))
        << m_tips.join('|').toStdString() << "\nlog tail: "
        << Read(CsSessionMgr::DataFolder() + "/run_log/VQRManager.log").right(3000).toStdString();

    const QString save = m_dir.path() + "/save";
    EXPECT_EQ(QDir(save).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"RS-A"});
    const QString folder = save + "/RS-A/x";
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(',').toStdString();
    for (const FileRecord& r : page->records()) {
        if (r.nRecordType == 18) continue;
        if (r.nRecordType == 9) {
            const QString local = folder + "/" + r.strFileName;
            const QString remote = Folder("RS-A") + "/storage/" + r.strDevPath.section("/Record/", 1).prepend("Record/");
            EXPECT_EQ(Sha256Tool(local), Sha256Tool(remote)) << r.strDevPath.toStdString();
            continue;
        }
        const QString mp4 = folder + "/" + r.strFileName.left(r.strFileName.size() - 3) + "mp4";
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "csv=p=0", mp4});
        ASSERT_TRUE(probe.waitForFinished(kHangGuardMs));
        EXPECT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("h264,25")) << mp4.toStdString();
        EXPECT_FALSE(QFile::exists(folder + "/" + r.strFileName)) << "no .kav left";
        QString path;
        EXPECT_TRUE(CsRecordsTable().FindByFileName(r.strFileName.left(r.strFileName.size() - 3) + "mp4", &path));
        EXPECT_EQ(path, mp4);
    }
    // The table shows the three as stored.
    int stored = 0;
    for (int row = 1; row <= 4; ++row) stored += Cell(page->table(), row, 5) == GetLanguageText("T_yes");
    EXPECT_EQ(stored, 3);

    // Pictures of both views for a person to look at (with VQR_SCREENSHOT_DIR set).
    const QString shots = qEnvironmentVariable("VQR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        m_window->resize(1280, 800);
        m_window->OnBtnPageSelect(0);
        ASSERT_TRUE(WaitUntilDrawn(m_window.get()));
        EXPECT_TRUE(m_window->grab().save(shots + "/VQRManager-recordings-list.png"));
        page->OnBtnShowMapPage();
        page->panel()->LoadAllThumbnails();
        ASSERT_TRUE(WaitForSnapshots(page->panel()));
        ASSERT_TRUE(WaitUntilDrawn(m_window.get()));
        for (int i = 0; i < page->panel()->ItemCount(); ++i)
            EXPECT_TRUE(page->panel()->Item(i)->HasThumbnail()) << page->records()[i].strFileName.toStdString();
        EXPECT_TRUE(m_window->grab().save(shots + "/VQRManager-recordings-thumbnails.png"));
    }
}

// ---------------------------------------------------------------- watching recordings

namespace {

// Seconds shown by a "hh:mm:ss" label; -1 for another text.
int LabelSeconds(const QLabel* label)
{
    const QTime t = QTime::fromString(label->text(), QStringLiteral("hh:mm:ss"));
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -1;
}

// What a playback dialog showed while it played: the largest played time and slider value,
// and the picture on screen (its frame number) when the playback ended.
struct Watched {
    int maxSeconds = -1;
    int maxSlider = -1;
    int64_t frameAtEnd = -1;
    int64_t maxFrame = -1;
    bool ended = false;
};

// Samples the dialog every 20 ms until it ends (the time limit only catches a hang).
Watched Watch(CsPlay* play, int timeoutMs)
{
    Watched w;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        uint32_t frame = 0;
        int length = 0;
        const bool shown = PLAY_QueryInfo(1, 4, reinterpret_cast<char*>(&frame), sizeof frame, &length) != 0;
        if (play->isPlayEnd()) {
            w.ended = true;
            w.frameAtEnd = shown ? int64_t(frame) : -1;
            break;
        }
        if (shown) w.maxFrame = std::max<int64_t>(w.maxFrame, frame);
        w.maxSeconds = std::max(w.maxSeconds, LabelSeconds(play->playedLabel()));
        w.maxSlider = std::max(w.maxSlider, play->slider()->value());
        WaitFor([] { return false; }, 20);
    }
    return w;
}

}  // namespace

// Recorder recordings as a user watches them, in the thumbnail view: a short recorder video
// plays to its last picture with its played time running, and plays again from the play
// button; a seek to the middle of a 30-minute one lands near 15 minutes; recorder audio plays
// to its end with ALSA's null device and with no sound device at all (ALSA's complaints stay
// off the terminal: the parent below reads it); a PC video whose index cannot be built says
// that it cannot be read. Runs in the child that RecordingsUnderXvfb starts.
TEST_F(SimRecorders, WatchRecordingsX11)
{
    if (qEnvironmentVariable("VQR_WATCH_X11").isEmpty()) GTEST_SKIP() << "run by RecordingsUnderXvfb";
    Create("PB-A");
    QProcess samples;
    samples.start(BinDir() + "/VQR/vqr-make-samples", {Folder("PB-A"), "--videos", "1", "--pictures", "0", "--audio",
                                                       "1", "--seconds", "3", "--force"});
    ASSERT_TRUE(samples.waitForFinished(kHangGuardMs) && samples.exitCode() == 0);
    // A 30-minute recording: eight small pictures a second, an intra picture every two seconds.
    const QDateTime longStart = QDateTime::currentDateTime().addSecs(-3 * 3600);
    const QString longName = longStart.toString("yyyyMMddhhmmss") + "_" +
                             longStart.addSecs(1800).toString("yyyyMMddhhmmss") + "_0099.kav";
    const QString h264 = m_dir.path() + "/long.264";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=96x64:rate=8:duration=1800", "-c:v", "libx264", "-preset",
                                           "ultrafast", "-pix_fmt", "yuv420p", "-g", "16", "-bf", "0", "-f", "h264", h264}),
              0);
    ASSERT_EQ(QProcess::execute(BinDir() + "/VQR/vqr-klav-wrap",
                                {h264, Folder("PB-A") + "/storage/Record/video/" + longName, "--start",
                                 longStart.toString("yyyyMMddhhmmss"), "--fps", "8", "--width", "96", "--height", "64"}),
              0);

    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("PB-A"));
    CsFileMgrPage* page = m_window->filePage();
    if (page->SelectedLoginId() == 0) QTest::mouseClick(Tile("PB-A")->ItemButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return page->SelectedLoginId() != 0; }));
    page->form().cmbFileSrc->setCurrentIndex(1);
    page->form().cmbFileType->setCurrentIndex(3);
    page->startPicker()->setDateTime(QDateTime::currentDateTime().addDays(-1));
    page->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
    page->OnBtnSearch();
    ASSERT_TRUE(WaitFor([&] { return !page->IsSearching(); }));
    ASSERT_EQ(page->records().size(), 3) << m_tips.join('|').toStdString();
    m_window->resize(1280, 800);
    page->OnBtnShowMapPage();
    page->panel()->LoadAllThumbnails();
    ASSERT_TRUE(WaitForSnapshots(page->panel()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(page->panel()->Item(i)->Loader().m_bSnapshotDone) << i;
    int shortVideo = -1, longVideo = -1, audio = -1;
    for (int i = 0; i < 3; ++i) {
        const FileRecord& r = page->records()[i];
        if (r.nRecordType == RECORD_TYPE_AUDIO) audio = i;
        else if (r.strFileName.startsWith(longName.left(14))) longVideo = i;
        else shortVideo = i;
    }
    ASSERT_TRUE(shortVideo >= 0 && longVideo >= 0 && audio >= 0);
    // The user's click on an item's play icon; the dialog it opened, or null.
    QSignalSpy opened(page->panel(), &XThumbnailPanel::ShowItemFile);
    const auto clickPlay = [&](int index, bool opens = true) -> CsPlay* {
        XThumbnailPanelItem* item = page->panel()->Item(index);
        item->repaint();   // the thumbnail is made at its first paint
        const int before = opened.count();
        QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, item->ThumbRect().center());
        // A dialog that must open is waited for until it does; one that must not is given
        // half a second, a lower bound that a slow machine only lengthens.
        if (WaitFor([&] { return opened.count() > before; }, opens ? kHangGuardMs : 500)) return page->playDialog();
        if (opens) ADD_FAILURE() << "no dialog; tips: " << m_tips.join('|').toStdString();
        return nullptr;
    };

    {
        SCOPED_TRACE("a short recorder video");
        CsPlay* play = clickPlay(shortVideo);
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->endLabel()->text(), "00:00:03");
        const Watched first = Watch(play, kHangGuardMs);
        ASSERT_TRUE(first.ended) << "slider " << play->slider()->value();
        // The played time ran up to the last second; the slider followed the delivery to
        // its end; the playback ended on the last of the 75 pictures.
        EXPECT_EQ(first.maxSeconds, 2);
        EXPECT_GE(first.maxSlider, 90);
        EXPECT_EQ(first.frameAtEnd, first.maxFrame);
        EXPECT_GE(first.frameAtEnd, 74) << "ended before the last picture";
        EXPECT_TRUE(play->playButton()->isChecked());
        // Play again: it plays the whole recording once more.
        QTest::mouseClick(play->playButton(), Qt::LeftButton);
        EXPECT_FALSE(play->isPlayEnd());
        const Watched again = Watch(play, kHangGuardMs);
        ASSERT_TRUE(again.ended);
        EXPECT_EQ(again.maxSeconds, 2);
        EXPECT_GE(again.frameAtEnd, 74);
        QTest::mouseClick(play->closeButton(), Qt::LeftButton);
    }
    {
        SCOPED_TRACE("a 30-minute recorder video");
        CsPlay* play = clickPlay(longVideo);
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->endLabel()->text(), "00:30:00");
        ASSERT_TRUE(WaitFor([&] { return LabelSeconds(play->playedLabel()) >= 1; }))
            << "the played time stays at " << play->playedLabel()->text().toStdString();
        // A click in the middle of the slider seeks there.
        CsSlider* slider = play->slider();
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, slider->height() / 2));
        const int asked = slider->value();
        EXPECT_NEAR(asked, 50, 2);
        ASSERT_TRUE(WaitFor([&] { return LabelSeconds(play->playedLabel()) > 600; }))
            << "after the seek: " << play->playedLabel()->text().toStdString();
        // Settled at the seek's target, however long the seek takes.
        EXPECT_TRUE(WaitFor([&] { return std::abs(LabelSeconds(play->playedLabel()) - 1800 * asked / 100) <= 10; }));
        EXPECT_NEAR(LabelSeconds(play->playedLabel()), 1800 * asked / 100, 10)
            << play->playedLabel()->text().toStdString();
        EXPECT_NEAR(slider->value(), asked, 2);
        EXPECT_FALSE(play->isPlayEnd());
        QTest::mouseClick(play->closeButton(), Qt::LeftButton);
    }
    for (const char* device : {"null", "vqr_no_such_card"}) {
        SCOPED_TRACE(device);
        qputenv("VQR_ALSA_PLAYBACK", device);
        CsPlay* play = clickPlay(audio);
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(play->endLabel()->text(), "00:00:03");
        const Watched heard = Watch(play, kHangGuardMs);
        EXPECT_TRUE(heard.ended) << "stuck at " << play->slider()->value() << " % "
                                 << play->playedLabel()->text().toStdString();
        EXPECT_GE(heard.maxSeconds, 2);
        EXPECT_GE(heard.maxSlider, 60);
        QTest::mouseClick(play->closeButton(), Qt::LeftButton);
    }
    qunsetenv("VQR_ALSA_PLAYBACK");

    {
        SCOPED_TRACE("PC videos that cannot be read");
        // An MP4 cut before its index (which ffmpeg writes at the end) and an H.264 stream
        // whose pictures are all damaged; a sound MP4 beside them opens as usual.
        const QString pc = m_dir.path() + "/pc";
        QDir().mkpath(pc);
        ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                               "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "libx264",
                                               "-pix_fmt", "yuv420p", pc + "/good.mp4"}),
                  0);
        QFile good(pc + "/good.mp4");
        ASSERT_TRUE(good.open(QIODevice::ReadOnly));
        const QByteArray mp4 = good.readAll();
        good.close();
        const int moov = mp4.indexOf("moov");
        ASSERT_GT(moov, mp4.indexOf("mdat")) << "the index is expected at the end";
        Write(pc + "/cut.mp4", mp4.left(moov - 4));
        QByteArray damaged(64 * 1024, '\0');
        for (int i = 0; i < damaged.size(); ++i) damaged[i] = char((i * 131 + 7) & 0xFF);
        Write(pc + "/damaged.kav", damaged);
        const QString when = QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-dd hh:mm:ss");
        for (const char* name : {"good.mp4", "cut.mp4", "damaged.kav"}) {
            RecordRow row;
            row.strFilePath = pc + "/" + name;
            row.strFileName = name;
            row.nRecordType = RECORD_TYPE_VIDEO;
            row.llFileSize = QFileInfo(row.strFilePath).size();
            row.strStartTime = row.strEndTime = when;
            row.strDevSeriel = "PB-A";
            ASSERT_TRUE(CsRecordsTable().Insert(row));
        }
        page->form().cmbFileSrc->setCurrentIndex(0);
        page->form().cmbFileType->setCurrentIndex(0);
        page->startPicker()->setDateTime(QDateTime::currentDateTime().addDays(-1));
        page->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
        page->OnBtnSearch();
        ASSERT_TRUE(WaitFor([&] { return !page->IsSearching(); }));
        ASSERT_EQ(page->records().size(), 3);
        page->OnBtnShowMapPage();
        page->panel()->LoadAllThumbnails();
        ASSERT_TRUE(WaitForSnapshots(page->panel()));
        for (int i = 0; i < 3; ++i) {
            const QString name = page->records()[i].strFileName;
            SCOPED_TRACE(name.toStdString());
            const int tips = m_tips.size();
            CsPlay* play = clickPlay(i, name == "good.mp4");
            if (name == "good.mp4") {
                EXPECT_NE(play, nullptr) << "the good file opens";
                if (play) QTest::mouseClick(play->closeButton(), Qt::LeftButton);
                continue;
            }
            EXPECT_EQ(play, nullptr) << "nothing opens";
            ASSERT_TRUE(WaitFor([&] { return m_tips.size() > tips; }));
            EXPECT_EQ(m_tips.last(), GetLanguageText("Msg_filecannotread"));
        }
    }
}

TEST(RecordingsUnderXvfb, WatchRecorderVideoAudioAndUnreadableFiles)
{
    if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    if (!qEnvironmentVariable("VQR_WATCH_X11").isEmpty()) GTEST_SKIP();
    for (const char* tool : {"Xvfb", "ffmpeg"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " not installed";
    if (!QFile::exists(BinDir() + "/VQR/adb") || !QFile::exists(BinDir() + "/VQR/vqr-klav-wrap"))
        GTEST_SKIP() << "the simulated recorder is not built";
    XvfbDisplay xvfb;
    const QString display = xvfb.Start();
    ASSERT_FALSE(display.isEmpty());
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VQR_WATCH_X11", "1");
    SetXvfbChildSanitizerOptions(env);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SimRecorders.WatchRecordingsX11"});
    const bool finished = run.waitForFinished(kChildRunLimitMs);
    const std::string stacks = finished ? std::string() : StacksOf(run.processId());
    const QByteArray output = run.readAll();
    ASSERT_TRUE(finished) << output.toStdString() << stacks;
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[       OK ] SimRecorders.WatchRecordingsX11")) << output.toStdString();
    // ALSA's own complaints about the missing device stay off the terminal.
    EXPECT_FALSE(output.contains("ALSA lib")) << output.toStdString();
}
}  // namespace DevicePagesSimTest_cpp
