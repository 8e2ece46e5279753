// Video thumbnails through the playback library (checked against ffmpeg's own decode of the
// first frame), the playback dialog's position rules, and the dialog under Xvfb: it plays
// an ffmpeg-made H.264 MP4 into its window, pauses, seeks with the slider, takes the volume
// from its panel and closes; its sound reaches ALSA (a file plugin of a private
// configuration) as ffmpeg decodes the file's sound track.
#include "CsFileMgrPage.h"
#include "CsPlay.h"
#include "CsSlider.h"
#include "CsVolume.h"
#include "SaveYuvAsBmp.h"
#include "TestSupport.h"
#include "XThumbLoader.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"
#include "XvfbDisplay.h"
#include "klplay/PlayAPI.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace PlaybackDialogTest_cpp {
namespace {

const int kWidth = 160, kHeight = 120;

// A 3 s H.264 MP4 with AAC sound, made once per run.
struct Media {
    QTemporaryDir dir;
    QString mp4;
    Media()
    {
        const QString path = dir.path() + "/clip.mp4";
        if (QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         QStringLiteral("testsrc=size=%1x%2:rate=25:duration=3").arg(kWidth).arg(kHeight),
                                         "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "32k", "-shortest",
                                         path}) == 0)
            mp4 = path;
    }
};

Media& SharedMedia()
{
    static Media media;
    return media;
}

// ffmpeg's decode of the first picture as planar 4:2:0.
QByteArray FirstFrameYuv(const QString& path)
{
    QProcess p;
    p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "yuv420p", "-"});
    if (!p.waitForFinished(kHangGuardMs) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

FileRecord PcVideo(const QString& path)
{
    FileRecord rec;
    rec.strFileName = QFileInfo(path).fileName();
    rec.strFilePath = path;
    rec.llFileSize = QFileInfo(path).size();
    rec.nRecordType = RECORD_TYPE_VIDEO;
    rec.stStartTime = {2024, 3, 4, 5, 6, 7};
    rec.stEndTime = {2024, 3, 4, 5, 6, 10};
    return rec;
}

} // namespace

TEST(VideoThumbnail, FirstPictureEqualsFfmpegDecode)
{
    SessionScope scope;
    Media& media = SharedMedia();
    if (media.mp4.isEmpty()) GTEST_SKIP() << "ffmpeg is not usable";
    const QByteArray yuv = FirstFrameYuv(media.mp4);
    ASSERT_EQ(yuv.size(), kWidth * kHeight * 3 / 2);
    const QString refPath = media.dir.path() + "/ref.bmp";
    PLAY_FRAME_INFO info{kWidth, kHeight, 0, 3, 25};
    ASSERT_TRUE(SaveYuvAsBmp(reinterpret_cast<const unsigned char*>(yuv.constData()), yuv.size(), &info, true,
                             QFile::encodeName(refPath).constData()));

    QWidget parent;
    parent.resize(820, 400);
    XThumbnailPanel panel(&parent);
    parent.show();
    panel.AddItem(PcVideo(media.mp4), "SN", 0);
    ASSERT_TRUE(WaitFor([&] {
        XThumbnailPanel::WaitAllLoaders();
        QCoreApplication::processEvents();
        return panel.Item(0)->Loader().m_bSnapshotDone.load();
    }));
    const QImage snap(XThumbLoader::SnapshotFolder() + "clip.bmp");   // a BMP under the video's name
    const QImage ref(refPath);
    ASSERT_EQ(snap.size(), QSize(kWidth, kHeight));
    ASSERT_EQ(ref.size(), snap.size());
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const QRgb a = snap.pixel(x, y), b = ref.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 3);
    EXPECT_EQ(panel.Item(0)->ImageSize(), QSize(189, 141));   // 4:3 within 189 x 146

    // A file the playback library cannot read gives no thumbnail and is not tried again.
    const QString junk = media.dir.path() + "/junk.kav";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    panel.AddItem(PcVideo(junk), "SN", 0);
    XThumbnailPanel::WaitAllLoaders();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.Item(1)->Loader().m_bSnapshotDone);
    EXPECT_TRUE(panel.Item(1)->ImageSize().isEmpty());
    panel.Clear();
}

