// The thumbnail panel, its items and their loaders: downloads (with a stand-in copy of the
// recorder file), MP4 conversion checked with ffprobe, names and collisions, deletion,
// progress and the panel's layout and scrolling.
#include "CsRecordsTable.h"
#include "EventManager.h"
#include "TestSupport.h"
#include "XThumbLoader.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"
#include "VQR9Linker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QWaitCondition>
#include <atomic>
#include <gtest/gtest.h>

// This file's own names, apart from the other test sources built with it.
namespace ThumbnailsTest_cpp {
namespace {

QString BinDir()
{
    return QString::fromUtf8(VQR_TEST_BIN_DIR);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QString RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kHangGuardMs) || p.exitCode() != 0) return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Sample recordings made once per run by the simulated recorder's sample maker: a KLAV
// video (.kav) and an H.264 elementary stream (.264), one second at 25 frames each.
struct Samples {
    QTemporaryDir dir;
    QString kav, h264;
    Samples()
    {
        const QString maker = BinDir() + "/VQR/vqr-make-samples";
        if (!QFile::exists(maker)) return;
        for (bool plain : {false, true}) {
            const QString rec = dir.path() + (plain ? "/plain/SN" : "/klav/SN");
            QStringList args{rec, "--videos", "1", "--pictures", "0", "--audio", "0", "--seconds", "1"};
            if (plain) args << "--plain";
            QProcess p;
            p.start(maker, args);
            p.waitForFinished(kHangGuardMs);
            const QStringList files = QDir(rec + "/storage/Record/video").entryList(QDir::Files);
            if (!files.isEmpty()) (plain ? h264 : kav) = rec + "/storage/Record/video/" + files[0];
        }
    }
};

Samples& SharedSamples()
{
    static Samples samples;
    return samples;
}

// Collects the tips sent over the event bus (from any thread).
struct TipRecorder : EventHandler {
    TipRecorder() { m_strName = QStringLiteral("SHOW_TIP_TEXT"); }
    void HandleEvent(QString strText, qint64) override
    {
        QMutexLocker lock(&mutex);
        tips.append(strText);
    }
    QStringList Tips()
    {
        QMutexLocker lock(&mutex);
        return tips;
    }
    QMutex mutex;
    QStringList tips;
};

// The copy of a recorder file: the "device path" names a local file, copied in 4 KB blocks
// with a progress report each. A copy can be made to fail half-way or to wait until stopped.
struct FakeLink {
    std::atomic<bool> failHalfway{false};
    std::atomic<bool> waitForStop{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> copying{false};
    std::atomic<int> calls{0};
    // Holds the copy after its first progress report until the GUI thread has shown it. The
    // flag is relaxed on purpose: it orders nothing for the thread checker, so what the GUI
    // thread read while showing stays unordered against what the loader does next.
    std::atomic<bool> holdUntilProgressShown{false};
    std::atomic<bool> progressShown{false};

    bool Copy(const QString& from, const QString& to, void (*cb)(const char16_t*, uint64_t, unsigned int), unsigned user)
    {
        ++calls;
        const QByteArray data = ReadAll(from);
        QFile out(to);
        if (!out.open(QIODevice::WriteOnly)) return false;
        copying = true;
        for (int pos = 0; pos < data.size(); pos += 4096) {
            out.write(data.mid(pos, 4096));
            out.flush();
            cb(u"", uint64_t(qMin(data.size(), pos + 4096)), user);
            QElapsedTimer held;
            held.start();
            while (holdUntilProgressShown && !progressShown.load(std::memory_order_relaxed) &&
                   held.elapsed() < kHangGuardMs)
                QThread::msleep(2);
            if (failHalfway && pos >= data.size() / 2) {
                cb(u"", VQR_DOWNLOAD_POS_ERROR, user);
                copying = false;
                return false;
            }
            while (waitForStop && !stopped) QThread::msleep(2);
            if (stopped) {
                copying = false;
                return false;
            }
        }
        cb(u"", VQR_DOWNLOAD_POS_END, user);
        copying = false;
        return true;
    }
};

class Thumbnails : public ::testing::Test {
protected:
    Thumbnails()
    {
        m_scope.session()->GetDatabase();
        m_scope.session()->SetSavePath(m_dir.path() + "/save/");
        QDir().mkpath(m_dir.path() + "/save");
        m_tips = std::make_shared<TipRecorder>();
        EventManager::GetInstance(false)->Register(m_tips, 4711);
        XThumbLoader::SetDownloadFunctions(
            [this](int, const QString& dev, const QString& local, void (*cb)(const char16_t*, uint64_t, unsigned int),
                   unsigned user) { return m_link.Copy(dev, local, cb, user); },
            [this](int) { m_link.stopped = true; });
    }
    ~Thumbnails() override
    {
        XThumbnailPanel::WaitAllLoaders();
        XThumbLoader::SetDownloadFunctions(nullptr, nullptr);
        EventManager::GetInstance(false)->Unregister(QStringLiteral("SHOW_TIP_TEXT"), 4711);
    }
    FileRecord RecorderFile(const QString& devPath, const QString& name, int type = 0)
    {
        FileRecord rec;
        rec.strDevPath = devPath;
        rec.strFileName = name;
        rec.llFileSize = QFileInfo(devPath).size();
        rec.nRecordType = type;
        rec.stStartTime = {2024, 3, 4, 5, 6, 7};
        rec.stEndTime = {2024, 3, 4, 5, 6, 8};
        return rec;
    }
    // Downloads one record through an item; returns the finish signal's success.
    bool Download(XThumbnailPanelItem& item, const FileRecord& rec, bool convert, const QString& dir)
    {
        // The loader's thread emits the finish: a spy would append to its list there while
        // this thread reads it. The count and the result are atomics instead.
        std::atomic<int> finished{0};
        std::atomic<bool> success{false};
        const QMetaObject::Connection counting = QObject::connect(
            &item, &XThumbnailPanelItem::DownloadFileFinish, &item,
            [&](const QString&, bool bSuccess) {
                success = bSuccess;
                ++finished;
            },
            Qt::DirectConnection);
        item.SetFileRecord(rec, 0);
        item.StartDownload(dir, convert, "SN-T");
        EXPECT_TRUE(WaitFor([&] { return finished.load() == 1; }));
        XThumbnailPanel::WaitAllLoaders();
        QCoreApplication::processEvents();
        QObject::disconnect(counting);
        return finished.load() == 1 && success.load();
    }
    struct Row {
        QString path, name;
        int backup = 0;
    };
    QList<Row> Rows()
    {
        QList<Row> rows;
        QSqlQuery q(*m_scope.session()->GetDatabase());
        q.exec("SELECT FilePath, FileName, BackupStatus FROM Records ORDER BY FilePath");
        while (q.next()) rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()});
        return rows;
    }
    QString Save() const { return m_dir.path() + "/save/SN-T/user"; }

