// The recordings page as a new user meets it, against simulated recorders: the first
// download into the default folder, private downloads, an unplug during a download, the
// picture viewer's steps and the player's painted controls from any working folder.
#include "CsDateTimePanel.h"
#include "CsFileMgrPage.h"
#include "CsMessageBox.h"
#include "CsSetting.h"
#include "CsUpgrade.h"
#include "CsPlay.h"
#include "CsRecordsTable.h"
#include "CsDateTime.h"
#include "SimRecorders.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"

#include <QComboBox>
#include <QDateTime>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <sys/stat.h>

// This file's own names, apart from the other test sources built with it.
namespace RecordingsUserSimTest_cpp {
namespace {

int Mode(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Pixels of the skin's white glyphs inside the widget's area of the grabbed window; the
// dialogs' own colours are dark or grey, so a control whose picture is missing has none.
int WhitePixels(const QImage& shot, QWidget* window, QWidget* control)
{
    const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!shot.valid(x, y)) continue;
            const QRgb p = shot.pixel(x, y);
            n += qRed(p) >= 230 && qGreen(p) >= 230 && qBlue(p) >= 230;
        }
    return n;
}

}  // namespace

class RecordingsUser : public SimRecorders {
protected:
    CsFileMgrPage* Page() { return m_window->filePage(); }
    template <typename T>
    T* Named(const char* name)
    {
        T* widget = Page()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void SelectRecorder(const QString& serial)
    {
        if (Page()->SelectedLoginId() == 0) QTest::mouseClick(Tile(serial)->ItemButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return Page()->SelectedLoginId() != 0; }));
    }
    // Chooses source and type in the boxes and presses Search, as a user does.
    void Search(int source, int type, int expected)
    {
        m_window->OnBtnPageSelect(0);
        Named<QComboBox>("cmbFileSrc")->setCurrentIndex(source);
        Named<QComboBox>("cmbFileType")->setCurrentIndex(type);
        Page()->startPicker()->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        Page()->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
        QTest::mouseClick(Named<QPushButton>("btnSearch"), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !Page()->IsSearching(); }));
        ASSERT_EQ(Page()->records().size(), expected) << m_tips.join('|').toStdString();
    }
    // The download/delete button, past the click debounce: the page runs on the test's clock,
    // which moves only here, a second a click.
    void ClickDownload()
    {
        m_pageClock += 1000;
        Page()->SetClock([this] { return m_pageClock; });
        QTest::mouseClick(Named<QToolButton>("btnTDelete"), Qt::LeftButton);
    }
    qint64 m_pageClock = 1000000;
    QString Tip(const char* id) { return GetLanguageText(QString::fromLatin1(id)); }
    QStringList FilesUnder(const QString& folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        return files;
    }
};