// The first picture held back on the decoding thread well past the loader's old windows
// (1 s for the picture, 2 s more for the index): the loader keeps waiting for it, and the
// thumbnail appears once it comes.
TEST(VideoThumbnail, LateFirstPictureStillMakesTheThumbnail)
{
    SessionScope scope;
    Media& media = SharedMedia();
    if (media.mp4.isEmpty()) GTEST_SKIP() << "ffmpeg is not usable";
    std::mutex mutex;
    std::condition_variable cv;
    bool bEntered = false, bLetGo = false;
    XThumbLoader::SetPictureHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        bEntered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return bLetGo; });
    });
    auto letGo = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        bLetGo = true;
        cv.notify_all();
    };

    QWidget parent;
    parent.resize(820, 400);
    XThumbnailPanel panel(&parent);
    // Gone before the panel, whose end waits for its loaders.
    struct Unhook {
        std::function<void()> letGo;
        ~Unhook()
        {
            letGo();
            XThumbLoader::SetPictureHook({});
        }
    } unhook{letGo};
    parent.show();
    panel.AddItem(PcVideo(media.mp4), "SN", 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] { return bEntered; }));
    }
    // Only a lower bound: the picture is late by at least this much.
    QThread::msleep(4000);
    QCoreApplication::processEvents();
    const XThumbLoader& loader = panel.Item(0)->Loader();
    EXPECT_TRUE(loader.m_bPending);
    EXPECT_FALSE(loader.m_bSnapshotDone);
    EXPECT_FALSE(loader.m_bNoSnapshot);
    letGo();
    ASSERT_TRUE(WaitFor([&] {
        XThumbnailPanel::WaitAllLoaders();
        QCoreApplication::processEvents();
        return loader.m_bSnapshotDone.load();
    }));
    EXPECT_FALSE(loader.m_bNoSnapshot);
    EXPECT_EQ(QImage(XThumbLoader::SnapshotFolder() + "clip.bmp").size(), QSize(kWidth, kHeight));
    EXPECT_EQ(panel.Item(0)->ImageSize(), QSize(189, 141));
    panel.Clear();
}

