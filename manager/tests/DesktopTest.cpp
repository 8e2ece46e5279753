// The program on a desktop with a window manager (openbox on a private Xvfb): notices and
// dialogs are owned by the window that raised them and stay above it; the recordings page
// shows everything at the window's default size in both languages; a recorder lists only its
// recordings; the player's full-screen button follows the window's real state; and the
// program makes no data folder of the user's while its own folder is writable.
#include "CsDevInfoMgr.h"
#include "CsFileMgrPage.h"
#include "CsMessageBox.h"
#include "CsPageCommon.h"
#include "CsPlay.h"
#include "CsRecordsTable.h"
#include "CsDateTime.h"
#include "SimRecorders.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "XDesktop.h"

#include <xcb/xproto.h>

// This file's own names, apart from the other test sources built with it.
namespace DesktopTest_cpp {
namespace {

// Hang guard of a wait for the window manager or the X server: a wait ends at the event.
constexpr int kGuardMs = kHangGuardMs;

bool Have(const char* tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

QString T(const char* id)
{
    return GetLanguageText(QString::fromLatin1(id));
}

}  // namespace

class DesktopX11 : public SimRecorders {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("VQR_DESKTOP_X11").isEmpty()) GTEST_SKIP() << "run by ProgramOnDesktop";
        SimRecorders::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(m_x.ok());
        // The real notices, not the tests' hook.
        SetNoticeBoxHook(nullptr);
        VQRManager::SetExitConfirm(nullptr);
    }
    // Waits until the window manager lists the window (it has mapped and manages it).
    bool Managed(QWidget* w)
    {
        return WaitFor([&] { return w->isVisible() && m_x.stackIndex(w->winId()) >= 0; }, kGuardMs);
    }
    // The window is transient for, and stacked above, its owner.
    void ExpectOwnedBy(QWidget* w, QWidget* owner, const char* what)
    {
        EXPECT_EQ(m_x.transientFor(w->winId()), owner->winId()) << what;
        EXPECT_GT(m_x.stackIndex(w->winId()), m_x.stackIndex(owner->winId())) << what;
    }
    // The owner is activated as a click on its task bar entry activates it; the owned
    // window stays on top.
    void ExpectStaysAboveWhenOwnerRaised(QWidget* w, QWidget* owner, const char* what)
    {
        m_x.activate(owner->winId());
        ASSERT_TRUE(m_x.sync(kGuardMs)) << what;
        EXPECT_GT(m_x.stackIndex(w->winId()), m_x.stackIndex(owner->winId())) << what;
    }
    // Waits until the program's own X connection has handled every event the server sent it
    // so far. Qt reads a window's state when it handles the change of the property, not as
    // it was when the change came: a restore it has not handled yet, handled after the next
    // maximise, reads "maximised" twice and reports no change at all.
    bool QtCaughtUp(QWidget* w)
    {
        struct Seen : QAbstractNativeEventFilter {
            unsigned long window = 0, atom = 0;
            bool seen = false;
            bool nativeEventFilter(const QByteArray& type, void* message, long*) override
            {
                if (type != "xcb_generic_event_t") return false;
                const auto* e = static_cast<const xcb_generic_event_t*>(message);
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                const auto* p = static_cast<const xcb_property_notify_event_t*>(message);
                if (p->window == window && p->atom == atom) seen = true;
                return false;
            }
        } filter;
        filter.window = w->winId();
        filter.atom = m_x.atom("VQR_TEST_CAUGHT_UP");
        QAbstractEventDispatcher::instance()->installNativeEventFilter(&filter);
        m_x.touch(w->winId(), "VQR_TEST_CAUGHT_UP", ++m_marks);
        const bool ok = WaitFor([&] { return filter.seen; }, kGuardMs);
        QAbstractEventDispatcher::instance()->removeNativeEventFilter(&filter);
        // The state changes the connection handled are delivered on the next round.
        QCoreApplication::processEvents();
        return ok;
    }
    bool StateHas(QWidget* w, const char* state) { return m_x.states(w->winId()).contains(QLatin1String(state)); }
    bool Maximized(QWidget* w)
    {
        return StateHas(w, "_NET_WM_STATE_MAXIMIZED_VERT") && StateHas(w, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    XProbe m_x;
    long m_marks = 0;
};

// A notice raised from the main window (the exit question) and the playback dialog are
// owned by the main window and stay above it when it is raised; the full-screen button
// maximises and restores the dialog, and its flag follows a maximise the window manager
// made on its own.
TEST_F(DesktopX11, NoticesAndDialogsAreOwnedAndFullScreenFollowsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    ASSERT_TRUE(Managed(m_window.get()));
    EXPECT_EQ(m_x.transientFor(m_window->winId()), 0u) << "the main window belongs to no other";

    // The exit question, answered with Cancel once checked.
    bool checked = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CsMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<CsMessageBox*>(w); b && b->isVisible()) box = b;
        if (!box) return;
        poll.stop();
        if (Managed(box)) {
            ExpectOwnedBy(box, m_window.get(), "notice");
            EXPECT_TRUE(StateHas(box, "_NET_WM_STATE_MODAL"));
            ExpectStaysAboveWhenOwnerRaised(box, m_window.get(), "notice");
            checked = true;
        }
        QTest::mouseClick(box->form().btnCancel, Qt::LeftButton);
    });
    poll.start();
    QTest::mouseClick(m_window->form().btnClose, Qt::LeftButton);
    poll.stop();
    ASSERT_TRUE(checked) << "no notice was managed";
    EXPECT_TRUE(m_window->isVisible()) << "Cancel keeps the program";

    // The playback dialog of a PC video.
    const QString mp4 = m_dir.path() + "/clip.mp4";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           "testsrc=size=160x120:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt",
                                           "yuv420p", mp4}),
              0);
    RecordRow row;
    row.strFilePath = mp4;
    row.strFileName = "clip.mp4";
    row.nRecordType = RECORD_TYPE_VIDEO;
    row.llFileSize = QFileInfo(mp4).size();
    row.strStartTime = QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-dd hh:mm:ss");
    row.strEndTime = QDateTime::currentDateTime().addSecs(-58).toString("yyyy-MM-dd hh:mm:ss");
    ASSERT_TRUE(CsRecordsTable().Insert(row));
    CsFileMgrPage* page = m_window->filePage();
    m_window->OnBtnPageSelect(0);
    page->form().cmbFileSrc->setCurrentIndex(0);
    page->form().cmbFileType->setCurrentIndex(0);
    page->startPicker()->setDateTime(QDateTime::currentDateTime().addDays(-1));
    page->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
    QTest::mouseClick(page->form().btnSearch, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !page->IsSearching(); }, kGuardMs));
    ASSERT_EQ(page->records().size(), 1);
    page->OnShowPlayPage(0);   // where a click on the recording's play icon lands
    CsPlay* play = page->playDialog();
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(Managed(play));
    ExpectOwnedBy(play, m_window.get(), "playback dialog");
    ExpectStaysAboveWhenOwnerRaised(play, m_window.get(), "playback dialog");
    const QSize normal = m_x.geometry(play->winId()).size();
    EXPECT_EQ(normal, QSize(680, 595));
    const QRect work = m_x.workArea();
    ASSERT_TRUE(work.isValid());

    // Full screen and back through the button: the window's state and size change, and the
    // flag and the button follow them.
    QTest::mouseClick(play->maxButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Maximized(play) && m_x.geometry(play->winId()).size() == work.size(); }, kGuardMs))
        << m_x.states(play->winId()).join(' ').toStdString();
    EXPECT_TRUE(WaitFor([&] { return play->isMaximizedFlag() && play->maxButton()->isChecked(); }, kGuardMs));
    QTest::mouseClick(play->maxButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !Maximized(play) && m_x.geometry(play->winId()).size() == normal; }, kGuardMs))
        << m_x.states(play->winId()).join(' ').toStdString();
    EXPECT_TRUE(WaitFor([&] { return !play->isMaximizedFlag() && !play->maxButton()->isChecked(); }, kGuardMs));
    ASSERT_TRUE(QtCaughtUp(play));

    // The window manager maximises it on its own (a double click on a frame, a key): the
    // flag follows, and the next click restores the window instead of asking for the same.
    m_x.send(play->winId(), "_NET_WM_STATE", 1, long(m_x.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
             long(m_x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2);
    ASSERT_TRUE(WaitFor([&] { return Maximized(play); }, kGuardMs));
    EXPECT_TRUE(WaitFor([&] { return play->isMaximizedFlag() && play->maxButton()->isChecked(); }, kGuardMs));
    QTest::mouseClick(play->maxButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !Maximized(play) && m_x.geometry(play->winId()).size() == normal; }, kGuardMs))
        << m_x.states(play->winId()).join(' ').toStdString();
    EXPECT_TRUE(WaitFor([&] { return !play->isMaximizedFlag() && !play->maxButton()->isChecked(); }, kGuardMs));
    QTest::mouseClick(play->closeButton(), Qt::LeftButton);
}