// A new account: the default save folder does not exist yet. The first download makes it,
// private, and everything downloaded is private too; a download into a chosen folder that
// has gone keeps the list. The page's widgets carry their names.
TEST_F(RecordingsUser, FirstDownloadMakesThePrivateDefaultFolder)
{
    const QByteArray oldHome = qgetenv("HOME");
    // The window goes first: its threads read the environment when they start a process, and
    // changing it meanwhile is a race (setenv may move the whole table).
    struct RestoreHome {
        std::unique_ptr<VQRManager>& window;
        QByteArray value;
        ~RestoreHome()
        {
            window.reset();
            qputenv("HOME", value);
        }
    } restore{m_window, oldHome};
    const QString home = m_dir.path() + "/home";
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    const QString defaultFolder = CsSessionMgr::DefaultSavePath();
    if (!defaultFolder.startsWith(home)) GTEST_SKIP() << "videos folder outside HOME: " << defaultFolder.toStdString();
    ASSERT_FALSE(QFileInfo::exists(defaultFolder));

    Create("FD-A");
    QProcess samples;
    samples.start(BinDir() + "/VQR/vqr-make-samples", {Folder("FD-A"), "--videos", "1", "--pictures", "1", "--audio",
                                                       "1", "--seconds", "1", "--force"});
    ASSERT_TRUE(samples.waitForFinished(kHangGuardMs) && samples.exitCode() == 0);
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("FD-A"));
    ASSERT_NO_FATAL_FAILURE(SelectRecorder("FD-A"));

    // Every widget of the page is found by its name, where the page's layout puts it.
    CsFileMgrPage* page = Page();
    EXPECT_EQ(page->objectName(), "wigFilePage");
    const CsFileMgrPage::Form f = page->form();
    const struct {
        const char* name;
        QWidget* widget;
        const char* parent;
    } named[] = {
        {"labFileSrc", f.labFileSrc, "wigTop"},       {"cmbFileSrc", f.cmbFileSrc, "wigTop"},
        {"labFileType", f.labFileType, "wigTop"},     {"cmbFileType", f.cmbFileType, "wigTop"},
        {"labStartTime", f.labStartTime, "widget_4"}, {"wigStartTime", f.wigStartTime, "widget_4"},
        {"labEndTime", f.labEndTime, "widget_4"},     {"wigEndTime", f.wigEndTime, "widget_4"},
        {"btnSearch", f.btnSearch, "widget_4"},       {"btnTDelete", f.btnTDelete, "wigCenter"},
        {"btnTSelectAll", f.btnTSelectAll, "wigCenter"}, {"labFileSelect", f.labFileSelect, "wigCenter"},
        {"btnTList", f.btnTList, "wigCenter"},        {"btnTMap", f.btnTMap, "wigCenter"},
        {"wigBotom", f.wigBotom, "wigFilePage"},
    };
    for (const auto& n : named) {
        const QList<QWidget*> found = page->findChildren<QWidget*>(QString::fromLatin1(n.name));
        ASSERT_EQ(found.size(), 1) << n.name;
        EXPECT_EQ(found.first(), n.widget) << n.name;
        EXPECT_EQ(found.first()->parentWidget()->objectName(), n.parent) << n.name;
    }

    ASSERT_NO_FATAL_FAILURE(Search(1, 3, 3));
    QTest::mouseClick(Named<QToolButton>("btnTSelectAll"), Qt::LeftButton);
    ASSERT_EQ(page->table()->GetCheckedRows().size(), 3);
    CsSessionMgr::instance()->SetCovert(true);

    // A chosen folder that has gone: said so, nothing made, the list stays.
    const QString gone = m_dir.path() + "/gone/";
    CsSessionMgr::instance()->SetSavePath(gone);
    ClickDownload();
    EXPECT_EQ(m_tips.last(), Tip("Msg_selectsavepath"));
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(page->records().size(), 3);
    EXPECT_EQ(page->table()->RowCount(), 3);

    // The default folder: made when first needed.
    CsSessionMgr::instance()->SetSavePath(QString());
    const int tipsBefore = m_tips.size();
    ClickDownload();
    ASSERT_TRUE(WaitFor([&] {
        const QString tips = m_tips.mid(tipsBefore).join('|');
        return tips.contains(Tip("Msg_dloadfinished")) || tips.contains(Tip("T_downerrtimes").section('%', 0, 0));
    })) << m_tips.mid(tipsBefore).join('|').toStdString();
    EXPECT_TRUE(m_tips.mid(tipsBefore).contains(Tip("Msg_dloadfinished"))) << m_tips.join('|').toStdString();
    EXPECT_EQ(page->records().size(), 3);

    // Folders 0700 and files 0600, the default folder included.
    EXPECT_EQ(Mode(QDir::cleanPath(defaultFolder)), 0700);
    const QStringList files = FilesUnder(defaultFolder);
    EXPECT_EQ(files.size(), 3) << files.join(',').toStdString();
    for (const QString& file : files) {
        EXPECT_EQ(Mode(file), 0600) << file.toStdString();
        for (QString dir = QFileInfo(file).path(); dir.size() > QDir::cleanPath(defaultFolder).size();
             dir = QFileInfo(dir).path())
            EXPECT_EQ(Mode(dir), 0700) << dir.toStdString();
    }

    // The converted video's thumbnail is a BMP under the video's name, not under ".mp4".
    ASSERT_NO_FATAL_FAILURE(Search(0, 3, 3));
    QTest::mouseClick(Named<QToolButton>("btnTMap"), Qt::LeftButton);
    page->panel()->LoadAllThumbnails();
    XThumbnailPanel::WaitAllLoaders();
    QString mp4;
    for (const FileRecord& r : page->records())
        if (r.strFileName.endsWith(".mp4")) mp4 = r.strFileName;
    ASSERT_FALSE(mp4.isEmpty());
    const QString snapshots = CsSessionMgr::DataFolder() + "/Snapshot/";
    EXPECT_FALSE(QFileInfo::exists(snapshots + mp4));
    const QString bmp = snapshots + mp4.left(mp4.size() - 4) + ".bmp";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(bmp); }));
    QFile shot(bmp);
    ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
    EXPECT_EQ(shot.read(2), QByteArray("BM"));
}