// A video without a picture: the loader learns it from the playback's end, not from a
// timer, and does not try it again.
TEST(VideoThumbnail, FileEndWithoutAPictureMarksNoSnapshot)
{
    SessionScope scope;
    QTemporaryDir dir;
    const QString path = dir.path() + "/silent.mp4";
    if (QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=1", "-c:a", "aac", "-b:a", "32k", path}) != 0)
        GTEST_SKIP() << "ffmpeg is not usable";
    QWidget parent;
    parent.resize(820, 400);
    XThumbnailPanel panel(&parent);
    parent.show();
    panel.AddItem(PcVideo(path), "SN", 0);
    ASSERT_TRUE(WaitFor([&] {
        XThumbnailPanel::WaitAllLoaders();
        QCoreApplication::processEvents();
        return panel.Item(0)->Loader().m_bNoSnapshot.load();
    }));
    EXPECT_FALSE(panel.Item(0)->Loader().m_bSnapshotDone);
    EXPECT_TRUE(panel.Item(0)->ImageSize().isEmpty());
    panel.Clear();
}

// Position rules of the dialog's tick.
TEST(PlaybackDialogRules, AudioOffsetsAndStreamPositions)
{
    struct {
        int duration;
        float offset;
    } offsets[] = {{1, 0.1f}, {3, 0.1f}, {4, 0.04f}, {5, 0.04f}, {6, 0.02f}, {12, 0.02f}, {13, 0.01f}, {200, 0.005f}, {0, 0.01f}};
    for (const auto& c : offsets) EXPECT_FLOAT_EQ(CsPlay::AudioOffset(c.duration), c.offset) << c.duration;
    // A 3 s recording shows trunc((pos + 0.1) x 100) and so ends near 0.9.
    EXPECT_EQ(int(std::trunc((0.9f + CsPlay::AudioOffset(3)) * 100.0f)), 100);

    struct {
        float pos;
        int duration;
        bool over;
    } waits[] = {{0.97f, 2, true}, {0.5f, 2, true}, {0.4f, 2, false}, {0.97f, 5, true}, {0.95f, 5, false},
                 {0.99f, 8, true}, {0.97f, 8, false}, {0.999f, 20, false}};
    for (const auto& c : waits) EXPECT_EQ(CsPlay::AudioSeekWaitOver(c.pos, c.duration), c.over) << c.pos << " " << c.duration;

    struct {
        uint32_t total, played;
        int pos;
    } streams[] = {{1024 * 100, 50, 50}, {1024 * 100, 100, 100}, {1024 * 100, 0xFFFFFFFFu, 100}, {1000, 5, 0},
                   {0, 0, 0}, {1024 * 3, 1, 33}, {1024, 4000, 100}};
    for (const auto& c : streams) EXPECT_EQ(CsPlay::StreamPosition(c.total, c.played), c.pos) << c.total << " " << c.played;
}

// Every widget of the dialog's form is found by its name, where the form puts it.
TEST(PlaybackDialogRules, WidgetsCarryTheirNames)
{
    SessionScope scope;
    CsPlay play;
    const struct {
        const char* name;
        const char* parent;
    } named[] = {
        {"wigTitle", "wigPlay"},    {"labPlaySacal", "wigTitle"}, {"cmbPlayScale", "wigTitle"},
        {"wigMove", "wigTitle"},    {"labPlayTxt", "wigMove"},    {"labFlayName", "wigMove"},
        {"btnClose", "wigTitle"},   {"wigCenter", "wigPlay"},     {"wigPlayWind", "wigCenter"},
        {"wigBottom", "wigPlay"},   {"wigPicture", "wigBottom"},  {"wigVideo", "wigBottom"},
        {"btnPlay", "wigVideo"},    {"labStatTime", "wigVideo"},  {"horizontalSlider", "wigVideo"},
        {"labEndTime", "wigVideo"}, {"btnMax", "wigPicture"},     {"btnMaxTwo", "wigVideo"},
    };
    for (const auto& n : named) {
        const QList<QWidget*> found = play.findChildren<QWidget*>(QString::fromLatin1(n.name));
        ASSERT_EQ(found.size(), 1) << n.name;
        EXPECT_EQ(found.first()->parentWidget()->objectName(), n.parent) << n.name;
    }
    EXPECT_EQ(play.findChild<QLabel*>("labStatTime"), play.playedLabel());
    EXPECT_EQ(play.findChild<QLabel*>("labEndTime"), play.endLabel());
    EXPECT_EQ(play.findChild<QWidget*>("wigPlayWind"), play.playWindow());
}

// The page opens a dialog for a play request and a new one for the next; an index past the
// list opens nothing. A picture shows without playback and steps within the list.
TEST(PlaybackDialogRules, PageOpensDialogAndPicturesStep)
{
    SessionScope scope;
    QTemporaryDir dir;
    QImage wide(64, 32, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(dir.path() + "/a.png"));
    FileRecordList list;
    for (const char* name : {"a.png", "missing.png"}) {
        FileRecord rec;
        rec.strFileName = name;
        rec.strFilePath = dir.path() + "/" + name;
        rec.nRecordType = RECORD_TYPE_PICTURE;
        list.append(rec);
    }
    CsPlay play;
    play.PlayRecord(list, 5, 0);
    EXPECT_EQ(play.index(), 0);
    EXPECT_FALSE(play.timerActive());
    play.PlayRecord(list, 0, 0);
    EXPECT_FALSE(play.timerActive());
    EXPECT_EQ(play.image().size(), QSize(64, 32));
    play.OnBtnTurnRight();
    EXPECT_EQ(play.image().size(), QSize(32, 64));
    play.OnBtnPrev();
    EXPECT_EQ(play.tip(), GetLanguageText("Msg_picfirst"));
    play.OnBtnNext();
    EXPECT_EQ(play.index(), 1);
    EXPECT_TRUE(play.image().isNull());
    EXPECT_EQ(play.message(), GetLanguageText("Msg_FileNotExistsToPlay"));
    play.OnBtnLastNext();
    EXPECT_EQ(play.tip(), GetLanguageText("Msg_piclast"));
    play.OnBtnLastPrev();
    EXPECT_EQ(play.index(), 0);
    EXPECT_EQ(play.image().size(), QSize(64, 32));   // turns end with a new load

    CsFileMgrPage page(nullptr);
    page.OnShowPlayPage(0);   // no records yet
    EXPECT_EQ(page.playDialog(), nullptr);
}

namespace {

QImage GrabWindow(QWidget* w)
{
    return QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage();
}

} // namespace

// Runs in a child started by the test below, on the X11 platform.
TEST(PlaybackDialogX11, PlaysPausesSeeksAndCloses)
{
    if (qEnvironmentVariable("VQR_PLAY_X11").isEmpty()) GTEST_SKIP() << "run by PlaybackDialogUnderXvfb";
    SessionScope scope;
    Media& media = SharedMedia();
    ASSERT_FALSE(media.mp4.isEmpty());
    CsPlay play;
    play.show();
    FileRecordList list{PcVideo(media.mp4)};
    play.PlayRecord(list, 0, 0);
    ASSERT_TRUE(play.timerActive());
    EXPECT_EQ(play.endLabel()->text(), "00:00:03");
    EXPECT_TRUE(WaitFor([&] { return play.isIndexDone(); })) << "the file's index";

    // Playing: pictures reach the window, change there and the slider moves.
    const QImage first = GrabWindow(play.playWindow());
    ASSERT_TRUE(WaitFor([&] { return play.slider()->value() >= 20; })) << play.slider()->value();
    QImage later;
    EXPECT_TRUE(WaitFor([&] {
        later = GrabWindow(play.playWindow());
        return later != first;
    })) << "the video window does not change";
    int bright = 0;
    for (int y = 0; y < later.height(); y += 4)
        for (int x = 0; x < later.width(); x += 4) bright += qGray(later.pixel(x, y)) > 40;
    EXPECT_GT(bright, 100) << "nothing drawn in the video window";

    // Pause: the position stands still, but for the one picture the port may have been
    // showing as the pause came (1/75 of the file). Only a lower bound of time is waited.
    QTest::mouseClick(play.playButton(), Qt::LeftButton);
    ASSERT_TRUE(play.playButton()->isChecked());
    const float paused = PLAY_GetPlayPos(1);
    QTest::qWait(600);
    EXPECT_NEAR(PLAY_GetPlayPos(1), paused, 1.0f / 75 + 0.002f);
    QTest::mouseClick(play.playButton(), Qt::LeftButton);
    EXPECT_FALSE(play.playButton()->isChecked());

    // Seek back by clicking the slider near its start.
    CsSlider* slider = play.slider();
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 10, slider->height() / 2));
    EXPECT_LE(slider->value(), 20);
    // The port takes the seek on its own threads: on a busy machine a moment later.
    EXPECT_TRUE(WaitFor([] { return PLAY_GetPlayPos(1) < 0.3f; })) << PLAY_GetPlayPos(1);

    // Volume: the panel's value reaches playback at the next paint.
    QTest::mouseClick(play.volumeButton(), Qt::LeftButton);
    EXPECT_TRUE(play.volume()->isVisible());
    play.volume()->slider()->setValue(1);
    play.repaint();
    EXPECT_EQ(PLAY_GetVolume(1), 655);
    play.volume()->slider()->setValue(50);
    play.repaint();
    EXPECT_EQ(PLAY_GetVolume(1), 50 * 65535 / 100);

    // The end: the timer stops, the play button shows play and the position is back at 0.
    ASSERT_TRUE(WaitFor([&] { return play.isPlayEnd(); }));
    EXPECT_FALSE(play.timerActive());
    EXPECT_TRUE(play.playButton()->isChecked());
    EXPECT_EQ(play.slider()->value(), 0);
    // Play again restarts from the start.
    QTest::mouseClick(play.playButton(), Qt::LeftButton);
    EXPECT_TRUE(play.timerActive());
    EXPECT_TRUE(WaitFor([&] { return play.slider()->value() > 5; }));

    QTest::mouseClick(play.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(play.isVisible());
    EXPECT_FALSE(play.timerActive());
    EXPECT_FALSE(PLAY_Stop(1)) << "the port is closed";
}

