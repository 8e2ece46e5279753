/*
 * Drives a real main window through its buttons, its tray, its static device callback and its tip
 * messages, and checks what the user would then see. The fixture puts a settable counter in place
 * of the clock, then creates and shows the window; teardown destroys the window before it clears
 * the static hooks. Device reports and tips may be sent from other threads and reach the widgets
 * later, so tests wait with WaitFor or run pending events before they look. Checks that depend on
 * time move the counter and call the timer slot themselves.
 */
#include "CsAppInstall.h"
#include "CsCommon.h"
#include "CsDebug.h"
#include "CsDevInfoMgr.h"
#include "CsDeviceItem.h"
#include "CsDeviceManager.h"
#include "CsFileMgrPage.h"
#include "CsSetting.h"
#include "CsUpgrade.h"
#include "EventManager.h"
#include "TestSupport.h"
#include "VQRManager.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

// This file's own names, apart from the other test sources built with it.
namespace MainWindowTest_cpp {
namespace {

// The tick count that the window reads, in milliseconds: 10000 of them make the ten seconds of the
// find-error tip. It starts above 0 because a FindErrTick of 0 means that no error tip is running.
// Tests move it on and nothing sets it back, so compare with its current value, not with 1000000.
std::atomic<uint64_t> g_now{1000000};

// Gives each test its own shown window. The showing matters: Qt's isVisible() is false for a child
// of a hidden window, so without it the visibility checks would fail whatever the pages do.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The source goes in before the window is built, so that a tick read during construction
        // or the first show already comes from the counter.
        VQRManager::SetTickSource([] { return g_now.load(); });
        m_window = std::make_unique<VQRManager>();
        m_window->show();
    }
    void TearDown() override
    {
        // The window goes first, while its tick source is still the counter. Both hooks are static
        // and outlive it, so they are cleared here, or an exit answer set by one test would reach
        // the next.
        m_window.reset();
        VQRManager::SetTickSource(nullptr);
        VQRManager::SetExitConfirm(nullptr);
    }
    const VQRManager::Form& f() { return m_window->form(); }
    // Calls the static entry on the calling thread, as a detector would. Status 0 with a port
    // reports a device, status 0 with port 0 removes it, and status 3 is a find error. The default
    // user value is nonzero because a report with 0 is dropped.
    int Offer(int id, unsigned short port, const char16_t* serial, int status, unsigned user = 1)
    {
        return VQRManager::OnDeviceStatus(id, port, serial, status, user);
    }
    // As a member it exists before SetUp and lasts until after TearDown, so the window is built
    // and destroyed within the session.
    SessionScope m_scope;
    std::unique_ptr<VQRManager> m_window;
};

}  // namespace

// The state before any click: the recordings page is open with its marker, Chinese is checked, and
// the debug button is hidden together with its marker, line3.
TEST_F(MainWindowTest, FirstShowState)
{
    EXPECT_TRUE(f().btnFile->isChecked());
    EXPECT_TRUE(f().line0->isVisible());
    EXPECT_FALSE(f().line1->isVisible());
    EXPECT_TRUE(m_window->filePage()->isVisible());
    EXPECT_FALSE(m_window->upgradePage()->isVisible());
    EXPECT_FALSE(f().btnDebug->isVisible());
    EXPECT_FALSE(f().line3->isVisible());
    EXPECT_TRUE(f().btnLanChn->isChecked());
    EXPECT_EQ(f().btnFile->text(), GetLanguageText("Btn_filemgr"));
    EXPECT_TRUE(f().labVer->text().endsWith(QLatin1String(" 20201231")));
    EXPECT_EQ(m_window->filePage()->parentWidget(), f().wigRight);
    // The page sits in the right-hand container and fills it completely.
    EXPECT_EQ(m_window->filePage()->size(), f().wigRight->size());
    EXPECT_EQ(m_window->filePage()->SkinPath(), CsSessionMgr::ProgramFolder() + "/Skin/");
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("VQRManager"));
}