// Unplugging the recorder during a download: the copy stops, no partial file stays, and the
// user is told which recorder went and which file did not arrive (never "finished").
TEST_F(RecordingsUser, UnplugDuringADownloadNamesTheRecorderAndTheFile)
{
    Create("UP-A");
    QProcess samples;
    samples.start(BinDir() + "/VQR/vqr-make-samples",
                  {Folder("UP-A"), "--videos", "0", "--pictures", "1", "--audio", "0", "--force"});
    ASSERT_TRUE(samples.waitForFinished(kHangGuardMs) && samples.exitCode() == 0);
    // A large picture over a slow link: the copy takes a second or two.
    const QStringList pictures = FilesUnder(Folder("UP-A") + "/storage/Record/jpg");
    ASSERT_EQ(pictures.size(), 1);
    QByteArray big = Read(pictures.first());
    big.append(QByteArray(8 << 20, 'p'));
    Write(pictures.first(), big);
    Write(Folder("UP-A") + "/usb_delay_ms", "40\n");

    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("UP-A"));
    ASSERT_NO_FATAL_FAILURE(SelectRecorder("UP-A"));
    ASSERT_NO_FATAL_FAILURE(Search(1, 1, 1));
    const QString name = Page()->records().first().strFileName;
    QTest::mouseClick(Named<QToolButton>("btnTSelectAll"), Qt::LeftButton);
    const int tipsBefore = m_tips.size();
    ClickDownload();
    // Unplugged once the copy has begun.
    const QString progress = Tip("T_dloadprogress");
    ASSERT_TRUE(WaitFor([&] {
        const QString cell = Cell(Page()->table(), 1, 5);
        return cell.startsWith(progress) && cell != progress + " 0%";
    })) << Cell(Page()->table(), 1, 5).toStdString();
    Write(Folder("UP-A") + "/state", "absent\n");

    const QString told = Tip("Msg_dloadunplugged").arg("UP-A", name);
    ASSERT_TRUE(WaitForDetection([&] { return m_boxes.contains(told); }, 10)) << m_boxes.join('|').toStdString();
    EXPECT_TRUE(m_tips.mid(tipsBefore).contains(told)) << m_tips.mid(tipsBefore).join('|').toStdString();
    EXPECT_FALSE(m_tips.mid(tipsBefore).contains(Tip("Msg_dloadfinished")));
    EXPECT_EQ(FilesUnder(m_dir.path() + "/save"), QStringList());
    EXPECT_EQ(m_window->deviceManager()->DeviceCount(), 0);
}

