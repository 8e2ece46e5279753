// The device list and the pages without recorders: selection and removal messages, each
// page's reaction to the device list's messages, the login dialog, the batch runner.
#include "CsAppInstall.h"
#include "CsCommon.h"
#include "CsDebug.h"
#include "CsDevInfoMgr.h"
#include "CsDeviceItem.h"
#include "CsDeviceLogin.h"
#include "CsDeviceManager.h"
#include "CsPageCommon.h"
#include "CsTableWidget.h"
#include "CsUpgrade.h"
#include "CsUpgradeProcess.h"
#include "EventManager.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace DevicePagesUnitTest_cpp {
namespace {

using Message = std::tuple<QString, long, int>;

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_grid = new QGridLayout(&m_host);
        m_list = std::make_unique<CsDeviceManager>(m_grid);
        QObject::connect(m_list.get(), &CsDeviceManager::DeviceChangeMgr,
                         [this](QString s, long h, int n) { m_messages.append({s, h, n}); });
    }
    void TearDown() override { m_list.reset(); }
    void Click(CsDeviceItem* item) { QTest::mouseClick(item->ItemButton(), Qt::LeftButton, {}, QPoint(5, 5)); }

    SessionScope m_scope;
    QWidget m_host;
    QGridLayout* m_grid = nullptr;
    std::unique_ptr<CsDeviceManager> m_list;
    QList<Message> m_messages;
};

}  // namespace

TEST_F(DeviceListTest, SelectionSendsOneMessagePerChange)
{
    m_list->AddDevice(1, 37777, "SN-A");
    m_list->AddDevice(2, 37778, "SN-B");
    ASSERT_EQ(m_list->DeviceCount(), 2);
    CsDeviceItem* a = m_list->Item(1);
    CsDeviceItem* b = m_list->Item(2);
    EXPECT_EQ(a->SerialLabel()->text(), QStringLiteral("SN-A"));
    EXPECT_EQ(a->LoginButton()->text(), GetLanguageText("Btn_devlogin"));

    Click(a);
    Click(b);  // selects B, deselects A without a message for A
    Click(b);  // deselects B
    EXPECT_EQ(m_messages, (QList<Message>{{"SN-A", 0, 1}, {"SN-B", 0, 1}, {"SN-B", 0, 4}}));
    EXPECT_FALSE(a->IsChecked());
    EXPECT_FALSE(b->IsChecked());

    // A late selection request for a tile that is gone unchecks the others, says nothing.
    Click(a);
    m_messages.clear();
    m_list->CurrentDevChanged(reinterpret_cast<CsDeviceItem*>(0x1234), true, false);
    EXPECT_FALSE(a->IsChecked());
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(DeviceListTest, RemovalMessagesDuplicatesAndRefusedSerials)
{
    m_list->AddDevice(1, 37777, "SN-A");
    m_list->AddDevice(1, 37777, "SN-A2");  // same id: a second tile
    m_list->AddDevice(3, 37779, "SN-C");
    m_list->AddDevice(4, 37780, "SN;reboot");  // refused where it enters
    m_list->AddDevice(5, 37781, QString(65, 'x'));
    EXPECT_EQ(m_list->DeviceCount(), 3);
    EXPECT_EQ(m_list->ItemBySerial("SN;reboot"), nullptr);

    Click(m_list->Item(3));
    m_messages.clear();
    m_list->DelDevice(1);  // the first tile of id 1 only
    EXPECT_EQ(m_list->DeviceCount(), 2);
    EXPECT_EQ(m_list->Item(1)->GetSerial(), QStringLiteral("SN-A2"));
    m_list->DelDevice(3);  // the selected tile
    m_list->DelDevice(42);  // unknown: nothing
    EXPECT_EQ(m_messages, (QList<Message>{{"SN-A", 0, 0}, {"SN-C", 0, 2}}));
    EXPECT_EQ(m_grid->count(), 1);
}

TEST_F(DeviceListTest, NoSelectionChangeWhileTheLogPageExports)
{
    m_list->AddDevice(1, 37777, "SN-A");
    m_list->AddDevice(2, 37778, "SN-B");
    Click(m_list->Item(1));
    m_messages.clear();
    CsSessionMgr::instance()->SetCurrentPage(3);
    CsSessionMgr::instance()->SetLogExporting(true);
    Click(m_list->Item(2));
    Click(m_list->Item(1));
    EXPECT_TRUE(m_list->Item(1)->IsChecked());
    EXPECT_FALSE(m_list->Item(2)->IsChecked());
    EXPECT_TRUE(m_messages.isEmpty());
    // On another page the same click selects.
    CsSessionMgr::instance()->SetCurrentPage(1);
    Click(m_list->Item(2));
    EXPECT_EQ(m_messages, (QList<Message>{{"SN-B", 0, 1}}));
    CsSessionMgr::instance()->SetLogExporting(false);
}

TEST_F(DeviceListTest, RemovalWhileTheLoginDialogIsOpenClosesIt)
{
    m_list->AddDevice(1, 37777, "SN-A");
    m_list->AddDevice(2, 37778, "SN-B");
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(m_list->LoginDialog()->isVisible());
        EXPECT_EQ(m_list->LoginDialog()->GetDevSerial(), QStringLiteral("SN-A"));
        m_list->DelDevice(2);  // another recorder: the dialog stays
        EXPECT_TRUE(m_list->LoginDialog()->isVisible());
        m_list->DelDevice(1);
    });
    QTest::mouseClick(m_list->Item(1)->LoginButton(), Qt::LeftButton);
    EXPECT_FALSE(m_list->LoginDialog()->isVisible());
    EXPECT_EQ(m_list->DeviceCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_messages, (QList<Message>{{"SN-B", 0, 0}, {"SN-A", 0, 0}}));
}