// At the main window's default size, in English and in Chinese: a recorder's search lists
// its recordings only, though the program has set its on-screen text; the table needs no
// horizontal scroll bar and no cell, header or download progress is cut; every label and
// box of the page shows its whole text; the found-count tip keeps its parts apart.
TEST_F(DesktopX11, RecordingsFitTheDefaultSizeAndListOnlyRecordings)
{
    Create("FT-A");
    QProcess samples;
    samples.start(BinDir() + "/VQR/vqr-make-samples",
                  {Folder("FT-A"), "--videos", "2", "--pictures", "1", "--audio", "1", "--seconds", "1", "--force"});
    ASSERT_TRUE(samples.waitForFinished(kGuardMs) && samples.exitCode() == 0);
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(Managed(m_window.get()));
    EXPECT_EQ(m_x.geometry(m_window->winId()).size(), QSize(1034, 768));
    ASSERT_TRUE(LoginAndWait("FT-A"));

    // The on-screen text, set as a user sets it on the device information page.
    CsDevInfoMgr* info = m_window->devInfoPage();
    ASSERT_TRUE(WaitFor([&] { return info->ListedSerials() == QStringList{"FT-A"}; }, kGuardMs));
    info->form().edtOsd1->setText("Unit 7");
    info->form().edtOsd2->setText("Patrol");
    info->OnBtnGroupSetChange(3);
    ASSERT_TRUE(WaitFor([&] { return !info->IsOperating(); }, kGuardMs));
    ASSERT_EQ(info->form().labErrInfo->text(), T("Msg_setdevosdinfosuccess"));

    CsFileMgrPage* page = m_window->filePage();
    m_window->OnBtnPageSelect(0);
    if (page->SelectedLoginId() == 0) QTest::mouseClick(Tile("FT-A")->ItemButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return page->SelectedLoginId() != 0; }, kGuardMs));
    for (QPushButton* language : {m_window->form().btnLanEn, m_window->form().btnLanChn}) {
        QTest::mouseClick(language, Qt::LeftButton);
        SCOPED_TRACE(language == m_window->form().btnLanEn ? "English" : "Chinese");
        page->form().cmbFileSrc->setCurrentIndex(1);
        page->form().cmbFileType->setCurrentIndex(3);
        page->startPicker()->setDateTime(QDateTime::currentDateTime().addDays(-1));
        page->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
        QTest::mouseClick(page->form().btnSearch, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !page->IsSearching(); }, kGuardMs));
        QStringList names;
        for (const FileRecord& r : page->records()) names << r.strDevPath;
        EXPECT_EQ(page->records().size(), 4) << names.join(' ').toStdString();
        for (const QString& name : names) EXPECT_TRUE(name.contains("/Record/")) << name.toStdString();

        // Laid out at the default size: the table fits its view.
        QApplication::processEvents();
        QTableWidget* table = page->table()->table();
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        const int last = table->columnCount() - 1;
        EXPECT_LE(table->columnViewportPosition(last) + table->columnWidth(last), table->viewport()->width());
        // Each cell's text, wrapped as the table wraps it, fits its cell.
        const QFontMetrics metrics(table->font());
        const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
        const auto fits = [&](int r, int c, const QString& text) {
            int width = table->columnWidth(c) - 2 * margin;
            if (c == 0) width -= table->iconSize().width() + 2 * margin;
            const QRect need = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWrapAnywhere, text);
            return need.width() <= width && need.height() <= table->rowHeight(r);
        };
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c)
                if (QTableWidgetItem* item = table->item(r, c)) {
                    EXPECT_TRUE(fits(r, c, item->text())) << r << "," << c << " " << item->text().toStdString();
                }
        // A download's progress has room in the last column.
        EXPECT_TRUE(fits(1, last, T("T_dloadprogress") + " 100%"));

        // Labels and boxes show their whole texts.
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) {
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                    << label->objectName().toStdString() << " " << label->text().toStdString();
            }
        for (QComboBox* box : page->findChildren<QComboBox*>())
            if (box->isVisible()) {
                for (int i = 0; i < box->count(); ++i)
                    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->itemText(i)) + 20)
                        << box->objectName().toStdString() << " " << box->itemText(i).toStdString();
            }

        // The tip of the search: count and period apart, whole.
        ASSERT_TRUE(WaitFor([&] { return m_window->form().label->text().contains(T("Msg_count")); }, kGuardMs));
        const QString tip = m_window->form().label->text();
        EXPECT_FALSE(tip.contains('\t'));
        EXPECT_TRUE(tip.contains(T("Msg_count") + ":4 ")) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QChar(0x2026))) << tip.toStdString();
    }
}

