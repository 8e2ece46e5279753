// What a user sees of the program on a desktop with a window manager (openbox on a private
// Xvfb), read back from the screen: the player's audio picture, its red messages and tips;
// the size a converted recording is listed with; whole texts in the source and type boxes;
// the table's header row after a click; the files table after visits to other pages and
// when the window is maximised, restored and resized. And the sample maker's own usage.
#include "CsFileMgrPage.h"
#include "CsPageCommon.h"
#include "CsPlay.h"
#include "CsRecordsTable.h"
#include "CsTableWidget.h"
#include "CsUpgrade.h"
#include "CsDateTime.h"
#include "SimRecorders.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDirIterator>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableWidget>
#include <QToolButton>

#include "XDesktop.h"

// This file's own names, apart from the other test sources built with it.
namespace DesktopSightTest_cpp {
namespace {

bool Have(const char* tool)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
}

QString T(const char* id)
{
    return GetLanguageText(QString::fromLatin1(id));
}

bool Near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The painters' red (the player's messages and tips), antialiased edges included.
bool Red(QRgb p)
{
    return qRed(p) >= 150 && qGreen(p) <= 90 && qBlue(p) <= 90;
}

int Count(const QImage& shot, const QRect& area, const std::function<bool(QRgb)>& what)
{
    int n = 0;
    const QRect r = area & shot.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += what(shot.pixel(x, y));
    return n;
}

// The columns that hold dark (text) pixels in the area: first and last, -1 when none.
std::pair<int, int> InkColumns(const QImage& image, const QRect& area)
{
    int first = -1, last = -1;
    const QRect r = area & image.rect();
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 140) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// How wide the text's ink is when drawn whole in the widget's font.
int InkWidthOf(const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 40, metrics.height() + 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(20, 5 + metrics.ascent()), text);
    painter.end();
    const auto ink = InkColumns(image, image.rect());
    return ink.first < 0 ? 0 : ink.second - ink.first + 1;
}

}  // namespace