    SessionScope m_scope;
    QTemporaryDir m_dir;
    std::shared_ptr<TipRecorder> m_tips;
    FakeLink m_link;
};

TEST_F(Thumbnails, DownloadWithConversionGivesAnH264Mp4AndOneRow)
{
    Samples& s = SharedSamples();
    if (s.kav.isEmpty() || s.h264.isEmpty()) GTEST_SKIP() << "the sample maker is not built";
    struct Case {
        QString source, name;
        int frames;  // -1: count the source's with ffprobe
    };
    const Case cases[] = {{s.kav, "20240304050607_0001.kav", 25}, {s.h264, "20240304050607_0002.264", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        XThumbnailPanelItem item;
        QSignalSpy pos(&item, &XThumbnailPanelItem::DownloadPos);
        ASSERT_TRUE(Download(item, RecorderFile(c.source, c.name), true, Save()));
        const QString mp4 = Save() + "/" + c.name.left(c.name.size() - 3) + "mp4";
        ASSERT_TRUE(QFile::exists(mp4));
        EXPECT_FALSE(QFile::exists(Save() + "/" + c.name)) << "the source goes after the row names the MP4";
        EXPECT_EQ(RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                                  "csv=p=0", mp4}),
                  "h264");
        const QStringList count{"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0"};
        const QString want = c.frames >= 0 ? QString::number(c.frames) : RunTool("ffprobe", count + QStringList{c.source});
        EXPECT_EQ(RunTool("ffprobe", count + QStringList{mp4}), want);
        EXPECT_TRUE(item.IsStored());
        EXPECT_FALSE(item.IsDownloading());
        ASSERT_GE(pos.count(), 1);
        EXPECT_EQ(pos.last()[1].toInt(), 100);
    }
    const QList<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2);
    for (const Row& r : rows) {
        EXPECT_TRUE(r.path.endsWith(".mp4") && r.name.endsWith(".mp4")) << r.path.toStdString();
        EXPECT_EQ(r.backup, 1);
    }
}