TEST_F(DeviceListTest, LockCountdownAndBusyLock)
{
    m_list->AddDevice(1, 37777, "SN-A");
    CsDeviceItem* item = m_list->Item(1);
    EXPECT_EQ(item->GetLockSeconds(), 0);
    item->StartLockTimer();
    EXPECT_EQ(item->GetLockSeconds(), 300);
    EXPECT_TRUE(item->LockTimer()->isActive());
    for (int i = 0; i < 10; ++i) item->OnUpdateLockTime();
    item->StartLockTimer();  // a running countdown is not restarted
    EXPECT_EQ(item->GetLockSeconds(), 290);
    {
        std::lock_guard<std::mutex> hold(*item->LockMutex());
        int seen = 0;
        std::thread reader([&] { seen = item->GetLockSeconds(); });
        reader.join();
        EXPECT_EQ(seen, -1);
    }
    for (int i = 0; i < 400; ++i) item->OnUpdateLockTime();
    EXPECT_EQ(item->GetLockSeconds(), 0);
    EXPECT_FALSE(item->LockTimer()->isActive());
}

TEST(LoginDialog, PasswordRulesAndReset)
{
    SessionScope scope;
    CsDeviceLogin dialog;
    int result = -1;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(dialog.UserEdit()->text(), QStringLiteral("admin"));
        EXPECT_TRUE(dialog.UserEdit()->isReadOnly());
        QTest::keyClick(&dialog, Qt::Key_Escape);  // does not close
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);  // empty password
        EXPECT_EQ(dialog.Message(), GetLanguageText("Msg_pwdisempty"));
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClicks(dialog.PasswordEdit(), QString(32, 'p'));
        QTest::keyClick(dialog.PasswordEdit(), Qt::Key_Q);  // the 33rd character
        EXPECT_EQ(dialog.Message(), GetLanguageText("Msg_pwdoutlength"));
        EXPECT_EQ(dialog.GetPassword(), QString(32, 'p'));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    });
    result = dialog.exec();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dialog.GetPassword(), QString(32, 'p'));
    // The next show starts afresh; the close button rejects.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(dialog.GetPassword().isEmpty());
        EXPECT_TRUE(dialog.Message().isEmpty());
        QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), 0);
}