class SightX11 : public SimRecorders {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("VQR_SIGHT_X11").isEmpty()) GTEST_SKIP() << "run by ProgramOnDesktop.WhatTheUserSees";
        SimRecorders::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(m_x.ok());
    }
    CsFileMgrPage* Page() { return m_window->filePage(); }
    // Waits until the window manager lists the window (it has mapped and manages it).
    bool Managed(QWidget* w)
    {
        return WaitFor([&] { return w->isVisible() && m_x.stackIndex(w->winId()) >= 0; });
    }
    // The window as the screen shows it, once it is drawn: read from the root window, so
    // that whatever covers a part of it (a child window, another window) shows as it does
    // to the user. Saved under the name when VQR_SCREENSHOT_DIR is set.
    QImage Screen(QWidget* window, const char* name)
    {
        // Mapped and placed: the window manager has handled all that came before, then the
        // window is painted (and what it painted flushed to the server ahead of the grab,
        // which goes through the same connection).
        EXPECT_TRUE(WaitFor([&] { return Managed(window) && m_x.viewable(window->winId()); })) << name;
        EXPECT_TRUE(m_x.sync(kHangGuardMs)) << name;
        EXPECT_TRUE(WaitUntilDrawn(window)) << name;
        const QRect area = m_x.geometry(window->winId());
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        const QString dir = qEnvironmentVariable("VQR_SCREENSHOT_DIR");
        if (!dir.isEmpty()) shot.save(dir + "/VQRManager-" + QString::fromLatin1(name) + ".png");
        return shot;
    }
    // The widget's rectangle in its window's screenshot.
    static QRect In(QWidget* window, QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }
    // Chooses source and type in the boxes and presses Search, as a user does.
    void Search(int source, int type, int expected)
    {
        QTest::mouseClick(m_window->form().btnFile, Qt::LeftButton);
        Page()->form().cmbFileSrc->setCurrentIndex(source);
        Page()->form().cmbFileType->setCurrentIndex(type);
        Page()->startPicker()->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        Page()->endPicker()->setDateTime(QDateTime::currentDateTime().addDays(1));
        QTest::mouseClick(Page()->form().btnSearch, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !Page()->IsSearching(); }));
        ASSERT_EQ(Page()->records().size(), expected) << m_tips.join('|').toStdString();
    }
    void SelectRecorder(const QString& serial)
    {
        if (Page()->SelectedLoginId() == 0) QTest::mouseClick(Tile(serial)->ItemButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return Page()->SelectedLoginId() != 0; }));
    }
    void MakeSamples(const QString& serial, const QStringList& args)
    {
        QProcess samples;
        samples.start(BinDir() + "/VQR/vqr-make-samples", QStringList{Folder(serial)} + args + QStringList{"--force"});
        ASSERT_TRUE(samples.waitForFinished(kHangGuardMs) && samples.exitCode() == 0)
            << samples.readAllStandardError().toStdString();
    }
    // The thumbnails view with every item's thumbnail loaded.
    XThumbnailPanel* Thumbnails()
    {
        QTest::mouseClick(Page()->form().btnTMap, Qt::LeftButton);
        XThumbnailPanel* panel = Page()->panel();
        panel->LoadAllThumbnails();
        EXPECT_TRUE(WaitForSnapshots(panel));
        EXPECT_TRUE(WaitFor([&] {
            XThumbnailPanel::WaitAllLoaders();
            bool all = true;
            for (int i = 0; i < panel->ItemCount(); ++i) {
                panel->Item(i)->repaint();   // the thumbnail is taken up when painted
                all = all && panel->Item(i)->HasThumbnail();
            }
            return all;
        }));
        return panel;
    }
    // Opens the recording as a user does: its play mark, or a double click on a picture.
    CsPlay* Open(XThumbnailPanel* panel, int index, bool picture)
    {
        XThumbnailPanelItem* item = panel->Item(index);
        if (picture)
            QTest::mouseDClick(item, Qt::LeftButton, {}, XThumbnailPanelItem::ThumbRect().center());
        else
            QTest::mouseClick(item, Qt::LeftButton, {}, XThumbnailPanelItem::ThumbRect().center());
        CsPlay* play = Page()->playDialog();
        EXPECT_NE(play, nullptr);
        if (play) {
            EXPECT_EQ(play->index(), index);
        }
        return play;
    }
    void Press(CsPlay* play, const char* button)
    {
        QPushButton* b = play->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Where the player paints its centre message and its tip (one band each).
    static QRect MessageBand(QWidget* play) { return QRect(30, play->height() / 2, play->width() - 30, 30); }
    static QRect TipBand(QWidget* play) { return QRect(30, play->height() - 45, play->width() - 30, 30); }
    // The table's page as the screen shows it: the page fills the right panel (a page never
    // goes below its own minimum size), the table its place in the page, and the table's
    // bottom and right borders lie on that place's edges, inside the panel.
    void ExpectTableFills(CsTableWidget* tables, const char* when)
    {
        SCOPED_TRACE(when);
        QWidget* window = m_window.get();
        const QImage shot = Screen(window, QByteArray("tables-" + QByteArray(when).replace(' ', '-')).constData());
        QWidget* panel = m_window->form().wigRight;
        QWidget* page = tables;
        while (page && page->parentWidget() != panel) page = page->parentWidget();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible());
        const QRect room = In(window, panel);
        EXPECT_EQ(In(window, page), QRect(room.topLeft(), room.size().expandedTo(page->minimumSize())))
            << "page " << page->width() << "x" << page->height() << " in a panel of " << room.width() << "x"
            << room.height();
        const QRect place = In(window, tables->parentWidget());
        const QRect drawn = In(window, tables->table());
        EXPECT_EQ(drawn, place) << "table " << drawn.width() << "x" << drawn.height() << " in a place of "
                                << place.width() << "x" << place.height();
        EXPECT_TRUE(room.contains(place)) << "the table's place reaches out of the panel";
        const QRgb border = qRgb(0xb3, 0xba, 0xc3);
        const auto onBorder = [&](int x, int y) { return room.contains(x, y) && shot.valid(x, y) && shot.pixel(x, y) == border; };
        int bottom = 0, right = 0;
        for (int x = place.left() + 10; x < place.right() - 10; ++x) bottom += onBorder(x, place.bottom());
        for (int y = place.top() + 10; y < place.bottom() - 10; ++y) right += onBorder(place.right(), y);
        EXPECT_GT(bottom, (place.width() - 20) * 9 / 10) << "no bottom border at the bottom of the table's place";
        EXPECT_GT(right, (place.height() - 20) * 9 / 10) << "no right border at the right of the table's place";
    }
    // Asks the window manager to maximise the window or to restore it, as a double click on a
    // frame or a key does, and waits until the window has its new size.
    void Maximise(bool on)
    {
        QWidget* window = m_window.get();
        const QSize before = m_x.geometry(window->winId()).size();
        m_x.send(window->winId(), "_NET_WM_STATE", on ? 1 : 0, long(m_x.atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                 long(m_x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2);
        ASSERT_TRUE(WaitFor([&] {
            const QSize now = m_x.geometry(window->winId()).size();
            return m_x.states(window->winId()).contains("_NET_WM_STATE_MAXIMIZED_VERT") == on && now != before &&
                   window->size() == now;
        })) << (on ? "not maximised" : "not restored");
    }
    // Resizes the window through the window manager, as a user's drag of its edge does.
    void ResizeTo(const QSize& size)
    {
        QWidget* window = m_window.get();
        constexpr long kWidthAndHeight = (1 << 10) | (1 << 11), kFromUser = 2 << 12;
        m_x.send(window->winId(), "_NET_MOVERESIZE_WINDOW", kWidthAndHeight | kFromUser, 0, 0, size.width(), size.height());
        ASSERT_TRUE(WaitFor([&] { return m_x.geometry(window->winId()).size() == size && window->size() == size; }))
            << "not resized to " << size.width() << "x" << size.height();
    }

    XProbe m_x;
};

// The audio player shows its picture, centred in the area above the controls, and a missing
// file's message in red; the picture viewer shows the picture, the red first/last tips and
// the red message of a picture that has gone, on the PC and from a recorder.
TEST_F(SightX11, PlayerShowsItsAudioPictureMessagesAndTips)
{
    Create("SE-P");
    ASSERT_NO_FATAL_FAILURE(MakeSamples("SE-P", {"--videos", "0", "--pictures", "2", "--audio", "0"}));
    // Collected on the PC, newest first in the list: a sound, a sound whose file has gone,
    // two pictures.
    const QString folder = m_dir.path() + "/save/PC-S/user";
    QDir().mkpath(folder);
    const QString talk = folder + "/talk.aac";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=3", "-c:a", "aac", "-f", "adts", talk}),
              0);
    const struct {
        const char* name;
        int type;
        const char* start;
        Qt::GlobalColor colour;
    } rows[] = {
        {"first.jpg", RECORD_TYPE_PICTURE, "2024-05-01 10:00:00", Qt::red},
        {"second.jpg", RECORD_TYPE_PICTURE, "2024-05-01 10:01:00", Qt::green},
        {"gone.aac", RECORD_TYPE_AUDIO, "2024-05-01 10:02:00", Qt::black},
        {"talk.aac", RECORD_TYPE_AUDIO, "2024-05-01 10:03:00", Qt::black},
    };
    for (const auto& r : rows) {
        const QString path = folder + "/" + r.name;
        if (r.type == RECORD_TYPE_PICTURE) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(r.colour);
            ASSERT_TRUE(picture.save(path, "JPG"));
        }
        RecordRow row;
        row.strFilePath = path;
        row.strFileName = r.name;
        row.nRecordType = r.type;
        row.llFileSize = QFileInfo(path).size();
        row.strStartTime = r.start;
        row.strEndTime = QDateTime::fromString(r.start, "yyyy-MM-dd hh:mm:ss").addSecs(3).toString("yyyy-MM-dd hh:mm:ss");
        ASSERT_TRUE(CsRecordsTable().Insert(row));
    }
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(Managed(m_window.get()));
    ASSERT_NO_FATAL_FAILURE(Search(0, 3, 4));
    XThumbnailPanel* panel = Thumbnails();

    // The sound: its picture in the middle of the area above the controls, no message.
    const QImage audioPicture = QImage(CsSessionMgr::SkinFolder() + "play_audio.png").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(audioPicture.size(), QSize(56, 56));
    const auto expectAudioPicture = [&](CsPlay* play, const QImage& shot) {
        QWidget* center = play->findChild<QWidget*>("wigCenter");
        ASSERT_NE(center, nullptr);
        const QRect area = In(play, center);
        const QPoint topLeft(area.left() + area.width() / 2 - 28, area.top() + area.height() / 2 - 28);
        int drawn = 0, same = 0;
        for (int y = 0; y < 56; ++y)
            for (int x = 0; x < 56; ++x) {
                const QRgb p = audioPicture.pixel(x, y);
                if (qAlpha(p) < 250) continue;
                ++drawn;
                same += Near(shot.pixel(topLeft + QPoint(x, y)), p, 24);
            }
        ASSERT_GT(drawn, 200) << "the audio picture is mostly transparent";
        // The message may cross the picture's lower part: most of it shows all the same.
        EXPECT_GT(same, drawn * 7 / 10) << same << " of " << drawn << " pixels of the audio picture";
    };
    CsPlay* play = Open(panel, 0, false);
    ASSERT_NE(play, nullptr);
    QImage shot = Screen(play, "player-audio");
    ASSERT_NO_FATAL_FAILURE(expectAudioPicture(play, shot));
    EXPECT_EQ(Count(shot, MessageBand(play), Red), 0) << "a message though the file is there";
    QTest::mouseClick(play->closeButton(), Qt::LeftButton);

    // The sound whose file has gone: the picture and the red message.
    play = Open(panel, 1, false);
    ASSERT_NE(play, nullptr);
    shot = Screen(play, "player-audio-missing");
    ASSERT_NO_FATAL_FAILURE(expectAudioPicture(play, shot));
    EXPECT_GT(Count(shot, MessageBand(play), Red), 150) << "no red message over the player";
    QTest::mouseClick(play->closeButton(), Qt::LeftButton);

    // The pictures: the newer one fills the area in its colour; a step back past the first
    // of the list says so in red at the bottom. The tips' clock stands still: a tip stays
    // however long the machine takes to show it.
    play = Open(panel, 2, true);
    ASSERT_NE(play, nullptr);
    quint64 tipClock = 1000;
    play->SetTipClock([&] { return tipClock; });
    shot = Screen(play, "viewer-picture");
    QWidget* center = play->findChild<QWidget*>("wigCenter");
    const QPoint middle = In(play, center).center();
    EXPECT_TRUE(Near(shot.pixel(middle), qRgb(0, 255, 0), 40)) << std::hex << shot.pixel(middle);
    EXPECT_EQ(Count(shot, TipBand(play), Red), 0);
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnNext"));
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnNext"));
    ASSERT_EQ(play->index(), 3);
    shot = Screen(play, "viewer-last");
    EXPECT_TRUE(Near(shot.pixel(middle), qRgb(255, 0, 0), 40)) << std::hex << shot.pixel(middle);
    EXPECT_GT(Count(shot, TipBand(play), Red), 100) << "no red tip at the last picture";
    // The viewer steps over the sounds: the first picture is the list's third entry.
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnLastPrev"));
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnPrev"));
    ASSERT_EQ(play->index(), 2);
    shot = Screen(play, "viewer-first");
    EXPECT_GT(Count(shot, TipBand(play), Red), 100) << "no red tip at the first picture";
    // Three seconds after it was first shown, the tip goes at the next paint.
    tipClock += 3000;
    shot = Screen(play, "viewer-tip-gone");
    EXPECT_EQ(Count(shot, TipBand(play), Red), 0) << "the tip outlasts its three seconds";

    // A picture whose file has gone meanwhile: no picture, the message in red.
    ASSERT_TRUE(QFile::remove(folder + "/second.jpg"));
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnLastNext"));
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnPrev"));
    ASSERT_EQ(play->index(), 2);
    shot = Screen(play, "viewer-missing");
    EXPECT_FALSE(Near(shot.pixel(middle), qRgb(0, 255, 0), 60)) << "the gone picture still shows";
    EXPECT_GT(Count(shot, MessageBand(play), Red), 150) << "no red message for the gone picture";
    QTest::mouseClick(play->closeButton(), Qt::LeftButton);

    // A recorder's pictures: their copies come with the thumbnails. One copy gone: its
    // message in red.
    ASSERT_TRUE(LoginAndWait("SE-P"));
    ASSERT_NO_FATAL_FAILURE(SelectRecorder("SE-P"));
    ASSERT_NO_FATAL_FAILURE(Search(1, 1, 2));
    panel = Thumbnails();
    play = Open(panel, 0, true);
    ASSERT_NE(play, nullptr);
    play->SetTipClock([] { return quint64(1000); });
    shot = Screen(play, "viewer-recorder");
    ASSERT_TRUE(QFile::remove(CsSessionMgr::DataFolder() + "/Snapshot/" + Page()->records()[1].strFileName));
    ASSERT_NO_FATAL_FAILURE(Press(play, "btnNext"));
    ASSERT_EQ(play->index(), 1);
    shot = Screen(play, "viewer-recorder-missing");
    EXPECT_GT(Count(shot, MessageBand(play), Red), 150) << "no red message for the gone copy";
    QTest::mouseClick(play->closeButton(), Qt::LeftButton);
}