// The viewer steps through the pictures of a mixed list only, and every control of the
// viewer and the player shows its picture though the program runs in a folder without them.
TEST_F(RecordingsUser, ViewerStepsOverPicturesAndControlsArePaintedFromAnyFolder)
{
    QTemporaryDir elsewhere;
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{oldCwd};
    ASSERT_FALSE(QFileInfo::exists("Skin"));

    // Collected recordings, newest first in the list: a picture, a video, a sound, two pictures.
    const QString folder = m_dir.path() + "/save/PC-A/user";
    QDir().mkpath(folder);
    const QString video = folder + "/clip.mp4";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", video});
    ASSERT_TRUE(ffmpeg.waitForFinished(kHangGuardMs) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    const struct {
        const char* name;
        int type;
        const char* start;
        Qt::GlobalColor colour;
    } rows[] = {
        {"first.jpg", RECORD_TYPE_PICTURE, "2024-05-01 10:00:00", Qt::red},
        {"second.jpg", RECORD_TYPE_PICTURE, "2024-05-01 10:01:00", Qt::green},
        {"talk.aac", RECORD_TYPE_AUDIO, "2024-05-01 10:02:00", Qt::black},
        {"clip.mp4", RECORD_TYPE_VIDEO, "2024-05-01 10:03:00", Qt::black},
        {"last.jpg", RECORD_TYPE_PICTURE, "2024-05-01 10:04:00", Qt::blue},
    };
    for (const auto& r : rows) {
        const QString path = folder + "/" + r.name;
        if (r.type == RECORD_TYPE_PICTURE) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(r.colour);
            ASSERT_TRUE(picture.save(path, "JPG"));
        } else if (r.type == RECORD_TYPE_AUDIO) {
            Write(path, QByteArray(100, '\0'));
        }
        RecordRow row;
        row.strFilePath = path;
        row.strFileName = r.name;
        row.nRecordType = r.type;
        row.llFileSize = QFileInfo(path).size();
        row.strStartTime = r.start;
        row.strEndTime = QDateTime::fromString(r.start, "yyyy-MM-dd hh:mm:ss").addSecs(1).toString("yyyy-MM-dd hh:mm:ss");
        row.nBackupStatus = 1;
        ASSERT_TRUE(CsRecordsTable().Insert(row));
    }
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    m_window->resize(1280, 800);
    ASSERT_NO_FATAL_FAILURE(Search(0, 3, 5));
    QStringList names;
    for (const FileRecord& r : Page()->records()) names << r.strFileName;
    ASSERT_EQ(names, (QStringList{"last.jpg", "clip.mp4", "talk.aac", "second.jpg", "first.jpg"}));

    // Thumbnails, then a double click on the second picture opens the viewer.
    QTest::mouseClick(Named<QToolButton>("btnTMap"), Qt::LeftButton);
    XThumbnailPanel* panel = Page()->panel();
    panel->LoadAllThumbnails();
    ASSERT_TRUE(WaitFor([&] {
        XThumbnailPanel::WaitAllLoaders();
        for (int i : {1, 3}) panel->Item(i)->repaint();   // the thumbnail is taken up when painted
        return panel->Item(3)->HasThumbnail() && panel->Item(1)->HasThumbnail();
    }));
    QTest::mouseDClick(panel->Item(3), Qt::LeftButton, {}, XThumbnailPanelItem::ThumbRect().center());
    CsPlay* viewer = Page()->playDialog();
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->index(), 3);

    // Steps: one on, the end, back over the sound and the video to the newest picture.
    const auto press = [&](const char* button) {
        QPushButton* b = viewer->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    };
    QLabel* title = nullptr;
    for (QLabel* label : viewer->findChildren<QLabel*>())
        if (label->text() == "second.jpg") title = label;
    ASSERT_NE(title, nullptr);
    const struct {
        const char* button;
        int index;
        const char* tip;
    } steps[] = {
        {"btnNext", 4, ""},     {"btnNext", 4, "Msg_piclast"},     {"btnPrev", 3, ""},
        {"btnPrev", 0, ""},     {"btnPrev", 0, "Msg_picfirst"},    {"btnLastNext", 4, ""},
        {"btnLastNext", 4, "Msg_piclast"}, {"btnLastPrev", 0, ""}, {"btnLastPrev", 0, "Msg_picfirst"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.button << " to " << s.index);
        ASSERT_NO_FATAL_FAILURE(press(s.button));
        EXPECT_EQ(viewer->index(), s.index);
        EXPECT_EQ(title->text(), names[s.index]);
        EXPECT_FALSE(viewer->image().isNull());
        EXPECT_EQ(viewer->tip(), *s.tip ? Tip(s.tip) : QString());
    }
    viewer->resize(680, 595);
    ASSERT_TRUE(WaitUntilDrawn(viewer));
    QImage shot = viewer->grab().toImage();
    for (const char* button : {"btnLastPrev", "btnPrev", "btnNext", "btnLastNext", "btnRight", "btnLeft", "btnMax"})
        EXPECT_GT(WhitePixels(shot, viewer, viewer->findChild<QPushButton*>(button)), 10) << button;
    const bool savedShots = !qEnvironmentVariable("VQR_SCREENSHOT_DIR").isEmpty();
    if (savedShots) shot.save(qEnvironmentVariable("VQR_SCREENSHOT_DIR") + "/VQRManager-viewer.png");

    ASSERT_NO_FATAL_FAILURE(press("btnClose"));
    EXPECT_FALSE(viewer->isVisible());

    // The video: its play mark on the thumbnail opens the player.
    QTest::mouseClick(panel->Item(1), Qt::LeftButton, {}, XThumbnailPanelItem::ThumbRect().center());
    CsPlay* player = Page()->playDialog();
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->index(), 1);
    ASSERT_TRUE(WaitUntilDrawn(player));
    shot = player->grab().toImage();
    for (const char* button : {"btnPlay", "btnClose", "btnVolume", "btnMaxTwo"})
        EXPECT_GT(WhitePixels(shot, player, player->findChild<QPushButton*>(button)), 10) << button;
    EXPECT_GT(WhitePixels(shot, player, player->findChild<QSlider*>("horizontalSlider")), 5) << "slider handle";
    // The volume popup's handle.
    QTest::mouseClick(player->findChild<QPushButton*>("btnVolume"), Qt::LeftButton);
    QWidget* volume = player->findChild<QWidget*>("wigVolume");
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(WaitFor([&] { return volume->isVisible(); }));
    shot = player->grab().toImage();
    EXPECT_GT(WhitePixels(shot, player, volume->findChild<QSlider*>("sldVolume")), 5) << "volume handle";
    if (savedShots) shot.save(qEnvironmentVariable("VQR_SCREENSHOT_DIR") + "/VQRManager-player.png");
    QTest::mouseClick(player->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_FALSE(player->isVisible());
}