// The GUI thread shows the copy's progress while the loader goes on: the copy ends, the file
// is converted and the record names the MP4 on the loader's thread. The item takes what it
// shows from the event, never from the record the loader is changing (the thread checker
// reported the item's read of the local path against the loader's change of it).
TEST_F(Thumbnails, ProgressShownWhileTheLoaderRenamesItsRecord)
{
    Samples& s = SharedSamples();
    if (s.kav.isEmpty()) GTEST_SKIP() << "the sample maker is not built";
    XThumbnailPanelItem item;
    QObject::connect(&item, &XThumbnailPanelItem::DownloadPos,
                     [this] { m_link.progressShown.store(true, std::memory_order_relaxed); });
    m_link.holdUntilProgressShown = true;
    ASSERT_TRUE(Download(item, RecorderFile(s.kav, "20240304050607_0003.kav"), true, Save()));
    EXPECT_TRUE(m_link.progressShown.load());
    EXPECT_TRUE(item.IsStored());
    EXPECT_EQ(item.Loader().Record().strFilePath, Save() + "/20240304050607_0003.mp4");
}

TEST_F(Thumbnails, DownloadWithoutConversionIsByteExact)
{
    const QString src = m_dir.path() + "/rec/a.kav";
    QByteArray data(50000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 300);
    ASSERT_TRUE(WriteAll(src, data));
    XThumbnailPanelItem item;
    ASSERT_TRUE(Download(item, RecorderFile(src, "20240304050607.kav"), false, Save()));
    const QString local = Save() + "/20240304050607.kav";
    EXPECT_EQ(RunTool("sha256sum", {local}).section(' ', 0, 0), RunTool("sha256sum", {src}).section(' ', 0, 0));
    ASSERT_EQ(Rows().size(), 1);
    EXPECT_EQ(Rows()[0].path, local);
    EXPECT_EQ(item.Loader().Record().strFilePath, local);
}