// A recorder video downloaded and converted to MP4 is listed on the PC with the MP4's own
// size, the size of the file on disk.
TEST_F(SightX11, ConvertedRecordingIsListedWithTheMp4Size)
{
    Create("SE-C");
    ASSERT_NO_FATAL_FAILURE(MakeSamples("SE-C", {"--videos", "1", "--pictures", "0", "--audio", "0", "--seconds", "6"}));
    ASSERT_NO_FATAL_FAILURE(StartWindow(1));
    ASSERT_TRUE(LoginAndWait("SE-C"));
    ASSERT_NO_FATAL_FAILURE(SelectRecorder("SE-C"));
    ASSERT_NO_FATAL_FAILURE(Search(1, 0, 1));
    const qint64 recorderSize = Page()->records().first().llFileSize;
    const QString recorderCell = Cell(Page()->table(), 1, 4);

    CsSessionMgr::instance()->SetCovert(true);
    QTest::mouseClick(Page()->form().btnTSelectAll, Qt::LeftButton);
    const int tipsBefore = m_tips.size();
    QTest::mouseClick(Page()->form().btnTDelete, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] {
        const QString tips = m_tips.mid(tipsBefore).join('|');
        return tips.contains(T("Msg_dloadfinished")) || tips.contains(T("T_downerrtimes").section('%', 0, 0));
    })) << m_tips.mid(tipsBefore).join('|').toStdString();
    ASSERT_TRUE(m_tips.mid(tipsBefore).contains(T("Msg_dloadfinished"))) << m_tips.join('|').toStdString();

    QStringList mp4s;
    QDirIterator it(m_dir.path() + "/save", {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) mp4s << it.next();
    ASSERT_EQ(mp4s.size(), 1);
    const qint64 mp4Size = QFileInfo(mp4s.first()).size();
    const QString mp4Cell = QString::asprintf("%.2fMB", double(mp4Size >> 10) / 1024.0);
    ASSERT_NE(mp4Size, recorderSize);

    ASSERT_NO_FATAL_FAILURE(Search(0, 0, 1));
    EXPECT_EQ(Page()->records().first().strFileName, QFileInfo(mp4s.first()).fileName());
    EXPECT_EQ(Page()->records().first().llFileSize, mp4Size);
    EXPECT_EQ(Cell(Page()->table(), 1, 4), mp4Cell) << "the recorder's file was listed as " << recorderCell.toStdString();
}