// Each page's reaction to the device list's messages.
TEST(PageSelection, DeviceInformationPageListsLoggedInRecorders)
{
    SessionScope scope;
    CsDevInfoMgr page;
    struct Step {
        Message message;
        QStringList listed;
    } steps[] = {
        {{"SN-A", 0, 1}, {}},              // not logged in: no entry
        {{"SN-A", 11, 1}, {"SN-A"}},
        {{"SN-B", 12, 1}, {"SN-A", "SN-B"}},
        {{"SN-A", 11, 4}, {"SN-A", "SN-B"}},  // deselected: stays
        {{"SN-A", 0, 1}, {"SN-B"}},          // logged out
        {{"SN-B", 0, 2}, {}},                // removed
        {{"SN-C", 13, 1}, {"SN-C"}},
        {{"SN-C", 0, 0}, {}},
    };
    for (const Step& s : steps) {
        page.OnSetSelectDev(std::get<0>(s.message), std::get<1>(s.message), std::get<2>(s.message));
        QStringList combo;
        for (int i = 0; i < page.form().cmbDevSN->count(); ++i) combo << page.form().cmbDevSN->itemText(i);
        EXPECT_EQ(combo, s.listed) << std::get<0>(s.message).toStdString() << std::get<2>(s.message);
        EXPECT_EQ(page.ListedSerials(), s.listed);
    }
    // No recorder: get and set refuse.
    page.OnBtnGroupGetChange(0);
    EXPECT_EQ(page.form().labErrInfo->text(), GetLanguageText("Msg_searchfailednodev"));
    page.OnSetSelectDev("SN-D", 14, 1);
    page.OnBtnGroupSetChange(1);  // empty officer number
    EXPECT_EQ(page.form().labErrInfo->text(), GetLanguageText("Msg_policeSnEmpty"));
    EXPECT_FALSE(page.IsOperating());
}

TEST(PageSelection, UpgradeAndInstallRowsStayAndGoOffline)
{
    SessionScope scope;
    CsUpgrade upgrade;
    CsAppInstall install;
    QList<std::pair<QString, bool>> states;
    QObject::connect(&upgrade, &CsUpgrade::SigDeviceUpgradeState,
                     [&](QString s, bool b) { states.append({s, b}); });
    const QString offline = GetLanguageText("T_devupoffline");
    struct Step {
        Message message;
        int rows;
        QString remarkA;
    } steps[] = {
        {{"SN-A", 0, 1}, 0, ""},
        {{"SN-A", 11, 1}, 1, ""},
        {{"SN-B", 12, 1}, 2, ""},
        {{"SN-A", 11, 4}, 2, ""},
        {{"SN-A", 0, 2}, 2, offline},
        {{"SN-A", 15, 1}, 2, ""},
        {{"SN-A", 0, 0}, 2, offline},
    };
    for (const Step& s : steps) {
        const auto& [serial, handle, status] = s.message;
        upgrade.OnSetSelectDev(serial, handle, status);
        install.OnSetSelectDev(serial, handle, status);
        EXPECT_EQ(upgrade.Devices().size(), s.rows);
        EXPECT_EQ(install.Devices().size(), s.rows);
        if (s.rows > 0) {
            EXPECT_EQ(upgrade.Table()->table()->item(1, 5)->text(), s.remarkA) << serial.toStdString() << status;
            EXPECT_EQ(install.Table()->table()->item(1, 3)->text(), s.remarkA) << serial.toStdString() << status;
            EXPECT_EQ(upgrade.Table()->table()->item(1, 1)->text(), QStringLiteral("SN-A"));
        }
    }
    EXPECT_EQ(upgrade.Devices().value("SN-B").nRow, 2);
    EXPECT_EQ(install.Devices().value("SN-B").nRow, 2);
    EXPECT_EQ(upgrade.Table()->table()->item(2, 3)->text(), QStringLiteral("0%"));
    // New rows and offline reports say "not upgrading".
    EXPECT_EQ(states, (QList<std::pair<QString, bool>>{{"SN-A", false}, {"SN-B", false}, {"SN-A", false},
                                                       {"SN-A", false}}));

    // Checking: the upgrade button needs a package and a checked row.
    EXPECT_FALSE(upgrade.form().btnUpgrade->isEnabled());
    upgrade.Table()->ToggleRow(0);  // check all
    EXPECT_EQ(upgrade.CheckedCount(), 2);
    EXPECT_FALSE(upgrade.form().btnUpgrade->isEnabled());
    upgrade.FileDlgSelect("/fw/XYZ_V1.2.3.R.210101.zip");
    EXPECT_TRUE(upgrade.form().btnUpgrade->isEnabled());
    EXPECT_EQ(upgrade.UpVersion(), QStringLiteral("1.2.3.R"));
    EXPECT_EQ(upgrade.UpgradeTip(), GetLanguageText("T_devupversion") + "1.2.3.R");
    install.Table()->ToggleRow(0);
    EXPECT_EQ(install.CheckedCount(), 2);
    EXPECT_EQ(install.Table()->table()->item(2, 2)->text(), GetLanguageText("T_appwaitinstall"));
    install.Table()->ToggleRow(0);
    EXPECT_EQ(install.CheckedCount(), 0);
    EXPECT_EQ(install.Table()->table()->item(2, 2)->text(), QString());
}