TEST_F(MainWindowTest, PageButtonsSwitchPagesAndMarkers)
{
    // The click runs through the button's own signal, so the wiring is tested along with the
    // switch. The page numbers stored in the session match the marker lines: 1 is the upgrade
    // page, 4 the device information page.
    QTest::mouseClick(f().btnUpgrade, Qt::LeftButton);
    EXPECT_FALSE(m_window->filePage()->isVisible());
    EXPECT_TRUE(m_window->upgradePage()->isVisible());
    EXPECT_TRUE(f().line1->isVisible());
    EXPECT_FALSE(f().line0->isVisible());
    EXPECT_EQ(CsSessionMgr::instance()->GetCurrentPage(), 1);

    QTest::mouseClick(f().btnDevMgr, Qt::LeftButton);
    EXPECT_TRUE(m_window->devInfoPage()->isVisible());
    EXPECT_FALSE(m_window->upgradePage()->isVisible());
    EXPECT_TRUE(f().line4->isVisible());
    EXPECT_TRUE(f().btnUpgrade->isChecked());  // the not-checkable button leaves it checked
    EXPECT_EQ(CsSessionMgr::instance()->GetCurrentPage(), 4);

    // The last page's tip does not stay on the next page.
    ShowTipText(GetLanguageText("T_noapks"));
    // The tip has to be in the label before the next click. Otherwise the label would be empty
    // anyway and the clearing below would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return !f().label->text().isEmpty(); }));
    QTest::mouseClick(f().btnUpgrade, Qt::LeftButton);
    EXPECT_EQ(f().label->text(), QString());
    EXPECT_EQ(f().label->toolTip(), QString());

    // Pages run from 0 to 4. A number outside them, here 7, is accepted and leaves every page and
    // every marker hidden.
    m_window->OnBtnPageSelect(7);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(m_window->Page(i)->isVisible()) << i;
    for (QFrame* line : {f().line0, f().line1, f().line2, f().line3, f().line4}) EXPECT_FALSE(line->isVisible());

    // Minimise and restore: the recordings page comes back only when its button is checked.
    m_window->showMinimized();
    m_window->OnShowNormal();
    EXPECT_FALSE(m_window->filePage()->isVisible());
}