// At the main window's default size, in English and in Chinese, every item of the source
// and type boxes shows whole on the screen: its ink is as wide as the text drawn freely,
// and ends before the box's arrow.
TEST_F(SightX11, SourceAndTypeBoxesShowTheirWholeTexts)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    ASSERT_TRUE(Managed(m_window.get()));
    ASSERT_EQ(m_x.geometry(m_window->winId()).size(), QSize(1034, 768));
    QTest::mouseClick(m_window->form().btnFile, Qt::LeftButton);
    for (QPushButton* language : {m_window->form().btnLanEn, m_window->form().btnLanChn}) {
        const bool english = language == m_window->form().btnLanEn;
        SCOPED_TRACE(english ? "English" : "Chinese");
        QTest::mouseClick(language, Qt::LeftButton);
        for (QComboBox* box : {Page()->form().cmbFileSrc, Page()->form().cmbFileType}) {
            for (int i = 0; i < box->count(); ++i) {
                box->setCurrentIndex(i);
                const QString text = box->itemText(i);
                const QImage shot = Screen(m_window.get(), english ? "boxes-english" : "boxes-chinese");
                // Inside the border, left of the arrow's 20 pixels.
                const QRect area = In(m_window.get(), box).adjusted(1, 1, -21, -1);
                const auto ink = InkColumns(shot, area);
                ASSERT_GE(ink.first, 0) << text.toStdString() << ": no text in the box";
                const int width = ink.second - ink.first + 1;
                EXPECT_GE(width, InkWidthOf(text, box->font()) - 1)
                    << box->objectName().toStdString() << " shows only part of " << text.toStdString();
                EXPECT_LT(ink.second, area.right() - 1) << text.toStdString() << " runs into the box's edge";
            }
        }
    }
}