namespace {

// The samples of the first channel of a WAV file the ALSA file plugin wrote, with its rate.
std::vector<int16_t> WavChannel0(const QString& path, int* rate, int* channels)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    auto u16 = [&](int at) { return int(uint8_t(b[at])) | int(uint8_t(b[at + 1])) << 8; };
    auto u32 = [&](int at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    if (b.size() < 44 || !b.startsWith("RIFF") || b.mid(8, 4) != "WAVE") return {};
    int at = 12, data = -1;
    while (at + 8 <= b.size()) {
        const QByteArray id = b.mid(at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            *channels = u16(at + 10);
            *rate = int(u32(at + 12));
        } else if (id == "data") {
            data = at + 8;
            break;
        }
        at += 8 + int(size);
    }
    if (data < 0 || *channels < 1) return {};
    std::vector<int16_t> out;
    for (int i = data; i + 2 * *channels <= b.size(); i += 2 * *channels) out.push_back(int16_t(u16(i)));
    return out;
}

std::vector<int16_t> FfmpegAudio(const QString& path, int rate, int channels)
{
    QProcess p;
    p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-vn", "-f", "s16le", "-ac",
                       QString::number(channels), "-ar", QString::number(rate), "-"});
    if (!p.waitForFinished(kHangGuardMs) || p.exitCode() != 0) return {};
    const QByteArray b = p.readAllStandardOutput();
    std::vector<int16_t> out;
    for (int i = 0; i + 2 * channels <= b.size(); i += 2 * channels)
        out.push_back(int16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8));
    return out;
}