TEST_F(MainWindowTest, LanguageSwitchRenamesEverythingAndClearsTheTip)
{
    // Written straight into the label, so no queued message is involved and the clearing can be
    // checked right after the click.
    f().label->setText("old tip");
    QSignalSpy changed(m_window.get(), &VQRManager::LanguageChange);
    // One click has to emit the signal once, set the session to 1, store "1" in the settings and
    // rename the window, the upgrade page and the tray menu.
    QTest::mouseClick(f().btnLanEn, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(CsSessionMgr::instance()->GetLanguage(), 1);
    EXPECT_EQ(QSettings("VQRManager", "VQRManager").value("Language").toString(), QStringLiteral("1"));
    EXPECT_EQ(f().btnFile->text(), QStringLiteral("Files"));
    EXPECT_EQ(f().btnDevMgr->text(), QStringLiteral("Device info"));
    EXPECT_EQ(f().label->text(), QString());
    EXPECT_EQ(m_window->upgradePage()->form().btnUpgrade->text(), QStringLiteral("Upgrade"));
    QStringList entries;
    // A separator is entered as "-", so the comparison also fixes its place, between Settings and
    // Exit.
    for (QAction* a : m_window->tray()->menu()->actions()) entries << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(entries, QStringList({"Show window", "Settings", "-", "Exit"}));
    // The same language again repeats the whole switch.
    f().label->setText("again");
    QTest::mouseClick(f().btnLanEn, Qt::LeftButton);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(f().label->text(), QString());
    // The Chinese button is checked while the window is hidden and the session says 1. Showing the
    // window has to take the choice from the session again, which brings the check back to the
    // English button.
    m_window->hide();
    CsSessionMgr::instance()->SetLanguage(1);
    f().btnLanChn->setChecked(true);
    m_window->show();
    EXPECT_TRUE(f().btnLanEn->isChecked());
}

TEST_F(MainWindowTest, DeviceReportsReachTheDeviceListInOrder)
{
    CsDeviceManager* devices = m_window->deviceManager();
    // The return value is 0 for a report that was taken and also for one that is dropped for its
    // missing user value, so only the device list tells them apart.
    EXPECT_EQ(Offer(7, 37777, u"SN-7", 0), 0);
    EXPECT_EQ(Offer(8, 37778, u"SN-8", 0, 0), 0);  // no user value: dropped
    ASSERT_TRUE(WaitFor([&] { return devices->DeviceCount() == 1; }));
    EXPECT_EQ(devices->Item(7)->GetSerial(), QStringLiteral("SN-7"));
    EXPECT_EQ(devices->Item(7)->GetPort(), 37777);

    // Status 1 and -1 both return 3 and must leave no item behind.
    EXPECT_EQ(Offer(9, 37779, u"SN-9", 1), 3);   // not yet booted
    EXPECT_EQ(Offer(9, 37779, u"SN-9", -1), 3);  // query failed
    // Runs what is still queued, so a count of 1 shows that neither device 8 nor device 9 made it
    // into the list.
    QCoreApplication::processEvents();
    EXPECT_EQ(devices->DeviceCount(), 1);

    // Selecting a device tells every page.
    QTest::mouseClick(devices->Item(7)->ItemButton(), Qt::LeftButton);
    // The file page stands for the others here. Its status is 1 while the selected device is
    // present and becomes 2 once that device is removed.
    EXPECT_EQ(m_window->filePage()->SelectedSerial(), QStringLiteral("SN-7"));
    EXPECT_EQ(m_window->filePage()->SelectedStatus(), 1);

    EXPECT_EQ(Offer(7, 0, u"SN-7", 0), 0);  // removal
    ASSERT_TRUE(WaitFor([&] { return devices->DeviceCount() == 0; }));
    EXPECT_EQ(m_window->filePage()->SelectedStatus(), 2);  // the selected device went

    // Both reports are sent before any event runs. Handled in order they leave nothing; the other
    // way round the removal would find no item and the device would stay.
    Offer(10, 37780, u"SN-10", 0);
    Offer(10, 0, u"SN-10", 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(devices->DeviceCount(), 0);
}

TEST_F(MainWindowTest, DeviceReportsFromAnotherThread)
{
    // Twenty devices are added and the ten odd ids removed again, so 2, 4 up to 20 remain. All
    // share one serial, so the items are told apart by id. Device 2 has port 37776 + 2 = 37778.
    std::thread detector([this] {
        for (int i = 1; i <= 20; ++i) Offer(i, static_cast<unsigned short>(37776 + i), u"SN", 0);
        for (int i = 1; i <= 20; i += 2) Offer(i, 0, u"SN", 0);
    });
    // After the join all thirty reports have been made, and the waiting below runs the events of
    // this thread.
    detector.join();
    ASSERT_TRUE(WaitFor([&] { return m_window->deviceManager()->DeviceCount() == 10; }));
    EXPECT_EQ(m_window->deviceManager()->Item(2)->GetPort(), 37778);
    EXPECT_EQ(m_window->deviceManager()->Item(1), nullptr);
}

TEST_F(MainWindowTest, FindErrorTipStaysTenSecondsAndNeverClearsANewerTip)
{
    const QString err = GetLanguageText("T_DevFindErr");
    EXPECT_EQ(Offer(0, 0, u"", 3), 0);
    // The tool tip is compared because it holds the whole text, while the label itself may show it
    // shortened.
    ASSERT_TRUE(WaitFor([&] { return f().label->toolTip() == err; }));
    EXPECT_EQ(m_window->FindErrTick(), g_now.load());
    // After 9999 ms the tip must still stand; one more makes 10000, and the next timer tick clears
    // the label and sets the stored tick to 0.
    g_now += 9999;
    m_window->OnTimerTick();
    EXPECT_EQ(f().label->toolTip(), err);
    g_now += 1;
    m_window->OnTimerTick();
    EXPECT_EQ(f().label->text(), QString());
    EXPECT_EQ(m_window->FindErrTick(), 0u);

    // The newer tip replaces the error tip before its time is up. The tick 20000 ms later must end
    // the countdown, so FindErrTick is 0, but leave the text alone because it is no longer the
    // error.
    Offer(0, 0, u"", 3);
    ShowTipText("a newer tip");
    ASSERT_TRUE(WaitFor([&] { return f().label->toolTip() == QStringLiteral("a newer tip"); }));
    g_now += 20000;
    m_window->OnTimerTick();
    EXPECT_EQ(f().label->toolTip(), QStringLiteral("a newer tip"));
    EXPECT_EQ(m_window->FindErrTick(), 0u);
}

TEST_F(MainWindowTest, LongTipIsElidedInTheMiddleWithTheWholeTextAsToolTip)
{
    // 300 characters with different ends: a text that still starts with 'a' and ends with 'z'
    // around the ellipsis U+2026 can only have been cut in the middle.
    const QString tip = QString(150, 'a') + QString(150, 'z');
    ShowTipText(tip);
    ASSERT_TRUE(WaitFor([&] { return f().label->toolTip() == tip; }));
    const QString shown = f().label->text();
    EXPECT_LT(shown.size(), tip.size());
    EXPECT_TRUE(shown.startsWith('a'));
    EXPECT_TRUE(shown.endsWith('z'));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // An empty tip is a valid message and clears the label.
    ShowTipText(QString());
    ASSERT_TRUE(WaitFor([&] { return f().label->text().isEmpty(); }));
}

TEST_F(MainWindowTest, TipsFromWorkersArriveInTheirOrder)
{
    QStringList seen;
    // With the window as context object the lambda runs in the window's thread, so the list needs
    // no lock although two workers send.
    QObject::connect(m_window.get(), &VQRManager::SigSetTipText, m_window.get(),
                     [&seen](QString t) { seen.append(t); });
    std::thread a([] { for (int i = 0; i < 50; ++i) ShowTipText(QStringLiteral("a%1").arg(i)); });
    std::thread b([] { for (int i = 0; i < 50; ++i) ShowTipText(QStringLiteral("b%1").arg(i)); });
    a.join();
    b.join();
    ASSERT_TRUE(WaitFor([&] { return seen.size() == 100; }));
    int nextA = 0, nextB = 0;
    // The two senders may mix freely, but each one's numbers have to arrive as 0, 1, 2 and so on
    // without a gap. A single counter would wrongly demand an order between the threads.
    for (const QString& t : seen) {
        if (t.startsWith('a')) EXPECT_EQ(t.mid(1).toInt(), nextA++);
        else EXPECT_EQ(t.mid(1).toInt(), nextB++);
    }
}

TEST_F(MainWindowTest, SettingsOpenFreshEachTime)
{
    m_window->OnShowSettingPage();
    CsSetting* first = m_window->settingDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isModal());
    // Opening again while the first dialog is still open must not pile up dialogs: one CsSetting
    // child may be left at once, with no event loop run in between.
    m_window->OnShowSettingPage();
    EXPECT_NE(m_window->settingDialog(), nullptr);
    EXPECT_EQ(m_window->findChildren<CsSetting*>().size(), 1);
    m_window->settingDialog()->close();
}

namespace {

// The colour of a button's left edge, halfway down, on its window's picture.
QColor EdgeColour(const QImage& shot, QWidget* window, QWidget* button)
{
    // mapTo needs the window to be an ancestor of the button. Column 0 at half height meets the
    // frame or face and stays clear of the text and of rounded corners.
    const QPoint p = button->mapTo(window, QPoint(0, button->height() / 2));
    return shot.pixelColor(p);
}

}  // namespace

// The buttons of the settings dialog and of the install and device-information pages are
// drawn as buttons (a coloured frame or face on the white page, not bare text), their texts
// keep off their edges, and the settings dialog names its one page once and has no large
// empty part.
TEST_F(MainWindowTest, DialogAndPageButtonsAreDrawnAsButtons)
{
    m_window->resize(1280, 800);
    m_window->OnShowSettingPage();
    CsSetting* setting = m_window->settingDialog();
    ASSERT_NE(setting, nullptr);
    QCoreApplication::processEvents();
    // Takes one picture per call, so the page must be shown and laid out beforehand; hence the
    // processEvents before each use. A failed ASSERT leaves only this lambda, and the test goes on
    // with the next window.
    const auto check = [](QWidget* window, std::initializer_list<std::pair<const char*, QPushButton*>> buttons) {
        const QImage shot = window->grab().toImage();
        for (const auto& [name, button] : buttons) {
            ASSERT_TRUE(button->isVisible()) << name;
            EXPECT_NE(EdgeColour(shot, window, button), QColor(Qt::white)) << name;
            // At least 8 pixels between the text and either edge.
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 16)
                << name << ": " << button->text().toStdString();
        }
    };
    const auto& s = setting->form();
    check(setting, {{"settings OK", s.btnOk}, {"settings Cancel", s.btnCancel}, {"settings Browse", s.btnSelect}});
    QTest::mouseClick(f().btnAppInstall, Qt::LeftButton);
    QCoreApplication::processEvents();
    const auto& a = m_window->appInstallPage()->form();
    check(m_window.get(), {{"install Browse", a.btnSelect}, {"install Install", a.btnAppInstall}});
    QTest::mouseClick(f().btnDevMgr, Qt::LeftButton);
    QCoreApplication::processEvents();
    const auto& d = m_window->devInfoPage()->form();
    check(m_window.get(), {{"device info Use PC time", d.btnSyncPCTime}, {"device info Set all", d.btnSetAll}});

    // Counts the visible labels and buttons that carry the page's name. Hidden widgets are skipped
    // because the user cannot see a second name there.
    int storage = 0;
    for (QWidget* w : setting->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const QString text = label ? label->text() : button ? button->text() : QString();
        if (text == GetLanguageText("Btn_storagemgr")) ++storage;
    }
    EXPECT_EQ(storage, 1);
    // From the last row of the page to the button row: a gap, not most of the dialog.
    const int contentEnd = s.chbCovert->mapTo(setting, QPoint(0, s.chbCovert->height())).y();
    // Both positions are mapped into the dialog's own coordinates, as the two widgets may have
    // different parents and their own y values could not be subtracted.
    const int buttonsStart = s.wigBottom->mapTo(setting, QPoint(0, 0)).y();
    EXPECT_LT(buttonsStart - contentEnd, 80) << setting->height();
    setting->close();
}