// Clicks on the table's header row (its check-all box, a title) and on a data row leave the
// header row in its grey; the data row still shows its selection.
TEST_F(SightX11, HeaderRowStaysGreyAfterClicks)
{
    for (int i = 0; i < 2; ++i) {
        RecordRow row;
        row.strFilePath = m_dir.path() + QString("/clip%1.mp4").arg(i);
        row.strFileName = QString("clip%1.mp4").arg(i);
        row.nRecordType = RECORD_TYPE_VIDEO;
        row.llFileSize = 1 << 20;
        row.strStartTime = QString("2024-05-01 10:0%1:00").arg(i);
        row.strEndTime = QString("2024-05-01 10:0%1:30").arg(i);
        ASSERT_TRUE(CsRecordsTable().Insert(row));
    }
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    ASSERT_NO_FATAL_FAILURE(Search(0, 0, 2));
    QTableWidget* table = Page()->table()->table();
    const auto cellCentre = [&](int row, int column) {
        return table->visualItemRect(table->item(row, column)).center();
    };
    // Grey pixels of the header row away from its texts and its box: each cell's right end.
    const auto headerGrey = [&](const QImage& shot) {
        int grey = 0, all = 0;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QRect cell = table->visualItemRect(table->item(0, c));
            const QPoint p = table->viewport()->mapTo(m_window.get(), QPoint(cell.right() - 4, cell.center().y()));
            for (int dy = -8; dy <= 8; dy += 4) {
                ++all;
                grey += shot.pixel(p + QPoint(0, dy)) == qRgb(240, 240, 240);
            }
        }
        return grey == all;
    };
    QImage shot = Screen(m_window.get(), "table-before");
    ASSERT_TRUE(headerGrey(shot)) << "the header row is not grey to begin with";

    const struct {
        const char* what;
        int row, column;
    } clicks[] = {{"the name title", 0, 1}, {"the check-all box", 0, 0}, {"a data row", 1, 2}, {"the time title", 0, 3}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.what);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(click.row, click.column));
        shot = Screen(m_window.get(), "table-clicked");
        EXPECT_TRUE(headerGrey(shot));
    }
    // The check-all box was clicked once: both rows checked; the data row's click unchecked one.
    EXPECT_EQ(Page()->table()->GetCheckedRows(), QList<int>{2});
    // The data row clicked last still shows its selection (not the grey or white of a row).
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(1, 2));
    shot = Screen(m_window.get(), "table-row-selected");
    const QRect cell = table->visualItemRect(table->item(1, 2));
    const QPoint p = table->viewport()->mapTo(m_window.get(), QPoint(cell.right() - 4, cell.center().y()));
    EXPECT_NE(shot.pixel(p), qRgb(255, 255, 255));
    EXPECT_NE(shot.pixel(p), qRgb(240, 240, 240));
}