// SNR (dB) of `out` against `ref` at the lag with the best correlation, found on a window
// of `out`, after a least-squares gain; `overlap` gets the compared length.
double AlignedSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, long maxLag, size_t* overlap)
{
    const size_t from = out.size() / 4, length = std::min<size_t>(2048, out.size() / 2);
    long bestLag = 0;
    double best = -2;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t k = from; k < from + length; ++k) {
            const long r = long(k) + lag;
            if (r < 0 || r >= long(ref.size())) continue;
            xy += double(ref[size_t(r)]) * out[k];
            xx += double(ref[size_t(r)]) * ref[size_t(r)];
            yy += double(out[k]) * out[k];
        }
        if (xx > 0 && yy > 0 && xy / std::sqrt(xx * yy) > best) {
            best = xy / std::sqrt(xx * yy);
            bestLag = lag;
        }
    }
    double xy = 0, xx = 0, yy = 0;
    *overlap = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const long r = long(k) + bestLag;
        if (r < 0 || r >= long(ref.size())) continue;
        xy += double(ref[size_t(r)]) * out[k];
        xx += double(ref[size_t(r)]) * ref[size_t(r)];
        yy += double(out[k]) * out[k];
        ++*overlap;
    }
    if (xx <= 0) return 0;
    const double gain = xy / xx, noise = yy - 2 * gain * xy + gain * gain * xx;
    return noise <= 0 ? 200.0 : 10.0 * std::log10(gain * gain * xx / noise);
}

} // namespace