// A recording of 4 GiB and more is listed by its whole size; a repeated notice of the same
// recorder keeps the list.
TEST_F(RecordingsUser, RecorderFileOfEightGiBKeepsItsSize)
{
    Create("BG-A");
    QProcess samples;
    samples.start(BinDir() + "/VQR/vqr-make-samples",
                  {Folder("BG-A"), "--videos", "1", "--pictures", "0", "--audio", "0", "--seconds", "1", "--force"});
    ASSERT_TRUE(samples.waitForFinished(kHangGuardMs) && samples.exitCode() == 0);
    const QStringList videos = FilesUnder(Folder("BG-A") + "/storage/Record/video");
    ASSERT_EQ(videos.size(), 1);
    const qint64 size = (qint64(8) << 30) + (qint64(3) << 20);   // sparse: no room needed
    ASSERT_TRUE(QFile::resize(videos.first(), size));
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("BG-A"));
    ASSERT_NO_FATAL_FAILURE(SelectRecorder("BG-A"));
    ASSERT_NO_FATAL_FAILURE(Search(1, 0, 1));
    EXPECT_EQ(Page()->records().first().llFileSize, size);
    EXPECT_EQ(Cell(Page()->table(), 1, 4), "8195.00MB");

    // The device list's notice once more for the same recorder and login (as a login's notice
    // that arrives after the tile was selected): the list stays. A click on the selected tile
    // deselects the recorder: the list goes.
    const long handle = Tile("BG-A")->GetLoginHandle();
    ASSERT_EQ(m_messages.last(), std::make_tuple(QString("BG-A"), handle, 1));
    Q_EMIT m_window->deviceManager()->DeviceChangeMgr("BG-A", handle, 1);
    EXPECT_EQ(Page()->records().size(), 1);
    EXPECT_EQ(Page()->table()->RowCount(), 1);
    QTest::mouseClick(Tile("BG-A")->ItemButton(), Qt::LeftButton);
    ASSERT_EQ(m_messages.last(), std::make_tuple(QString("BG-A"), handle, 4));
    EXPECT_TRUE(Page()->records().isEmpty());
}