// The files table fills its place below the page's buttons from its first showing on, after
// visits to other pages and when the window manager maximises the window: its page fills
// the right panel, and its bottom and right borders on the screen lie at the edges of its
// place. The upgrade page's table, which no layout places, follows its holder as well (to its
// maximised size).
TEST_F(SightX11, TablesFillTheirPlaceAcrossPagesAndAMaximise)
{
    RecordRow row;
    row.strFilePath = m_dir.path() + "/clip.mp4";
    row.strFileName = "clip.mp4";
    row.nRecordType = RECORD_TYPE_VIDEO;
    row.llFileSize = 1 << 20;
    row.strStartTime = "2024-05-01 10:00:00";
    row.strEndTime = "2024-05-01 10:00:30";
    ASSERT_TRUE(CsRecordsTable().Insert(row));
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    QWidget* window = m_window.get();
    CsTableWidget* files = Page()->table();
    CsTableWidget* upgrades = m_window->upgradePage()->findChild<CsTableWidget*>();
    ASSERT_NE(upgrades, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "first shown"));
    ASSERT_NO_FATAL_FAILURE(Search(0, 0, 1));
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "searched"));
    for (QPushButton* other : {m_window->form().btnUpgrade, m_window->form().btnAppInstall, m_window->form().btnDevMgr}) {
        QTest::mouseClick(other, Qt::LeftButton);
        ASSERT_TRUE(WaitUntilDrawn(window));
        if (other == m_window->form().btnUpgrade) {
            ASSERT_NO_FATAL_FAILURE(ExpectTableFills(upgrades, "upgrade page"));
        }
        QTest::mouseClick(m_window->form().btnFile, Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, other->objectName().toLatin1().constData()));
    }
    QTest::mouseClick(Page()->form().btnTMap, Qt::LeftButton);
    QTest::mouseClick(Page()->form().btnTList, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "thumbnails and back"));

    // Maximised by the window manager, on either page.
    ASSERT_NO_FATAL_FAILURE(Maximise(true));
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "maximised"));
    QTest::mouseClick(m_window->form().btnUpgrade, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(upgrades, "upgrade page maximised"));
}