// The install page's warning speaks of the installation.
TEST_F(MainWindowTest, InstallPageWarnsOfTheInstallation)
{
    // English is chosen first because the words looked for below are English.
    QTest::mouseClick(f().btnLanEn, Qt::LeftButton);
    const QString tip = m_window->appInstallPage()->form().labelInstallTips->text();
    EXPECT_EQ(tip, GetLanguageText("Msg_installTips"));
    EXPECT_TRUE(tip.contains("install")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("upgrade")) << tip.toStdString();
}

TEST_F(MainWindowTest, ExitNeedsConfirmationAndEscapeDoesNotClose)
{
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_TRUE(m_window->isVisible());
    // The hook gives the answer in place of the user: 0 keeps the window, 1 lets it go. The close
    // button and the tray's Quit both have to ask.
    VQRManager::SetExitConfirm([] { return 0; });
    QTest::mouseClick(f().btnClose, Qt::LeftButton);
    EXPECT_TRUE(m_window->isVisible());
    Q_EMIT m_window->tray()->Quit();
    EXPECT_TRUE(m_window->isVisible());
    VQRManager::SetExitConfirm([] { return 1; });
    Q_EMIT m_window->tray()->Quit();
    EXPECT_FALSE(m_window->isVisible());
}

TEST_F(MainWindowTest, NoTipReachesTheWindowAfterItIsGone)
{
    // Taken while the window is alive, so its handlers are included and the count must fall by two
    // afterwards.
    const int before = EventManager::GetInstance(false)->HandlerCount();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread tips([&] {
        while (!stop) {
            ShowTipText("late");
            ++sent;
        }
    });
    // The window goes while tips are being sent: once some have gone out.
    while (sent.load() < 50) std::this_thread::yield();
    m_window.reset();  // unregisters while tips are being sent
    stop = true;
    tips.join();
    // The window's tip handler and the device information page's result handler are gone.
    EXPECT_EQ(EventManager::GetInstance(false)->HandlerCount(), before - 2);
    // A tip without a window must still be accepted. Running the events then delivers whatever was
    // left queued, which must not touch the destroyed window.
    ShowTipText("after");
    QCoreApplication::processEvents();
}