TEST_F(Thumbnails, HostileNamesStayInTheFolderAndNothingIsOverwritten)
{
    const QString src = m_dir.path() + "/rec/a.kav";
    ASSERT_TRUE(WriteAll(src, "recording"));
    // A file the table does not know, under the name the next download would take.
    ASSERT_TRUE(WriteAll(Save() + "/20240304050607.kav", "precious"));
    struct Case {
        QString name;
        QString stored;  // file name inside Save()
    };
    const Case cases[] = {
        {"20240304050607.kav", "20240304050607_2.kav"},
        {"20240304050607.kav", "20240304050607_3.kav"},  // one row matches now: _2 + 1
        {"../../x.kav", "x.kav"},
        {"a/../../b.kav", "ab.kav"},
        {QString::fromUtf8("2024'张三\x01.kav"), QString::fromUtf8("2024'张三.kav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        XThumbnailPanelItem item;
        ASSERT_TRUE(Download(item, RecorderFile(src, c.name), false, Save()));
        EXPECT_EQ(item.Loader().Record().strFilePath, Save() + "/" + c.stored);
        EXPECT_EQ(ReadAll(Save() + "/" + c.stored), QByteArray("recording"));
    }
    EXPECT_EQ(ReadAll(Save() + "/20240304050607.kav"), QByteArray("precious"));
    // Everything stays in the folder; each row names its file, the quote and CJK intact.
    const QStringList files = QDir(m_dir.path() + "/save").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(files, QStringList{"SN-T"});
    const QList<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 5);
    for (const Row& r : rows) {
        EXPECT_EQ(QFileInfo(r.path).path(), Save());
        EXPECT_TRUE(QFile::exists(r.path));
    }
    QString path;
    EXPECT_TRUE(CsRecordsTable().FindByFileName(QString::fromUtf8("2024'张三\x01.kav"), &path));
    EXPECT_EQ(path, Save() + "/" + QString::fromUtf8("2024'张三.kav"));
}

TEST_F(Thumbnails, SafeNamesAndPlannedPaths)
{
    const struct {
        const char* in;
        const char* out;
    } names[] = {{"../../x", "x"}, {"a/b\\c", "abc"}, {"", "unknown"}, {"..", "unknown"}, {"/", "unknown"},
                 {"\x01\x1f ok \x7f", "ok"}, {".hidden", "hidden"}, {"O'Brien 张", "O'Brien 张"}};
    for (const auto& n : names) EXPECT_EQ(XThumbLoader::SafeName(QString::fromUtf8(n.in)), QString::fromUtf8(n.out)) << n.in;

    const QString dir = m_dir.path() + "/p";
    RecordRow row;
    for (const char* stored : {"/abc.kav", "/abc_2.kav"}) {
        row.strFilePath = dir + stored;
        ASSERT_TRUE(CsRecordsTable().Insert(row));
    }
    EXPECT_EQ(XThumbLoader::PlanPath(dir, "abc.kav"), dir + "/abc_3.kav");
    ASSERT_TRUE(WriteAll(dir + "/abc_3.kav", "x"));
    EXPECT_EQ(XThumbLoader::PlanPath(dir, "abc.kav"), dir + "/abc_4.kav");
    EXPECT_EQ(XThumbLoader::PlanPath(dir, "new.kav"), dir + "/new.kav");
    // '%' and '_' in names match only themselves.
    EXPECT_EQ(XThumbLoader::PlanPath(dir, "a%c.kav"), dir + "/a%c.kav");
}

TEST_F(Thumbnails, FailedStoppedAndRoomlessDownloadsLeaveNothing)
{
    const QString src = m_dir.path() + "/rec/big.kav";
    ASSERT_TRUE(WriteAll(src, QByteArray(64 * 1024, 'k')));

    // Half-way failure: no file, no row, a failed finish, the bar hidden.
    m_link.failHalfway = true;
    XThumbnailPanelItem failing;
    EXPECT_FALSE(Download(failing, RecorderFile(src, "fail.kav"), false, Save()));
    EXPECT_FALSE(QFile::exists(Save() + "/fail.kav"));
    EXPECT_FALSE(failing.IsDownloading());
    EXPECT_TRUE(m_tips->Tips().contains(GetLanguageText("Msg_filedownloaderr").arg("fail.kav")));
    m_link.failHalfway = false;

    // No room: the claimed size is beyond any disk.
    XThumbnailPanelItem roomless;
    FileRecord huge = RecorderFile(src, "huge.kav");
    huge.llFileSize = qint64(1) << 60;
    EXPECT_FALSE(Download(roomless, huge, false, Save()));
    EXPECT_TRUE(m_tips->Tips().contains(GetLanguageText("T_nospace").arg("huge.kav")));
    EXPECT_EQ(m_link.calls.load(), 1);

    // Stopped while copying: the worker removes the partial file; no finish is reported.
    m_link.waitForStop = true;
    XThumbnailPanelItem stopped;
    QSignalSpy finished(&stopped, &XThumbnailPanelItem::DownloadFileFinish);
    stopped.SetFileRecord(RecorderFile(src, "stop.kav"), 0);
    stopped.StartDownload(Save(), false, "SN-T");
    ASSERT_TRUE(WaitFor([&] { return m_link.copying.load(); }));
    stopped.StopLoader();
    XThumbnailPanel::WaitAllLoaders();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(QFile::exists(Save() + "/stop.kav"));
    EXPECT_TRUE(Rows().isEmpty());
}

TEST_F(Thumbnails, NoRoomOnASmallDiskWritesNothing)
{
    const QString mount = m_dir.path() + "/small";
    QDir().mkpath(mount);
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=12m", "tmpfs", mount}) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    m_scope.session()->SetSavePath(mount + "/");
    const QString src = m_dir.path() + "/rec/a.kav";
    ASSERT_TRUE(WriteAll(src, QByteArray(3 * 1024 * 1024, 'a')));  // 3 + 10 MB > 12 MB free
    XThumbnailPanelItem item;
    EXPECT_FALSE(Download(item, RecorderFile(src, "a.kav"), false, mount + "/SN-T/user"));
    EXPECT_TRUE(m_tips->Tips().contains(GetLanguageText("T_nospace").arg("a.kav")));
    EXPECT_TRUE(QDir(mount).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(Rows().isEmpty());
    QProcess::execute("umount", {mount});
}

// Conversion is for videos: a picture or audio file is stored as it came, with success; a
// video whose conversion fails is reported failed but keeps its file and row, shown stored.
TEST_F(Thumbnails, ConversionOnlyForVideosAndAFailedOneKeepsTheCopy)
{
    const QString src = m_dir.path() + "/rec/p.jpg";
    ASSERT_TRUE(WriteAll(src, "jpeg bytes"));
    const struct {
        const char* name;
        int type;
        bool success;
    } cases[] = {{"20240304050607.jpg", 9, true}, {"20240304050608.aac", 18, true}, {"20240304050609.kav", 0, false},
                 {"20240304050610.MP4", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XThumbnailPanelItem item;
        EXPECT_EQ(Download(item, RecorderFile(src, c.name, c.type), true, Save()), c.success);
        EXPECT_EQ(ReadAll(Save() + "/" + c.name), QByteArray("jpeg bytes"));
        EXPECT_TRUE(item.IsStored());
        EXPECT_FALSE(item.IsDownloading());
    }
    EXPECT_EQ(QDir(Save()).entryList(QDir::Files).size(), 4) << "no half-made MP4 is left";
    EXPECT_EQ(Rows().size(), 4);
}

TEST_F(Thumbnails, ConversionOfAnUnreadableFileFails)
{
    const QString junk = m_dir.path() + "/junk.kav";
    ASSERT_TRUE(WriteAll(junk, QByteArray(10000, 'j')));
    EXPECT_FALSE(XThumbLoader::ConvertToMp4(junk.toUtf8().constData(), (m_dir.path() + "/junk.mp4").toUtf8().constData()));
    EXPECT_FALSE(XThumbLoader::ConvertToMp4((m_dir.path() + "/missing.kav").toUtf8().constData(),
                                            (m_dir.path() + "/m.mp4").toUtf8().constData()));
}

// Thumbnails of pictures (the picture itself, copied first from a recorder) and of audio
// (the audio icon), scaled to fit 189 x 146; videos get none yet, and their play icon says so.
TEST_F(Thumbnails, PictureAndAudioThumbnails)
{
    const QString jpg = m_dir.path() + "/pc/p.jpg";
    QDir().mkpath(m_dir.path() + "/pc");
    if (QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=640x480:rate=1", "-frames:v", "1", jpg}) != 0)
        GTEST_SKIP() << "ffmpeg is not usable";
    QWidget parent;
    parent.resize(820, 400);
    XThumbnailPanel panel(&parent);
    parent.show();
    FileRecord pc;
    pc.strFileName = "p.jpg";
    pc.strFilePath = jpg;
    pc.nRecordType = 9;
    FileRecord recorderPicture = RecorderFile(jpg, "20240304050607.jpg", 9);
    FileRecord audio = RecorderFile(jpg, "20240304050607.aac", 18);
    FileRecord video = RecorderFile(jpg, "20240304050607.kav", 0);
    panel.AddItem(pc, "SN", 0);
    panel.AddItem(recorderPicture, "SN", 42);
    panel.AddItem(audio, "SN", 42);
    panel.AddItem(video, "SN", 42);
    XThumbnailPanel::WaitAllLoaders();
    QCoreApplication::processEvents();
    const QSize picture(189, 141);  // 640 x 480 within 189 x 146
    EXPECT_EQ(panel.Item(0)->ImageSize(), picture);
    EXPECT_EQ(panel.Item(1)->ImageSize(), picture);
    EXPECT_TRUE(QFile::exists(XThumbLoader::SnapshotFolder() + "20240304050607.jpg")) << "the recorder copy";
    EXPECT_EQ(panel.Item(2)->ImageSize(), QSize(189, 146));  // the audio icon
    EXPECT_TRUE(QFile::exists(XThumbLoader::SnapshotFolder() + "20240304050607.aac"));
    EXPECT_TRUE(panel.Item(3)->ImageSize().isEmpty());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(panel.Item(i)->Loader().m_bSnapshotDone) << i;

    // Shown thumbnails: a click on the play icon opens; the video's only tells it is not loaded.
    panel.Item(2)->repaint();
    QSignalSpy show(&panel, &XThumbnailPanel::ShowItemFile);
    QTest::mouseClick(panel.Item(2), Qt::LeftButton, Qt::NoModifier, XThumbnailPanelItem::ThumbRect().center());
    ASSERT_EQ(show.count(), 1);
    EXPECT_EQ(show[0][0].toInt(), 2);
    QTest::mouseClick(panel.Item(3), Qt::LeftButton, Qt::NoModifier, XThumbnailPanelItem::ThumbRect().center());
    EXPECT_EQ(show.count(), 1);
    EXPECT_EQ(m_tips->Tips().value(m_tips->Tips().size() - 1), GetLanguageText("Msg_filenotload"));
    // A picture opens on a double click only.
    panel.Item(0)->repaint();
    QTest::mouseClick(panel.Item(0), Qt::LeftButton, Qt::NoModifier, XThumbnailPanelItem::ThumbRect().center());
    EXPECT_EQ(show.count(), 1);
    QTest::mouseDClick(panel.Item(0), Qt::LeftButton, Qt::NoModifier, XThumbnailPanelItem::ThumbRect().center());
    EXPECT_EQ(show.count(), 2);

    // Clearing the panel empties the snapshot folder.
    panel.Clear();
    EXPECT_TRUE(QDir(XThumbLoader::SnapshotFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(Thumbnails, ProgressEventsAndEmptyFiles)
{
    XThumbnailPanelItem item;
    FileRecord rec = RecorderFile(m_dir.path() + "/x.kav", "x.kav");
    item.SetFileRecord(rec, 0);
    QSignalSpy pos(&item, &XThumbnailPanelItem::DownloadPos);
    // Progress only shows for a download to the PC (a local path is set).
    item.Loader().SetFileRecord([&] { FileRecord r = rec; r.strFilePath = "/pc/x.kav"; return r; }());
    const struct {
        quint64 total, done;
        int percent;
    } cases[] = {{2048, 512, 25}, {0, 512, 0}, {100, 100, 100}, {3, 1, 33}};
    for (const auto& c : cases) {
        XDealProgressEvent event(c.total, c.done, &item.Loader());
        QCoreApplication::sendEvent(&item, &event);
        ASSERT_FALSE(pos.isEmpty());
        EXPECT_EQ(pos.takeLast()[1].toInt(), c.percent) << c.done << "/" << c.total;
    }
}

TEST_F(Thumbnails, DeleteFilesRemovesFileRowAndEmptyFolder)
{
    const QString dir = m_dir.path() + "/del";
    auto add = [&](const QString& name) {
        RecordRow row;
        row.strFilePath = dir + "/" + name;
        row.strFileName = name;
        EXPECT_TRUE(CsRecordsTable().Insert(row));
        EXPECT_TRUE(WriteAll(row.strFilePath, "x"));
        FileRecord rec;
        rec.strFilePath = row.strFilePath;
        rec.strFileName = name;
        return rec;
    };
    XThumbnailPanelItem first, last;
    first.SetFileRecord(add("one.mp4"), 0);
    last.SetFileRecord(add("two.mp4"), 0);
    first.DeleteFiles(true);
    EXPECT_FALSE(QFile::exists(dir + "/one.mp4"));
    EXPECT_TRUE(QDir(dir).exists()) << "another file is still there";
    last.DeleteFiles(true);
    EXPECT_FALSE(QDir(dir).exists());
    EXPECT_TRUE(Rows().isEmpty());
}

TEST_F(Thumbnails, PanelLayoutScrollingAndDeletion)
{
    QWidget parent;
    parent.resize(820, 400);
    XThumbnailPanel panel(&parent);
    parent.show();
    EXPECT_EQ(panel.size(), QSize(820, 400)) << "the panel fills its parent when shown";
    panel.ArrangeItems();
    EXPECT_EQ(panel.ContentHeight(), 184);
    // Five PC pictures (each with a file and a row) to lay out and delete.
    for (int i = 0; i < 5; ++i) {
        FileRecord rec;
        rec.strFileName = QString("p%1.jpg").arg(i);
        rec.strFilePath = m_dir.path() + "/pics/" + rec.strFileName;
        rec.nRecordType = 9;
        ASSERT_TRUE(WriteAll(rec.strFilePath, "jpg"));
        RecordRow row;
        row.strFilePath = rec.strFilePath;
        row.strFileName = rec.strFileName;
        ASSERT_TRUE(CsRecordsTable().Insert(row));
        panel.AddItem(rec, "SN", 0);
    }
    EXPECT_EQ(panel.ContentHeight(), 368);
    EXPECT_EQ(panel.Item(4)->geometry(), QRect(0, 184, 201, 184));
    EXPECT_EQ(panel.Item(3)->geometry(), QRect(603, 0, 201, 184));

    // Resizing keeps the offset in proportion.
    panel.SetViewOffset(100);
    panel.resize(820, 800);
    EXPECT_EQ(panel.ViewOffset(), 200);
    EXPECT_EQ(panel.Item(4)->geometry().top(), 184 - 200);
    // Content not taller than the view: a release or a wheel step goes back to the top.
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(panel.ViewOffset(), 0);
    panel.resize(820, 200);  // view 175 high under the 25-pixel band
    QWheelEvent horizontal(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&panel, &horizontal);
    EXPECT_EQ(panel.ViewOffset(), 175 / 8);
    panel.SetViewOffset(5000);
    QTest::mouseRelease(&panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(panel.ViewOffset(), 368 - 175);

    // A check from the table emits nothing; a click on the item's box does.
    QSignalSpy checked(&panel, &XThumbnailPanel::ItemChecked);
    panel.SetItemChecked(2, true);
    panel.SetItemChecked(99, true);
    EXPECT_TRUE(panel.Item(2)->IsChecked());
    EXPECT_EQ(checked.count(), 0);
    QTest::mouseClick(panel.Item(1), Qt::LeftButton, Qt::NoModifier, QPoint(14, 14));
    ASSERT_EQ(checked.count(), 1);
    EXPECT_EQ(checked[0][0].toInt(), 1);
    EXPECT_TRUE(checked[0][1].toBool());

    // Deleting indexes 1 and 3 removes exactly those items, files and rows.
    panel.StopAllLoaders();
    XThumbnailPanel::WaitAllLoaders();
    panel.DeleteItems({1, 3});
    ASSERT_EQ(panel.ItemCount(), 3);
    QStringList left;
    for (int i = 0; i < 3; ++i) left << panel.Item(i)->Loader().Record().strFileName;
    EXPECT_EQ(left, (QStringList{"p0.jpg", "p2.jpg", "p4.jpg"}));
    EXPECT_EQ(QDir(m_dir.path() + "/pics").entryList(QDir::Files), (QStringList{"p0.jpg", "p2.jpg", "p4.jpg"}));
    EXPECT_EQ(Rows().size(), 3);

    // A second panel initialises the converter again without harm.
    XThumbnailPanel second;
    panel.Clear();
    EXPECT_EQ(panel.ItemCount(), 0);
}

}  // namespace
}  // namespace ThumbnailsTest_cpp