// Runs in the child below: ALSA's playback device is the file plugin the parent set up.
TEST(PlaybackDialogX11, SoundReachesAlsaAsFfmpegDecodesIt)
{
    if (qEnvironmentVariable("VQR_PLAY_X11").isEmpty()) GTEST_SKIP() << "run by PlaybackDialogUnderXvfb";
    const QString wav = qEnvironmentVariable("VQR_TEST_ALSA_OUT");
    ASSERT_FALSE(wav.isEmpty());
    QFile::remove(wav);
    SessionScope scope;
    // Stereo MPEG-1 Layer II sound (a chirp, so that one alignment fits) beside the pictures.
    QTemporaryDir dir;
    const QString mp4 = dir.path() + "/chirp.mp4";
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           QStringLiteral("testsrc=size=%1x%2:rate=25:duration=3").arg(kWidth).arg(kHeight),
                                           "-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*(100+600*t)*t):s=32000:d=3",
                                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "mp2", "-b:a",
                                           "128k", "-ac", "2", "-shortest", mp4}),
              0);
    {
        CsPlay play;
        play.show();
        FileRecordList list{PcVideo(mp4)};
        play.PlayRecord(list, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return play.isPlayEnd(); })) << play.slider()->value();
        // Every sound frame has left the port's queue for the sound device.
        EXPECT_TRUE(WaitFor([] { return PLAY_GetBufferValue(1, 4) == 0; }));
        QTest::mouseClick(play.closeButton(), Qt::LeftButton);
    }
    int rate = 0, channels = 0;
    const std::vector<int16_t> out = WavChannel0(wav, &rate, &channels);
    ASSERT_GT(rate, 0) << "no WAV from the file plugin";
    const std::vector<int16_t> ref = FfmpegAudio(mp4, rate, channels);
    ASSERT_GT(ref.size(), size_t(rate) * 2);
    // Nearly the whole track arrives, in the track's own shape.
    EXPECT_GT(out.size(), ref.size() * 8 / 10) << out.size() << " of " << ref.size() << " samples at " << rate;
    size_t overlap = 0;
    const double snr = AlignedSnr(ref, out, rate / 2, &overlap);
    EXPECT_GT(snr, 20.0);
    EXPECT_GT(overlap, ref.size() * 8 / 10);
}

TEST(PlaybackDialogUnderXvfb, PlaysAnMp4)
{
    if (kUnderThreadSanitizer) GTEST_SKIP() << kNoX11UnderThreadSanitizer;
    if (!qEnvironmentVariable("VQR_PLAY_X11").isEmpty()) GTEST_SKIP();
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "Xvfb not installed";
    if (SharedMedia().mp4.isEmpty()) GTEST_SKIP() << "ffmpeg is not usable";
    XvfbDisplay xvfb;
    const QString display = xvfb.Start("1024x768x24");
    ASSERT_FALSE(display.isEmpty());
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VQR_PLAY_X11", "1");
    // ALSA's playback device: a file plugin writing WAV (over the null device).
    QTemporaryDir alsa;
    ASSERT_TRUE(alsa.isValid());
    QFile conf(alsa.path() + "/asound.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("pcm.vqrdialog { type file; slave.pcm { type null }; file \"%1/dialog.wav\"; format \"wav\" }\n")
                   .arg(alsa.path())
                   .toUtf8());
    conf.close();
    env.insert("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + conf.fileName());
    env.insert("VQR_ALSA_PLAYBACK", "vqrdialog");
    env.insert("VQR_TEST_ALSA_OUT", alsa.path() + "/dialog.wav");
    SetXvfbChildSanitizerOptions(env);
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PlaybackDialogX11.*:RecorderSearch.StreamPlaybackX11"});
    const bool finished = run.waitForFinished(kChildRunLimitMs);
    const std::string stacks = finished ? std::string() : StacksOf(run.processId());
    const QByteArray output = run.readAll();
    ASSERT_TRUE(finished) << output.toStdString() << stacks;
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]") && !output.contains("simulated recorder is not built"))
        << output.toStdString();
}
}  // namespace PlaybackDialogTest_cpp