TEST_F(MainWindowTest, OpenLogWritesItsFirstLineWithTheFileAndLimits)
{
    const QString path = m_scope.path() + "/run_log_test.log";
    // The log is closed before it is read, so that the line has reached the file.
    m_window->OpenLog(path.toUtf8().constData());
    m_window->CloseLog();
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(
        "-------------------Log file reset, new log file:%1-log number:2-log size:10240------------------").arg(path)))
        << text.toStdString();
}

TEST_F(MainWindowTest, TrayClickShowsTheWindowOtherActivationsDoNothing)
{
    // The slot is called directly with each reason. Only Trigger, Qt's single click, may emit
    // Show, and it also has to restore the minimised window.
    QSignalSpy shows(m_window->tray(), &CsAppTray::Show);
    m_window->tray()->OnActive(QSystemTrayIcon::DoubleClick);
    m_window->tray()->OnActive(QSystemTrayIcon::MiddleClick);
    m_window->tray()->OnActive(QSystemTrayIcon::Context);
    EXPECT_EQ(shows.count(), 0);
    m_window->showMinimized();
    m_window->tray()->OnActive(QSystemTrayIcon::Trigger);
    EXPECT_EQ(shows.count(), 1);
    EXPECT_FALSE(m_window->isMinimized());
}
}  // namespace MainWindowTest_cpp