TEST(PageSelection, DebugPageFollowsTheSelection)
{
    SessionScope scope;
    CsDebug page;
    struct Step {
        Message message;
        QString serial;
        long login;
        QString shown;
    } steps[] = {
        {{"SN-A", 11, 1}, "SN-A", 11, "SN-A"},
        {{"SN-A", 11, 4}, "SN-A", 0, "SN-A"},   // deselected: as if logged out
        {{"SN-B", 0, 0}, "SN-A", 0, "SN-A"},    // another recorder's logout: ignored
        {{"SN-B", 12, 1}, "SN-B", 12, "SN-B"},
        {{"SN-B", 0, 2}, "SN-B", 0, "SN-B"},
    };
    for (const Step& s : steps) {
        const auto& [serial, handle, status] = s.message;
        page.OnSetSelectDev(serial, handle, status);
        EXPECT_EQ(page.Serial(), s.serial);
        EXPECT_EQ(page.LoginId(), s.login);
        EXPECT_EQ(page.form().labDevSn->text(), s.shown);
    }
    page.OnBtnDownloadLog();  // not logged in
    EXPECT_FALSE(page.IsExporting());
}

// The runner of adb command lines, driven with small shell scripts.
class RunnerTest : public ::testing::Test {
protected:
    QString Script(const QString& name, const QByteArray& body)
    {
        const QString path = m_dir.path() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // waitMs: how long a command may stay silent; by default a hang guard only.
    QList<int> Run(CsUpgradeProcess& process, const QList<QStringList>& commands, int waitMs = kHangGuardMs)
    {
        QList<int> values;
        QObject::connect(&process, &CsUpgradeProcess::UpdateUpgradePos, [&](int v) { values.append(v); });
        process.Start(m_dir.path(), commands, waitMs);
        process.disconnect();
        return values;
    }
    QTemporaryDir m_dir;
};

TEST_F(RunnerTest, ProgressAndEnds)
{
    CsUpgradeProcess process;
    // The second mark is printed once the first has been read: each comes in a read of its own.
    const QString read45 = m_dir.path() + "/read-45";
    const QString progress = Script("progress.sh", "printf '[ 45%%] /cache/update.zip\\n'\n"
                                                   "while [ ! -e '" + read45.toUtf8() + "' ]; do sleep 0.01; done\n"
                                                   "printf '[100%%] /cache/update.zip\\n'; [ -t 1 ] || exit 3; exit 0\n");
    QObject::connect(&process, &CsUpgradeProcess::UpdateUpgradePos, [&](int v) {
        if (v == 45) QFile(read45).open(QIODevice::WriteOnly);
    });
    EXPECT_EQ(Run(process, {{progress}}), (QList<int>{45, 100, -1}));  // a terminal, progress on it
    EXPECT_TRUE(process.HasProgress());
    const QString fail = Script("fail.sh", "echo 'adb: error: failed to copy'; exit 1\n");
    EXPECT_EQ(Run(process, {{fail}}), (QList<int>{-2}));
    EXPECT_FALSE(process.HasProgress());
    EXPECT_EQ(process.LastErrorText(), QStringLiteral("1 adb: error: failed to copy"));
    // Two lines: the second does not run after the first failed; both must succeed.
    const QString marker = m_dir.path() + "/second-ran";
    const QString second = Script("second.sh", "touch '" + marker.toUtf8() + "'\n");
    EXPECT_EQ(Run(process, {{fail}, {second}}), (QList<int>{-2}));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(Run(process, {{second}, {second}}), (QList<int>{-1}));
    // A program that cannot start still ends the run.
    EXPECT_EQ(Run(process, {{m_dir.path() + "/missing"}}), (QList<int>{-2}));
}

TEST_F(RunnerTest, SilenceStopAndKill)
{
    CsUpgradeProcess idle;
    idle.Kill();  // never started: nothing happens
    idle.Stop();
    CsUpgradeProcess process;
    const QString silent = Script("silent.sh", "sleep 30\n");
    EXPECT_EQ(Run(process, {{silent}}, 200), (QList<int>{-2}));
    // The stop comes once the first command runs (it leaves a mark), not after a guessed time.
    const QString started = m_dir.path() + "/started";
    const QString marking = Script("marking.sh", "touch '" + started.toUtf8() + "'\nsleep 30\n");
    QList<int> values;
    std::thread stopper([&] {
        QElapsedTimer guard;   // a hang guard only
        guard.start();
        while (!QFile::exists(started) && guard.elapsed() < kHangGuardMs) QThread::msleep(1);
        process.Stop();
    });
    values = Run(process, {{marking}, {silent}});
    stopper.join();
    EXPECT_EQ(values, (QList<int>{-2}));
    EXPECT_EQ(process.LastErrorText(), QStringLiteral("stopped"));
}

TEST(InstallTask, StoppedBeforeItStartsStillReportsItsEnd)
{
    SessionScope scope;
    QTemporaryDir dir;
    QFile apk(dir.path() + "/demo.apk");
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    apk.close();
    CsThreadPoolInstall task;
    QList<std::tuple<QString, bool, QString>> ends;
    QObject::connect(&task, &CsThreadPoolInstall::SigInstallFinish,
                     [&](QString s, bool ok, QString e) { ends.append({s, ok, e}); });
    task.SetParam({{"demo.apk", apk.fileName()}}, "SN-A");
    task.Stop();
    task.run();
    EXPECT_EQ(ends, (QList<std::tuple<QString, bool, QString>>{{"SN-A", false, QString()}}));
    EXPECT_TRUE(task.IsFinished());

    // A missing package is skipped: it is not installed and adds no failure text.
    CsThreadPoolInstall missing;
    QObject::connect(&missing, &CsThreadPoolInstall::SigInstallFinish,
                     [&](QString s, bool ok, QString e) { ends.append({s, ok, e}); });
    missing.SetParam({{"gone.apk", dir.path() + "/gone.apk"}}, "SN-B");
    missing.run();
    EXPECT_EQ(ends.last(), std::make_tuple(QString("SN-B"), false, QString()));
}

TEST(PageSelection, DebugResultLineAndDeviceInformationResultsForGoneRecorders)
{
    SessionScope scope;
    CsDebug debug;
    debug.show();
    debug.OnSetSelectDev("SN-A", 11, 1);
    debug.DownLogState(1);
    EXPECT_TRUE(debug.form().labText->isVisible());
    EXPECT_EQ(debug.form().labText->text(), GetLanguageText("T_debuglogFailed"));
    debug.OnSetSelectDev("SN-A", 11, 1);  // the same recorder again: the line stays
    EXPECT_TRUE(debug.form().labText->isVisible());
    CsSessionMgr::instance()->SetLanguage(1);
    debug.SwitchLanguage();
    EXPECT_EQ(debug.form().labText->text(), GetLanguageText("T_debuglogFailed"));
    debug.OnSetSelectDev("SN-B", 12, 1);  // another recorder: hidden
    EXPECT_FALSE(debug.form().labText->isVisible());

    // A device information result for a recorder that left the list meanwhile: idle, silent.
    CsDevInfoMgr info;
    info.OnSetSelectDev("SN-A", 11, 1);
    DevInfoRecord record;
    info.SetPageContent("SN-GONE|0|0|1", reinterpret_cast<intptr_t>(&record));
    info.OnOperatorfinish();
    EXPECT_FALSE(info.IsOperating());
    EXPECT_TRUE(info.form().labErrInfo->text().isEmpty());
    info.SetPageContent("SN-A|0|1|0", 0);
    info.OnOperatorfinish();
    EXPECT_EQ(info.form().labErrInfo->text(), GetLanguageText("Msg_getdevnumerr"));
    info.SetPageContent("SN-A|1|9|1", 0);  // an index outside the table: an empty message
    info.OnOperatorfinish();
    EXPECT_TRUE(info.form().labErrInfo->text().isEmpty());
}

namespace {
// Collects the tips the pages send over the event bus.
struct TipRecorder : EventHandler {
    TipRecorder() { m_strName = QStringLiteral("SHOW_TIP_TEXT"); }
    void HandleEvent(QString strText, qint64) override { tips.append(strText); }
    QStringList tips;
};
}  // namespace

TEST(PageGuards, UpgradeAndInstallRefusals)
{
    SessionScope scope;
    auto recorder = std::make_shared<TipRecorder>();
    EventManager::GetInstance(false)->Register(recorder, 77);
    CsUpgrade upgrade;
    CsAppInstall install;

    upgrade.OnBtnUpgrade();
    EXPECT_EQ(recorder->tips.last(), GetLanguageText("Msg_selectupfile"));
    install.OnBtnAppInstall();
    EXPECT_EQ(recorder->tips.last(), GetLanguageText("T_noapks"));

    // A checked recorder that is not logged in is skipped with its serial in the tip.
    upgrade.OnSetSelectDev("SN-A", 11, 1);
    upgrade.OnSetSelectDev("SN-A", 0, 1);
    upgrade.Table()->ToggleRow(1);
    upgrade.FileDlgSelect("/fw/p.zip");
    upgrade.OnBtnUpgrade();
    EXPECT_EQ(recorder->tips.last(),
              GetLanguageText("T_devupoffline1") + "SN-A" + GetLanguageText("T_devupoffline2"));
    EXPECT_FALSE(upgrade.Devices().value("SN-A").bUpgrading);

    QTemporaryDir dir;
    QFile apk(dir.path() + "/demo.APK");
    ASSERT_TRUE(apk.open(QIODevice::WriteOnly));
    apk.close();
    install.FileDlgSelect(apk.fileName());
    ASSERT_TRUE(WaitFor([&] { return !install.IsFinding(); }));
    EXPECT_EQ(install.AppFiles().value("demo.APK"), apk.fileName());  // any letter case
    install.OnBtnAppInstall();
    EXPECT_EQ(recorder->tips.last(), GetLanguageText("T_InsAppNoDevices"));
    EventManager::GetInstance(false)->Unregister(QStringLiteral("SHOW_TIP_TEXT"), 77);
}

// A text longer than its field's limit is kept whole in the edit and refused with a message
// that names the field and the limit; nothing is sent to the recorder. Typing tells at once
// and the message goes when the text fits again.
TEST(DeviceInformation, TextLongerThanItsLimitIsRefusedNotCut)
{
    SessionScope scope;
    CsDevInfoMgr page;
    page.OnSetSelectDev("SN-L", 21, 1);
    const auto& f = page.form();
    const QString officer44 = QString("A1").repeated(22);
    struct Case {
        int index;            // set button
        QLineEdit* edit;
        QLabel* caption;
        int limit;
    } cases[] = {
        {1, f.edtPoliceSN, f.labPoliceSN, 7},
        {0, f.edtPoliceSN, f.labPoliceSN, 7},
        {2, f.edtDepart, f.labDepartMent, 13},
        {3, f.edtOsd1, f.labOsd1, 30},
        {3, f.edtOsd2, f.labOsd2, 30},
        {0, f.edtOsd2, f.labOsd2, 30},
    };
    for (const Case& c : cases) {
        for (QLineEdit* e : {f.edtPoliceSN, f.edtDepart, f.edtOsd1, f.edtOsd2}) e->setText("P7");
        c.edit->setText(officer44);
        EXPECT_EQ(c.edit->text(), officer44) << "cut to " << c.edit->text().size();
        page.OnBtnGroupSetChange(c.index);
        const QString expected = GetLanguageText("Msg_textTooLong").arg(c.caption->text()).arg(c.limit);
        EXPECT_EQ(f.labErrInfo->text(), expected) << c.index << " " << c.limit;
        EXPECT_TRUE(f.labErrInfo->text().contains(QString::number(c.limit)));
        EXPECT_FALSE(page.IsOperating());
    }
    // A value read from a recorder shows whole, too.
    DevInfoRecord record;
    SetZfyField(record.stZfyInfo.policeno, officer44);
    page.SetPageContent("SN-L|0|0|1", reinterpret_cast<intptr_t>(&record));
    page.OnOperatorfinish();
    EXPECT_EQ(f.edtPoliceSN->text(), officer44.left(33));

    // Typing past the limit tells at once; the message goes when the text fits.
    f.edtPoliceSN->clear();
    f.labErrInfo->clear();
    f.edtPoliceSN->setFocus();
    QTest::keyClicks(f.edtPoliceSN, "ABCDEFGH");
    EXPECT_EQ(f.edtPoliceSN->text(), QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(f.labErrInfo->text(), GetLanguageText("Msg_textTooLong").arg(f.labPoliceSN->text()).arg(7));
    QTest::keyClick(f.edtPoliceSN, Qt::Key_Backspace);
    EXPECT_TRUE(f.labErrInfo->text().isEmpty());
}
}  // namespace DevicePagesUnitTest_cpp