// The page in view keeps to the window's size whenever it changes, not only when shown: when
// the window manager maximises the window and when it restores it (a page shown while
// maximised included), and when the user resizes it (wider only, then both ways). So does a
// page shown after a resize that left the window's height as it was.
TEST_F(SightX11, PageFollowsTheWindowThroughARestoreAndResizes)
{
    ASSERT_NO_FATAL_FAILURE(StartWindow(0));
    ASSERT_TRUE(Managed(m_window.get()));
    const QSize normal = m_x.geometry(m_window->winId()).size();
    CsTableWidget* files = Page()->table();
    CsTableWidget* upgrades = m_window->upgradePage()->findChild<CsTableWidget*>();
    ASSERT_NE(upgrades, nullptr);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "normal"));
    ASSERT_NO_FATAL_FAILURE(Maximise(true));
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "maximised in view"));
    QTest::mouseClick(m_window->form().btnUpgrade, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(upgrades, "upgrade page shown maximised"));
    QTest::mouseClick(m_window->form().btnFile, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "shown maximised"));
    ASSERT_NO_FATAL_FAILURE(Maximise(false));
    ASSERT_EQ(m_window->size(), normal);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "restored"));

    QTest::mouseClick(m_window->form().btnUpgrade, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(upgrades, "upgrade page restored"));
    ASSERT_NO_FATAL_FAILURE(ResizeTo(normal + QSize(120, 0)));
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(upgrades, "upgrade page wider"));
    QTest::mouseClick(m_window->form().btnFile, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "shown after a wider window"));
    ASSERT_NO_FATAL_FAILURE(ResizeTo(normal + QSize(60, 90)));
    ASSERT_NO_FATAL_FAILURE(ExpectTableFills(files, "resized"));
}