// The English interface: no text cut off or touching its box on the recordings page, Qt's
// own dialogs in the interface's language, dialogs titled and buttons in the program's blue,
// and the date picker closing on a picked day or on Enter without opening the other one.
TEST_F(RecordingsUser, RoughEdgesOfTheInterface)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    m_window->resize(1280, 800);
    QTest::mouseClick(m_window->form().btnLanEn, Qt::LeftButton);
    ASSERT_EQ(CsSessionMgr::instance()->GetLanguage(), 1);
    m_window->OnBtnPageSelect(0);
    ASSERT_TRUE(WaitUntilDrawn(m_window.get()));
    CsFileMgrPage* page = Page();
    for (const char* name : {"cmbFileSrc", "cmbFileType"}) {
        QComboBox* box = Named<QComboBox>(name);
        for (int i = 0; i < box->count(); ++i)
            EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->itemText(i)) + 20)
                << name << " " << box->itemText(i).toStdString();
    }
    const struct {
        const char* label;
        const char* box;
    } pairs[] = {{"labFileSrc", "cmbFileSrc"}, {"labFileType", "cmbFileType"},
                 {"labStartTime", "wigStartTime"}, {"labEndTime", "wigEndTime"}};
    for (const auto& p : pairs) {
        QLabel* label = Named<QLabel>(p.label);
        QWidget* box = Named<QWidget>(p.box);
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << p.label;
        EXPECT_GE(box->mapTo(page, QPoint(0, 0)).x() - label->mapTo(page, QPoint(label->width(), 0)).x(), 4) << p.label;
    }
    // A name and a time span show in the table (whether they fit their cells is measured
    // with the program's real fonts, under a window manager: DesktopX11).
    RecordRow row;
    row.strFilePath = m_dir.path() + "/20240501100000_12.mp4";
    row.strFileName = "20240501100000_12.mp4";
    row.nRecordType = RECORD_TYPE_VIDEO;
    row.llFileSize = 5 << 20;
    row.strStartTime = "2024-05-01 10:00:00";
    row.strEndTime = "2024-05-01 10:05:00";
    ASSERT_TRUE(CsRecordsTable().Insert(row));
    ASSERT_NO_FATAL_FAILURE(Search(0, 0, 1));
    EXPECT_EQ(Cell(page->table(), 1, 1), row.strFileName);
    EXPECT_EQ(Cell(page->table(), 1, 3), "2024-05-01 10:00:00 - 2024-05-01 10:05:00");
    EXPECT_EQ(Tip("Msg_loginfeiled").arg("SN").arg(1), "Login to SN failed; attempts left: 1.");

    // The date picker: a picked day closes it; Enter in its time field closes it and opens
    // no other picker.
    CsDateTime* start = page->startPicker();
    CsDateTime* end = page->endPicker();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(start->panel()->isVisible());
    QTest::mouseClick(start->panel()->calendar(), Qt::LeftButton, {}, {3 * 42 + 5, 25 + 25 * 2 + 5});
    EXPECT_FALSE(start->panel()->isVisible());
    EXPECT_FALSE(start->isChecked());
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(start->panel()->isVisible());
    start->panel()->timeEdit()->setFocus();
    QTest::keyClick(start->panel()->timeEdit(), Qt::Key_Return);
    EXPECT_FALSE(start->panel()->isVisible());
    EXPECT_FALSE(end->isChecked());
    EXPECT_FALSE(end->panel()->isVisible());
    const QString shots = qEnvironmentVariable("VQR_SCREENSHOT_DIR");
    if (!shots.isEmpty()) m_window->grab().save(shots + "/VQRManager-recordings-english.png");

    // Buttons in the program's blue: a message box, the upgrade page's Browse, login's OK.
    const QRgb blue = qRgb(0, 124, 253);
    CsMessageBox box(Tip("Msg_selectfile"), Tip("T_notice"), true, m_window.get());
    box.show();
    ASSERT_TRUE(WaitUntilDrawn(&box));
    QImage shot = box.grab().toImage();
    for (const char* name : {"btnOk", "btnCancel"}) {
        QPushButton* b = box.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        const QPoint edge = b->mapTo(&box, QPoint(0, b->height() / 2));
        EXPECT_EQ(shot.pixel(edge), blue) << name;
    }
    if (!shots.isEmpty()) shot.save(shots + "/VQRManager-messagebox.png");
    box.hide();
    m_window->OnBtnPageSelect(1);
    ASSERT_TRUE(WaitUntilDrawn(m_window.get()));
    QPushButton* browse = m_window->upgradePage()->form().btnSelect;
    shot = browse->grab().toImage();
    EXPECT_EQ(shot.pixel(0, browse->height() / 2), blue);
    CsDeviceLogin* login = m_window->deviceManager()->LoginDialog();
    login->show();
    ASSERT_TRUE(WaitUntilDrawn(login));
    shot = login->OkButton()->grab().toImage();
    EXPECT_EQ(shot.pixel(3, shot.height() / 2), blue);
    login->hide();

    // Titles of the dialogs.
    EXPECT_EQ(login->windowTitle(), Tip("Btn_login"));
    m_window->OnShowSettingPage();
    ASSERT_NE(m_window->settingDialog(), nullptr);
    EXPECT_EQ(m_window->settingDialog()->windowTitle(), Tip("Btn_setting"));
    m_window->settingDialog()->hide();

    // Qt's own dialogs follow the interface's language.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    if (QFile::exists(QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm")) {
        QTest::mouseClick(m_window->form().btnLanChn, Qt::LeftButton);
        ASSERT_EQ(CsSessionMgr::instance()->GetLanguage(), 0);
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
        QTest::mouseClick(m_window->form().btnLanEn, Qt::LeftButton);
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Look in:");
    }
}
}  // namespace RecordingsUserSimTest_cpp