// Starts the program's X11 tests above on a private desktop managed by openbox.
TEST(ProgramOnDesktop, UnderOpenbox)
{
    if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    if (!qEnvironmentVariable("VQR_DESKTOP_X11").isEmpty()) GTEST_SKIP();
    for (const char* tool : {"Xvfb", "openbox", "ffmpeg"})
        if (!Have(tool)) GTEST_SKIP() << tool << " not installed";
    if (!QFile::exists(QString::fromUtf8(VQR_TEST_BIN_DIR) + "/VQR/adb")) GTEST_SKIP() << "the simulated recorder is not built";
    QTemporaryDir home;
    XDesktop desktop;
    const QString display = desktop.Start(home.path());
    ASSERT_FALSE(display.isEmpty()) << "no managed desktop";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VQR_DESKTOP_X11", "1");
    SetXvfbChildSanitizerOptions(env);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DesktopX11.*"});
    const bool finished = run.waitForFinished(kChildRunLimitMs);
    const std::string stacks = finished ? std::string() : StacksOf(run.processId());
    const QByteArray output = run.readAll();
    ASSERT_TRUE(finished) << output.toStdString() << stacks;
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_EQ(output.count("[       OK ] DesktopX11."), 2) << output.toStdString();
}

// The program itself, copied into a writable folder of its own, started by a user with a
// fresh home: its data goes beside it, and no data folder of the user's is made.
TEST(ProgramOnDesktop, WritableProgramFolderMakesNoUserDataFolder)
{
    if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    if (!qEnvironmentVariable("VQR_DESKTOP_X11").isEmpty()) GTEST_SKIP();
    for (const char* tool : {"Xvfb", "openbox"})
        if (!Have(tool)) GTEST_SKIP() << tool << " not installed";
    const QString bin = QString::fromUtf8(VQR_TEST_BIN_DIR);
    if (!QFile::exists(bin + "/VQR/adb")) GTEST_SKIP() << "the simulated recorder is not built";
    QTemporaryDir dir;
    const QString program = dir.path() + "/program", home = dir.path() + "/home";
    QDir().mkpath(program);
    QDir().mkpath(home);
    // The program finds its folder through its own executable: a copy, the rest linked.
    ASSERT_TRUE(QFile::copy(bin + "/VQRManager", program + "/VQRManager"));
    for (const char* name : {"VQRManagerLang.xml", "Skin", "VQR", "helpChn.htm", "helpEng.htm"})
        ASSERT_TRUE(QFile::link(bin + "/" + name, program + "/" + name)) << name;
    XDesktop desktop;
    const QString display = desktop.Start(dir.path() + "/wm");
    ASSERT_FALSE(display.isEmpty()) << "no managed desktop";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"VQR_MANAGER_DATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) env.remove(name);
    env.insert("HOME", home);
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("VQR_SIM_ROOT", dir.path() + "/sim");
    env.insert("VQR_SIM_SERVICE", "0");
    SetXvfbChildSanitizerOptions(env);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setWorkingDirectory(home);
    run.start(program + "/VQRManager", QStringList());
    ASSERT_TRUE(run.waitForStarted(kGuardMs));
    // Up once the window manager lists its window and its log is written beside it.
    XProbe x(display);
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(WaitFor([&] {
        return (!x.list("_NET_CLIENT_LIST").empty() && QFile::exists(program + "/run_log/VQRManager.log")) ||
               run.state() != QProcess::Running;
    }, kGuardMs)) << run.readAll().toStdString();
    ASSERT_EQ(run.state(), QProcess::Running) << run.readAll().toStdString();
    run.terminate();
    ASSERT_TRUE(run.waitForFinished(kGuardMs));
    EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
    EXPECT_TRUE(QFile::exists(program + "/RecordInfo.sqlite"));
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/VQRManager"));
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share")) << "nothing under the user's share folder";
}
}  // namespace DesktopTest_cpp