// Starts the tests above on a private desktop managed by openbox.
TEST(ProgramOnDesktop, WhatTheUserSees)
{
    if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    if (!qEnvironmentVariable("VQR_SIGHT_X11").isEmpty()) GTEST_SKIP();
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
    env.insert("VQR_SIGHT_X11", "1");
    SetXvfbChildSanitizerOptions(env);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // These tests, or those of them the run's own filter names.
    QStringList named;
    for (const QString& pattern : QString::fromStdString(::testing::GTEST_FLAG(filter)).split(':'))
        if (pattern.startsWith("SightX11.")) named << pattern;
    const QString filter = named.isEmpty() ? QStringLiteral("SightX11.*") : named.join(':');
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    const bool finished = run.waitForFinished(kChildRunLimitMs);
    const std::string stacks = finished ? std::string() : StacksOf(run.processId());
    const QByteArray output = run.readAll();
    ASSERT_TRUE(finished) << output.toStdString() << stacks;
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
}

// The sample maker: --help prints its usage and makes nothing; an unknown option is refused
// and makes nothing; a folder named like an option is a folder after "--".
TEST(SampleMaker, HelpAndUnknownOptions)
{
    const QString maker = QString::fromUtf8(VQR_TEST_BIN_DIR) + "/VQR/vqr-make-samples";
    if (!QFile::exists(maker)) GTEST_SKIP() << "the sample maker is not built";
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    const auto run = [&](const QStringList& args, QByteArray* out, QByteArray* err) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(maker, args);
        EXPECT_TRUE(p.waitForFinished(kHangGuardMs));
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const auto entries = [&] { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };
    QByteArray out, err;
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        EXPECT_EQ(run({help}, &out, &err), 0) << err.toStdString();
        EXPECT_TRUE(out.contains("vqr-make-samples [options] [--] <recorder folder>")) << out.toStdString();
        EXPECT_TRUE(out.contains("--videos N")) << out.toStdString();
        EXPECT_EQ(entries(), QStringList());
    }
    EXPECT_EQ(run({"rec", "--help"}, &out, &err), 0);
    EXPECT_EQ(entries(), QStringList());
    const struct {
        QStringList args;
        const char* said;
    } refused[] = {
        {{"--bogus", "rec"}, "unknown option: --bogus"},
        {{"rec", "-x"}, "unknown option: -x"},
        {{"-"}, "unknown option: -"},
        {{}, "no recorder folder given"},
        {{"rec", "other"}, "one recorder folder only"},
        {{"rec", "--videos"}, "--videos needs a value"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        EXPECT_EQ(run(r.args, &out, &err), 2);
        EXPECT_TRUE(err.contains(r.said)) << err.toStdString();
        EXPECT_TRUE(err.contains("vqr-make-samples [options]")) << "the usage follows the error";
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        EXPECT_EQ(entries(), QStringList());
    }
    // A folder whose name starts with "-", given after "--": made as asked, nothing else.
    EXPECT_EQ(run({"--videos", "0", "--pictures", "0", "--audio", "0", "--", "-odd"}, &out, &err), 0) << err.toStdString();
    EXPECT_EQ(entries(), QStringList{"-odd"});
    EXPECT_TRUE(QFileInfo(dir.path() + "/-odd/storage/Record/video").isDir());
    EXPECT_TRUE(QFile::exists(dir.path() + "/-odd/password"));
}
}  // namespace DesktopSightTest_cpp
