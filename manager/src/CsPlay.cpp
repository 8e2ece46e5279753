/*
 * Plays one record of a list in a modal dialog: a local file or audio through StartFile, a
 * recorder's video through StartStream, a picture from memory in paintEvent. PlayRecord chooses
 * the way and starts a 200 ms timer, except for pictures; OnUpdatePlayPos then moves the slider
 * and the clock and finds the end. The library callbacks set flags, emit UpdatePos or pass data
 * on, and the timer and paintEvent pick up the result. A non-zero m_lPlayHandle marks a recorder
 * stream, and StopPlay must run before the dialog goes, as the callbacks hold its address.
 */
#include "CsPlay.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsSessionMgr.h"
#include "CsSlider.h"
#include "CsVolume.h"
#include "SnapshotNames.h"
#include "klplay/PlayAPI.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Every player call here uses this one port, so two of these dialogs cannot play side by side.
const int kPort = 1;

quint64 TickMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    // The added 1 keeps the result above 0, since m_nTipTick uses 0 for a tip that has not been
    // painted yet.
    return quint64(clock.elapsed()) + 1;
}

qint64 Seconds(const DeviceTime& time)
{
    return QDateTime::fromString(FormatDateTime(time), QStringLiteral("yyyy-MM-dd hh:mm:ss")).toSecsSinceEpoch();
}

// 3725 gives 01:02:05. QTime covers a single day, so a negative value or one from 86400 on gives
// an empty text.
QString TimeText(int nSeconds)
{
    return QTime(nSeconds / 3600, (nSeconds / 60) % 60, nSeconds % 60).toString();
}

// bChecked decides two things at once: whether the button toggles, and whether the second image
// stands for its checked state or for the pointer over it. The four texts go in with one arg()
// call, so a percent sign in the skin path is not taken for a place marker.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* image, const char* second, bool bChecked)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(bChecked);
    const QString state = bChecked ? QStringLiteral(":checked") : QStringLiteral(":hover");
    const QString skin = CsSessionMgr::SkinFolder();
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;border-image:url(%1%2);}QPushButton%3{border-image:url(%1%4);}")
                              .arg(skin, QLatin1String(image), state, QLatin1String(second)));
    return button;
}

} // namespace

// m_labReading is a member with this dialog as its parent; it is destroyed before the QWidget
// base, and so takes itself off the child list before that list is deleted. The volume panel is
// made a plain child, so it lies inside the dialog instead of opening as a window.
CsPlay::CsPlay(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_labReading(this)
{
    BuildForm();
    m_pVolume = new CsVolume(nullptr);
    m_pVolume->setParent(this, Qt::Widget);
    m_pVolume->hide();
    hide();
    connect(m_btnClose, &QPushButton::released, this, &CsPlay::OnBtnClose);
    connect(m_btnVolume, &QPushButton::released, this, &CsPlay::OnBtnShowVolume);
    connect(&m_timer, &QTimer::timeout, this, &CsPlay::OnUpdatePlayPos);
    connect(m_btnMax, &QPushButton::released, this, &CsPlay::OnWigShowMax);
    connect(m_btnMaxTwo, &QPushButton::released, this, &CsPlay::OnWigShowMax);
    // UpdatePos is emitted from the network library's callback. If that runs on another thread,
    // the automatic connection queues the call, so m_nStreamPos is written on the dialog's thread.
    connect(this, &CsPlay::UpdatePos, this, &CsPlay::SetPlayPos);
    connect(m_btnLastPrev, &QPushButton::released, this, &CsPlay::OnBtnLastPrev);
    connect(m_btnPrev, &QPushButton::released, this, &CsPlay::OnBtnPrev);
    connect(m_btnNext, &QPushButton::released, this, &CsPlay::OnBtnNext);
    connect(m_btnLastNext, &QPushButton::released, this, &CsPlay::OnBtnLastNext);
    connect(m_btnRight, &QPushButton::released, this, &CsPlay::OnBtnTurnRight);
    connect(m_btnLeft, &QPushButton::released, this, &CsPlay::OnBtnTurnLeft);
    connect(this, &CsPlay::UpdateVolume, this, &CsPlay::OnSetPlayVolume);
    connect(m_slider, &QSlider::sliderReleased, this, &CsPlay::OnSetPlayPos);
    connect(m_btnPlay, &QPushButton::clicked, this, &CsPlay::OnBtnPlayPause);
    m_labReading.installEventFilter(this);
    setModal(true);
}

// The child widgets still exist here, because QWidget deletes them only after this body; StopPlay
// relies on that when it resets the slider.
CsPlay::~CsPlay()
{
    delete m_pPicLabel;
    m_pPicLabel = nullptr;
    StopPlay();
}

void CsPlay::BuildForm()
{
    setWindowTitle(QStringLiteral("Play"));
    resize(680, 595);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    // The form's panel paints no background of its own: the dialog's background lies under
    // it, and so does what paintEvent draws (the audio picture, the message and the tip),
    // which an opaque panel would cover.
    m_wigPlay = new QWidget(this);
    m_wigPlay->setObjectName(QStringLiteral("wigPlay"));
    outer->addWidget(m_wigPlay);
    auto* main = new QVBoxLayout(m_wigPlay);
    main->setSpacing(0);
    main->setContentsMargins(0, 0, 0, 0);

    m_wigTitle = new QWidget(m_wigPlay);
    m_wigTitle->setObjectName(QStringLiteral("wigTitle"));
    m_wigTitle->setFixedHeight(40);
    auto* title = new QHBoxLayout(m_wigTitle);
    m_labPlaySacal = new QLabel(m_wigTitle);
    m_labPlaySacal->setObjectName(QStringLiteral("labPlaySacal"));
    m_labPlaySacal->setMaximumWidth(0);
    m_cmbPlayScale = new QComboBox(m_wigTitle);
    m_cmbPlayScale->setObjectName(QStringLiteral("cmbPlayScale"));
    m_cmbPlayScale->setMaximumWidth(0);
    m_wigMove = new QWidget(m_wigTitle);
    m_wigMove->setObjectName(QStringLiteral("wigMove"));
    m_wigMove->setMinimumWidth(100);
    auto* move = new QHBoxLayout(m_wigMove);
    move->setSpacing(0);
    move->setContentsMargins(0, 0, 0, 0);
    m_labPlayTxt = new QLabel(m_wigMove);
    m_labPlayTxt->setObjectName(QStringLiteral("labPlayTxt"));
    m_labFlayName = new QLabel(m_wigMove);
    m_labFlayName->setObjectName(QStringLiteral("labFlayName"));
    move->addWidget(m_labPlayTxt);
    move->addStretch();
    move->addWidget(m_labFlayName);
    move->addStretch();
    m_btnClose = MakeButton(m_wigTitle, "btnClose", "playclose_normal.png", "close_sel.png", false);
    m_btnClose->setFixedSize(24, 20);
    title->addWidget(m_labPlaySacal);
    title->addWidget(m_cmbPlayScale);
    title->addWidget(m_wigMove);
    title->addWidget(m_btnClose);
    main->addWidget(m_wigTitle);

    m_wigCenter = new QWidget(m_wigPlay);
    m_wigCenter->setObjectName(QStringLiteral("wigCenter"));
    auto* center = new QHBoxLayout(m_wigCenter);
    center->setSpacing(0);
    center->setContentsMargins(0, 0, 0, 0);
    m_wigPlayWind = new QWidget(m_wigCenter);
    m_wigPlayWind->setObjectName(QStringLiteral("wigPlayWind"));
    // PLAY_Play is given this widget's window id to draw into, so it needs a native window of its
    // own.
    m_wigPlayWind->setAttribute(Qt::WA_NativeWindow);
    auto* wind = new QVBoxLayout(m_wigPlayWind);
    wind->setSpacing(0);
    wind->setContentsMargins(0, 0, 0, 0);
    center->addWidget(m_wigPlayWind);
    main->addWidget(m_wigCenter, 1);

    m_wigBottom = new QWidget(m_wigPlay);
    m_wigBottom->setObjectName(QStringLiteral("wigBottom"));
    m_wigBottom->setFixedHeight(60);
    auto* bottom = new QVBoxLayout(m_wigBottom);
    bottom->setSpacing(0);
    bottom->setContentsMargins(0, 0, 0, 0);
    m_wigPicture = new QWidget(m_wigBottom);
    m_wigPicture->setObjectName(QStringLiteral("wigPicture"));
    m_wigPicture->setMaximumHeight(0);
    auto* picture = new QHBoxLayout(m_wigPicture);
    picture->setSpacing(12);
    picture->setContentsMargins(24, 0, 12, 0);
    m_btnLastPrev = MakeButton(m_wigPicture, "btnLastPrev", "firrstpage_nor.png", "firstpage_sel.png", false);
    m_btnPrev = MakeButton(m_wigPicture, "btnPrev", "pic_prev_nor.png", "pic_prev_sel.png", false);
    m_btnNext = MakeButton(m_wigPicture, "btnNext", "pic_next_nor.png", "pic_next_sel.png", false);
    m_btnLastNext = MakeButton(m_wigPicture, "btnLastNext", "lastpage_nor.png", "lastpage_sel.png", false);
    m_btnRight = MakeButton(m_wigPicture, "btnRight", "pic_turnright_nor.png", "pic_turnright_sel.png", false);
    m_btnLeft = MakeButton(m_wigPicture, "btnLeft", "pic_turnleft_nor.png", "pic_turnleft_sel.png", false);
    m_btnMax = MakeButton(m_wigPicture, "btnMax", "fullscreen_nor.png", "fullscreen_sel.png", true);
    m_btnLastPrev->setFixedSize(24, 24);
    m_btnPrev->setMinimumSize(24, 24);
    m_btnNext->setMinimumSize(24, 24);
    for (QPushButton* button : {m_btnLastNext, m_btnRight, m_btnLeft}) button->setFixedSize(24, 24);
    for (QPushButton* button : {m_btnLastPrev, m_btnPrev, m_btnNext, m_btnLastNext, m_btnRight, m_btnLeft})
        picture->addWidget(button);
    picture->addStretch();
    picture->addWidget(m_btnMax);
    m_wigVideo = new QWidget(m_wigBottom);
    m_wigVideo->setObjectName(QStringLiteral("wigVideo"));
    auto* video = new QHBoxLayout(m_wigVideo);
    video->setSpacing(10);
    video->setContentsMargins(24, 0, 12, 0);
    // Checked means paused: the button then offers the play image, and unchecked the pause image.
    m_btnPlay = MakeButton(m_wigVideo, "btnPlay", "pause_nor.png", "play_nor.png", true);
    m_btnPlay->setMinimumSize(24, 24);
    m_labStatTime = new QLabel(QStringLiteral("00:00:00"), m_wigVideo);
    m_labStatTime->setObjectName(QStringLiteral("labStatTime"));
    m_slider = new CsSlider(m_wigVideo);
    m_slider->setObjectName(QStringLiteral("horizontalSlider"));
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setRange(0, 100);
    m_slider->setPageStep(1);
    m_slider->setValue(0);
    m_labEndTime = new QLabel(QStringLiteral("00:00:00"), m_wigVideo);
    m_labEndTime->setObjectName(QStringLiteral("labEndTime"));
    m_btnVolume = MakeButton(m_wigVideo, "btnVolume", "volume_nor.png", "volume_sel.png", true);
    m_btnMaxTwo = MakeButton(m_wigVideo, "btnMaxTwo", "fullscreen_nor.png", "fullscreen_sel.png", true);
    for (QPushButton* button : {m_btnVolume, m_btnMaxTwo, m_btnMax}) button->setFixedSize(24, 24);
    video->addWidget(m_btnPlay);
    video->addSpacing(12);
    video->addWidget(m_labStatTime);
    video->addWidget(m_slider, 1);
    video->addWidget(m_labEndTime);
    video->addSpacing(12);
    video->addWidget(m_btnVolume);
    video->addWidget(m_btnMaxTwo);
    bottom->addWidget(m_wigPicture);
    bottom->addWidget(m_wigVideo);
    main->addWidget(m_wigBottom);

    QString sheet(QStringLiteral(
        "*{color:white;font-weight:75;font-size:9pt;font-family:Arial;}"
        "QSlider::groove:horizontal{height:4px;border-radius:2px;margin-left:5px;margin-right:5px;border:1px solid #bcbcbc;}"
        "QSlider::handle:horizontal{width:15px;border-image:url(@SKIN@indicate.png);margin:-7px;}"
        "QSlider::sub-page:horizontal{background:rgb(0,184,252);}"
        "QSlider::add-page:horizontal{background:rgb(18,20,31);}"
        "QComboBox{border:1px solid #b3bac3;color:black;}"
        "QComboBox:on{background:white;}"
        "QComboBox QAbstractItemView{color:black;}"
        "QComboBox QAbstractItemView::item{height:20px;}"
        "QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:top right;width:20px;border:none;}"
        "QComboBox::down-arrow{image:url(@SKIN@pulldown_nor.png);}"
        "QComboBox::down-arrow:on{image:url(@SKIN@pulldown_sel.png);}"));
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::SkinFolder());
    m_wigPlay->setStyleSheet(sheet);
    setStyleSheet(QStringLiteral("CsPlay{background:rgb(36,39,61);}"));
    m_labPlaySacal->setText(GetLanguageText(QStringLiteral("T_playScaleText")));
    m_cmbPlayScale->clear();
    for (const char* id : {"T_playScaleALL", "T_playScale34", "T_playScale43", "T_playScale916", "T_playScale169"})
        m_cmbPlayScale->addItem(GetLanguageText(QString::fromLatin1(id)));
    // Connected after the entries are added, because the first addItem moves the index from -1 to
    // 0 and would already call the slot.
    connect(m_cmbPlayScale, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CsPlay::OnCmbCnangeWindow);
    AddMoveWidget(m_wigMove);
}

// Cuts a line at 2047 bytes. The finished line goes to the log as an argument of "%s", so percent
// signs in a file name are not read as format again.
void CsPlay::PlayLog(const char* szFormat, ...)
{
    char line[2048];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(line, sizeof(line), szFormat, args);
    va_end(args);
    CSLOG_INFO("%s", line);
}

void CsPlay::PlayRecord(const FileRecordList& files, int nIndex, long lLoginId)
{
    if (nIndex < 0 || nIndex >= files.size()) return;
    const FileRecord rec = files[nIndex];
    m_vecFiles = files;
    m_nIndex = nIndex;
    m_lLoginId = lLoginId;
    m_labFlayName->setText(rec.strFileName);
    m_strFilePath = rec.strFilePath;
    m_nFileSize = int32_t(uint32_t(uint64_t(rec.llFileSize) & 0xFFFFFFFFu));
    m_wigPlayWind->setStyleSheet(QString());
    m_bDevAudio = rec.nRecordType == RECORD_TYPE_AUDIO;
    if (rec.nRecordType == RECORD_TYPE_VIDEO) {
        m_labPlayTxt->setText(GetLanguageText(QStringLiteral("T_playvideo")));
        ShowVideoMode();
    } else if (rec.nRecordType == RECORD_TYPE_PICTURE) {
        m_labPlayTxt->setText(GetLanguageText(QStringLiteral("T_playpicture")));
        ShowPictureMode();
        LoadPicture();
        return;
    } else if (rec.nRecordType == RECORD_TYPE_AUDIO) {
        m_labPlayTxt->setText(GetLanguageText(QStringLiteral("T_playaudio")));
        ShowAudioMode();
        // Audio is played from a file even for a recorder: with a login, the path points into the
        // snapshot folder, under the name SafeName returns.
        if (lLoginId != 0) m_strFilePath = SnapshotNames::SnapshotFolder() + SnapshotNames::SafeName(rec.strFileName);
        update();
    }
    m_labStatTime->setText(QStringLiteral("00:00:00"));
    m_nDuration = int(Seconds(rec.stEndTime) - Seconds(rec.stStartTime));
    m_labEndTime->setText(TimeText(m_nDuration));
    m_nPort = kPort;
    m_ansiPath = QFile::encodeName(m_strFilePath).left(1023);
    if (lLoginId == 0 || m_bDevAudio)
        StartFile();
    else
        StartStream();
    m_timer.start(200);
}

// A failed step is logged and the next one is still tried. The index callback is set before the
// open, so it is in place when the index is read. Volume 65535 is the full level, the value
// OnSetPlayVolume gives for 100.
void CsPlay::StartFile()
{
    const char* path = m_ansiPath.constData();
    if (!PLAY_SetFileRefCallBackEx(kPort, &CsPlay::FileRefDoneCallBack, this))
        PlayLog("play ref file failed!filepath:%s, Error: %u", path, PLAY_GetLastError(kPort));
    if (!PLAY_OpenFile(kPort, path)) PlayLog("open file failed!filepath:%s", m_strFilePath.toUtf8().constData());
    if (!PLAY_Play(kPort, PLAY_HWND(m_wigPlayWind->winId())))
        PlayLog("play file failed!filepath:%s, Error: %u", path, PLAY_GetLastError(kPort));
    if (!PLAY_PlaySoundShare(kPort)) PlayLog("play file sound failed!filepath:%s, Error: %u", path, PLAY_GetLastError(kPort));
    if (!PLAY_SetVolume(kPort, 65535)) PlayLog("play file volume failed!filepath:%s, Error: %u", path, PLAY_GetLastError(kPort));
}

// The port has to be open and playing before StartPlayBack, because from then on
// PlayBackDataCallBack feeds it. The stop and end flags are cleared before that too, so a value
// left by an earlier playback does not affect the new one.
void CsPlay::StartStream()
{
    const QByteArray name = m_vecFiles[m_nIndex].strFileName.toUtf8();
    if (!PLAY_SetFileRefCallBackEx(kPort, &CsPlay::FileRefDoneCallBack, this))
        PlayLog("play ref file failed!filepath:%s, Error: %u", m_ansiPath.constData(), PLAY_GetLastError(kPort));
    if (!PLAY_SetStreamOpenMode(kPort, 1) || !PLAY_OpenStream(kPort, nullptr, 0, 102400))
        PlayLog("play file stream failed!filepath:%s Error: %u", name.constData(), PLAY_GetLastError(kPort));
    if (!PLAY_Play(kPort, PLAY_HWND(m_wigPlayWind->winId())))
        PlayLog("play file failed!filepath:%s Error: %u", name.constData(), PLAY_GetLastError(kPort));
    if (!PLAY_PlaySoundShare(kPort)) PlayLog("play file sound failed!filepath:%s Error: %u", name.constData(), PLAY_GetLastError(kPort));
    if (!PLAY_SetVolume(kPort, 65535)) PlayLog("play file volume failed!filepath:%s Error: %u", name.constData(), PLAY_GetLastError(kPort));
    PLAY_SetEncTypeChangeCallBackEx(kPort, &CsPlay::EncTypeChangeCallBack, this);
    m_bStreamEnded = false;
    if (!PLAY_SetFileEndCallBack(kPort, &CsPlay::StreamEndCallBack, this))
        PlayLog("set stream end callback failed: %u", PLAY_GetLastError(kPort));
    m_devFile = MakeDeviceFileInfo(m_vecFiles[m_nIndex]);
    QTimer::singleShot(std::max(1, m_nFileSize / 26214400), this, &CsPlay::PlayFileReadStatus);
    m_bStreamStop = false;
    m_lPlayHandle = StartPlayBack();
    // No playback was opened, so nothing will feed the port; it is closed again.
    if (m_lPlayHandle == 0) {
        PLAY_Stop(kPort);
        PLAY_CloseStream(kPort);
    }
}

long CsPlay::StartPlayBack()
{
    return KLNET_PlayBackByFile(m_lLoginId, &m_devFile, 0, &CsPlay::PlayBackPosCallBack, this, &CsPlay::PlayBackDataCallBack,
                                this);
}

// Added to the player's position so that audio can reach 100 percent a little before its real end.
// A length of 200 s gives 0.005, 20 s gives 0.01, 8 s gives 0.02, 5 s gives 0.04 and 2 s gives
// 0.1. At 5 s, a position of 0.97 already counts as the end.
float CsPlay::AudioOffset(int nDuration)
{
    float offset = nDuration > 0 ? std::min(1.0f / float(nDuration), 0.01f) : 0.01f;
    if (nDuration > 5 && nDuration <= 12)
        offset = 0.02f;
    else if (nDuration >= 4 && nDuration <= 5)
        offset = 0.04f;
    else if (nDuration >= 1 && nDuration <= 3)
        offset = 0.1f;
    return offset;
}

// Tells whether so little is left after a seek that the tick need not be skipped. At 8 s a
// position of 0.985 leaves 0.015, under 0.02, so it is true; at 2 s the whole second half counts,
// as 1 / 2 is allowed. Above 12 s it is false.
bool CsPlay::AudioSeekWaitOver(float pos, int nDuration)
{
    const double rem = 1.0 - double(pos);
    return (nDuration > 5 && nDuration <= 12 && rem < 0.02) || (nDuration >= 4 && nDuration <= 5 && rem < 0.04) ||
           (nDuration >= 1 && nDuration <= 3 && rem <= 1.0 / nDuration);
}

// nTotal is in bytes and nPlayedKB in kilobytes, so the total is shifted first: 10485760 bytes are
// 10240 KB, and 2560 KB played gives 25. A played value of 0xFFFFFFFF gives 100 whatever the
// total.
int CsPlay::StreamPosition(uint32_t nTotal, uint32_t nPlayedKB)
{
    if (nPlayedKB == 0xFFFFFFFFu) return 100;
    const uint32_t nTotalKB = nTotal >> 10;
    if (nTotalKB == 0) return 0;   // under 1 KB: no position yet
    return std::clamp(int(std::trunc(double(nPlayedKB) / double(nTotalKB) * 100.0)), 0, 100);
}

// One tick in four steps: let a local seek settle, read the time P in seconds and the position V
// in percent, show them unless a seek is pending, and handle the end. An early return leaves the
// display as it is until the next tick.
void CsPlay::OnUpdatePlayPos()
{
    if (m_nIndex < 0 || m_nIndex >= m_vecFiles.size()) return;
    const FileRecord& rec = m_vecFiles[m_nIndex];
    const bool bAudio = rec.nRecordType == RECORD_TYPE_AUDIO;
    const int D = m_nDuration;
    bool bEndReached = false;
    // Set by a local seek. A video skips one tick. Audio at 0 or 100 percent counts as ended;
    // otherwise it skips one tick unless AudioSeekWaitOver finds the end near, and while the
    // operator has it paused it skips each tick.
    if (m_bWaitSeek) {
        const float pos = PLAY_GetPlayPos(kPort);
        bool bWait = true;
        if (bAudio) {
            const int nPercent = int(std::trunc(pos * 100));
            if (nPercent == 0 || nPercent == 100) {
                bEndReached = true;
                bWait = false;
            }
            if (AudioSeekWaitOver(pos, D)) bWait = false;
            if (m_bUserPaused && !m_bPlayEnd)
                bWait = true;
            else
                m_bWaitSeek = false;
            if (bEndReached) bWait = false;
        } else {
            m_bWaitSeek = false;
        }
        QThread::msleep(200);
        if (bWait) return;
    }
    int P = 0;
    if (rec.nRecordType == RECORD_TYPE_VIDEO && m_lPlayHandle != 0) {
        // A recorder's video is timed by the time the player reports for its frame, so P stays
        // right after a seek. Without such a time, or with an all-zero one, the tick ends here.
        DeviceTime frame;
        int nLength = 0;
        if (!PLAY_QueryInfo(kPort, 1, reinterpret_cast<char*>(&frame), sizeof(frame), &nLength)) return;
        if (!frame.year && !frame.month && !frame.day && !frame.hour && !frame.minute && !frame.second) return;
        P = int(Seconds(frame) - Seconds(rec.stStartTime));
    } else {
        P = int(PLAY_GetPlayedTime(kPort));
    }
    P = std::min(P, D);
    P = std::max(P, 0);
    int V = 0;
    if (m_lPlayHandle != 0)
        V = m_nStreamPos;
    else if (bAudio)
        V = int(std::trunc((PLAY_GetPlayPos(kPort) + AudioOffset(D)) * 100.0f));
    else
        V = int(std::trunc(PLAY_GetPlayPos(kPort) * 100.0f));
    bool bUpdate = true;
    // After a drag to 60 the slider holds still until the position comes within 59 to 61; else it
    // would jump back to the old place for a moment. Audio drops the pending seek at once and
    // holds for one tick at most.
    if (m_nSeekPos > -1) {
        if (bAudio) m_nSeekPos = -1;
        if (m_nSeekPos - 1 <= V && V <= m_nSeekPos + 1)
            m_nSeekPos = -1;
        else
            bUpdate = false;
    }
    if (bUpdate && !m_bSeeking) {
        if (!m_slider->IsPressed()) m_slider->setValue(V);
        m_labStatTime->setText(TimeText(P));
    }
    // The recorder's last data arrives while the player still holds pictures to show: a
    // recorder playback ends once they have been shown.
    if ((V >= 100 && (m_lPlayHandle == 0 || StreamPlayedOut())) || bEndReached) {
        // The stopped timer is what tells OnBtnPlayPause to start over instead of just resuming. A
        // local file is rewound here, so that it starts from the beginning; a recorder stream is
        // opened anew there. m_bPlayEnd makes OnSetPlayPos ignore the slider until then.
        m_timer.stop();
        m_labStatTime->setText(QStringLiteral("00:00:00"));
        m_btnPlay->setChecked(true);
        m_slider->setValue(0);
        if (m_lPlayHandle == 0) {
            PLAY_SetPlayPos(kPort, 0.0f);
            if (!PLAY_ResetBuffer(kPort, 2)) PlayLog("set BUF_AUDIO_SRC: RET:%d", 0);
            if (!PLAY_ResetBuffer(kPort, 4)) PlayLog("set BUF_AUDIO_RENDER: RET:%d", 0);
        }
        // PausePlay leaves m_bUserPaused false, so this pause does not count as one by the
        // operator.
        PausePlay(true);
        m_bPlayEnd = true;
        m_nSeekPos = -1;
    }
}

// After the recorder's last data the port is flushed; the player has shown everything once
// the port reports the stream's end (after the last flushed picture or sound), whatever the
// machine's speed. As a fallback, for a stream whose end is never reported: once nothing is
// left in its buffers and the picture stood still for 3 s. Time paused by the operator does
// not count.
bool CsPlay::StreamPlayedOut()
{
    // No more data comes: the player shows what its parser and decoders still hold.
    if (!m_bStreamFlushed) {
        // The method runs on each tick once the position is at 100, but the port is flushed once
        // per playback or seek.
        m_bStreamFlushed = true;
        if (!PLAY_Flush(kPort)) PlayLog("flush of the stream failed: %u", PLAY_GetLastError(kPort));
    }
    if (m_bStreamEnded) return true;
    uint32_t nFrame = 0;
    int nLength = 0;
    const bool bShown = PLAY_QueryInfo(kPort, 4, reinterpret_cast<char*>(&nFrame), sizeof(nFrame), &nLength) != 0;
    // Without a frame the id is -1, which no 32-bit frame number can equal; the reset after a seek
    // or replay uses the same value.
    const int64_t nId = bShown ? int64_t(nFrame) : -1;
    const bool bStill = nId == m_nLastFrameId;
    m_nLastFrameId = nId;
    if (!bStill)
        m_nStillTicks = 0;
    else if (!m_bUserPaused)
        ++m_nStillTicks;
    const bool bDrained = PLAY_GetSourceBufferRemain(kPort) == 0 && PLAY_GetBufferValue(kPort, 3) == 0;
    // 15 ticks of 200 ms make the 3 seconds; a paused tick with an unchanged picture neither adds
    // to the count nor clears it.
    return bDrained && m_nStillTicks >= 15;
}

void CsPlay::OnSetPlayPos()
{
    m_bSeeking = true;
    const int V = m_slider->value();
    if (m_lPlayHandle != 0) {
        // Seeks on the recorder go by kilobytes: at 50 percent of 104857600 bytes, which are
        // 102400 KB, the offset is 51200. At 100 percent it goes 200 KB back, to 102200, so that
        // some data is left to play.
        uint32_t nOffset = uint32_t(std::trunc(V * 1.0 / 100.0 * double(uint32_t(m_nFileSize) / 1024)));
        if (nOffset > 200 && V == 100) nOffset -= 200;
        if (!m_bPlayEnd) {
            if (!KLNET_SeekPlayBack(m_lPlayHandle, 0xFFFFFFFFu, nOffset)) PlayLog("set play back err!");
            m_nSeekPos = V;
            m_nLastFrameId = -1;
            m_nStillTicks = 0;
            m_bStreamFlushed = false;
            m_bStreamEnded = false;
        }
    } else if (!m_bPlayEnd) {
        const int nRet = PLAY_SetPlayPos(kPort, float(V / 100.0));
        m_bWaitSeek = true;
        m_nSeekPos = V;
        QThread::msleep(10);
        if (!nRet) PlayLog("set play pos err!");
    }
    m_bSeeking = false;
}

// Pauses or resumes both the recorder's playback and the local port. It clears m_bUserPaused, so a
// caller acting for the operator has to set the flag after this call, as OnBtnPlayPause does.
void CsPlay::PausePlay(bool bPause)
{
    m_bUserPaused = false;
    if (m_lPlayHandle != 0 && !KLNET_PausePlayBack(m_lPlayHandle, bPause ? 1 : 0)) PlayLog("failed PlayBack");
    if (!PLAY_Pause(kPort, bPause ? 1 : 0)) PlayLog("failed PLAY_Pause");
}

// With the timer running this is a plain pause or resume. With the timer stopped the record had
// ended, and the click plays it again: a local file was already rewound, a recorder stream gets
// empty buffers and a new playback from the same m_devFile.
void CsPlay::OnBtnPlayPause(bool bPause)
{
    PausePlay(bPause);
    m_bUserPaused = bPause;
    if (m_timer.isActive()) return;
    if (m_lPlayHandle != 0) {
        if (!PLAY_ResetBuffer(kPort, 2)) PlayLog("set BUF_AUDIO_SRC: RET:%d", 0);
        if (!PLAY_ResetBuffer(kPort, 3)) PlayLog("set BUF_VIDEO_RENDER: RET:%d", 0);
        if (!PLAY_ResetBuffer(kPort, 4)) PlayLog("set BUF_AUDIO_RENDER: RET:%d", 0);
        if (!PLAY_ResetBuffer(kPort, 1)) PlayLog("set BUF_VIDEO_SRC: RET:%d", 0);
        if (!KLNET_SeekPlayBack(m_lPlayHandle, 0xFFFFFFFFu, 0)) PlayLog("set play back failed, pos : 0");
        // The old playback is stopped before the new one feeds the same port.
        m_bStreamStop = true;
        // The raised flag is the one PlayBackDataCallBack hands to InputStreamData; it has to be
        // down again before the new playback sends data.
        KLNET_StopPlayBack(m_lPlayHandle);
        m_bStreamStop = false;
        m_lPlayHandle = 0;
        m_lPlayHandle = StartPlayBack();
        if (m_lPlayHandle == 0) PlayLog("set open PlayBack failed");
    }
    m_bPlayEnd = false;
    if (!m_timer.isActive()) m_timer.start(200);
    // A position of 100 left from the last run would make the next tick flush the new stream as if
    // its data had all arrived.
    m_nStreamPos = 0;
    m_nLastFrameId = -1;
    m_nStillTicks = 0;
    m_bStreamFlushed = false;
    m_bStreamEnded = false;
}

void CsPlay::SetPlayPos(int nPos)
{
    m_nStreamPos = nPos;
}

// Maps 0 to 100 onto 0 to 65535; 50 gives 32767.
void CsPlay::OnSetPlayVolume(int nVolume)
{
    if (!PLAY_SetVolume(kPort, uint32_t(nVolume * 65535 / 100))) PlayLog("set volume  failed");
}

void CsPlay::OnBtnShowVolume()
{
    const QPoint pt = m_wigBottom->mapTo(this, m_btnVolume->pos() - QPoint(0, 200));
    m_pVolume->MoveTo(pt);
    m_pVolume->setVisible(!m_pVolume->isVisible());
    if (m_pVolume->isVisible()) m_pVolume->raise();
}

void CsPlay::OnWigShowMax()
{
    if (m_pVolume->isVisible()) {
        m_pVolume->hide();
        m_btnVolume->setChecked(false);
    }
    // The window's own state decides, not a flag toggled per click: a request the window
    // manager refused leaves the window as it was, and the next click asks for the same again.
    // The window stays mapped and changes its state once: hiding it and showing it maximised
    // and then normal crossed the window manager's own updates of the state, which could
    // leave the flag maximised over a normal window.
    m_bMaximized = isMaximized();
    if (m_bMaximized)
        showNormal();
    else
        showMaximized();
    // The margins of a chosen picture format depend on the window's size, so the next paint works
    // them out again.
    m_bScalePending = true;
    SyncMaximized();
}

void CsPlay::SyncMaximized()
{
    m_bMaximized = isMaximized();
    // The buttons toggle themselves when clicked; they show the window's state instead.
    m_btnMax->setChecked(m_bMaximized);
    // setChecked emits neither released nor clicked, so this does not call OnWigShowMax again.
    m_btnMaxTwo->setChecked(m_bMaximized);
}

void CsPlay::changeEvent(QEvent* event)
{
    CsMoveHelp::changeEvent(event);
    // The window manager (or the user through it) changed the state: the flag follows.
    if (event->type() == QEvent::WindowStateChange) SyncMaximized();
}

void CsPlay::OnCmbCnangeWindow(int nIndex)
{
    m_nScaleIndex = nIndex;
    m_bScalePending = true;
}

// Turns the chosen format into margins around the picture. At 800 x 400 and 16:9 (index 4) the
// full width would need a height of 450, so v comes out at -25 and is set to 0; the height then
// limits, 400 * 16 / 9 = 711, and h = (800 - 711) / 2 = 44. The default keeps 10 pixels left and
// right.
void CsPlay::ApplyWindowScale(int nIndex)
{
    const int W = m_wigCenter->width();
    const int H = m_wigCenter->height();
    int h = 10, v = 0;
    switch (nIndex) {
    case 1:
        h = (W - H * 3 / 4) / 2;
        if (h < 0) h = 0, v = (H - W * 4 / 3) / 2;
        break;
    case 2:
        v = (H - W * 3 / 4) / 2;
        if (v < 0) v = 0, h = (W - H * 4 / 3) / 2;
        break;
    case 3:
        h = (W - H * 9 / 16) / 2;
        if (h < 0) h = 0, v = (H - W * 16 / 9) / 2;
        break;
    case 4:
        v = (H - W * 9 / 16) / 2;
        if (v < 0) v = 0, h = (W - H * 16 / 9) / 2;
        break;
    default:
        break;
    }
    m_wigCenter->setContentsMargins(h, v, h, v);
    update();
}

void CsPlay::ShowVideoMode()
{
    m_wigPicture->setMaximumHeight(0);
    m_wigPicture->hide();
    // 16777215 is Qt's largest widget size and so takes back the zero limit that hides a bar in
    // the other mode.
    m_wigVideo->setMaximumHeight(16777215);
    m_wigVideo->show();
    for (QPushButton* button : {m_btnMax, m_btnMaxTwo, m_btnVolume}) button->setChecked(false);
    m_labPlaySacal->setMaximumWidth(16777215);
    m_cmbPlayScale->setMaximumWidth(16777215);
    m_cmbPlayScale->setMinimumSize(80, 25);
    update();
}

void CsPlay::ShowPictureMode()
{
    m_wigVideo->setMaximumHeight(0);
    m_wigVideo->hide();
    m_wigPicture->setMaximumHeight(16777215);
    m_wigPicture->show();
    for (QPushButton* button : {m_btnMax, m_btnMaxTwo, m_btnVolume}) button->setChecked(false);
    update();
}

void CsPlay::ShowAudioMode()
{
    m_wigPicture->setMaximumHeight(0);
    m_wigPicture->hide();
    m_wigVideo->setMaximumHeight(16777215);
    m_wigVideo->show();
    m_wigPlayWind->setMaximumWidth(0);
    m_wigPlayWind->hide();
    update();
}

// Without a path in the record, the file is looked for in the snapshot folder under the name
// SafeName returns. A missing file gives a null image and a message; which message depends on
// whether the record had a path.
void CsPlay::LoadPicture()
{
    if (m_nIndex < 0 || m_nIndex >= m_vecFiles.size()) return;
    const FileRecord& rec = m_vecFiles[m_nIndex];
    m_labFlayName->setText(rec.strFileName);
    QString path = rec.strFilePath;
    if (path.isEmpty()) {
        path = SnapshotNames::SnapshotFolder() + SnapshotNames::SafeName(rec.strFileName);
        m_strFilePath = path;
    }
    if (QFile::exists(path)) {
        m_strMessage.clear();
        m_image = QImage(path);
    } else {
        m_image = QImage();
        m_strMessage = GetLanguageText(rec.strFilePath.isEmpty() ? QStringLiteral("T_notexitpictur")
                                                                 : QStringLiteral("Msg_FileNotExistsToPlay"));
    }
}

// The tick 0 makes the next paint note the start time. A paint at least 3000 ms after that clears
// the tip, and the single shot is there because an idle dialog would not repaint by itself.
void CsPlay::StepTip(const QString& strTextId)
{
    m_nTipTick = 0;
    m_strTip = GetLanguageText(strTextId);
    QTimer::singleShot(3000, this, QOverload<>::of(&QWidget::update));
    update();
}

// nFrom itself is checked too, and nStep must not be 0. In a list of video, picture, audio,
// picture, a search from 2 with step 1 gives 3, and from 4 gives -1, as it starts past the end.
int CsPlay::NearestPicture(int nFrom, int nStep) const
{
    for (int i = nFrom; i >= 0 && i < m_vecFiles.size(); i += nStep)
        if (m_vecFiles[i].nRecordType == RECORD_TYPE_PICTURE) return i;
    return -1;
}

// The viewer steps over the list's pictures only: videos and audio between them are skipped.
void CsPlay::StepToPicture(int nTarget, const char* szEndTip)
{
    m_strTip.clear();
    // The current picture as target means that it is already the first or the last one; the tip
    // says so, and the picture with its rotation stays.
    if (nTarget < 0 || nTarget == m_nIndex) return StepTip(QString::fromLatin1(szEndTip));
    m_nIndex = nTarget;
    LoadPicture();
    update();
}

void CsPlay::OnBtnLastPrev()
{
    StepToPicture(NearestPicture(0, 1), "Msg_picfirst");
}

void CsPlay::OnBtnPrev()
{
    StepToPicture(NearestPicture(m_nIndex - 1, -1), "Msg_picfirst");
}

void CsPlay::OnBtnNext()
{
    StepToPicture(NearestPicture(m_nIndex + 1, 1), "Msg_piclast");
}

void CsPlay::OnBtnLastNext()
{
    StepToPicture(NearestPicture(int(m_vecFiles.size()) - 1, -1), "Msg_piclast");
}

void CsPlay::OnBtnTurnRight()
{
    // Turns the image in memory only; LoadPicture reads the file afresh when the picture is
    // stepped to again.
    m_image = m_image.transformed(QTransform().rotate(90));
    update();
}

void CsPlay::OnBtnTurnLeft()
{
    m_image = m_image.transformed(QTransform().rotate(-90));
    update();
}

void CsPlay::PlayFileReadStatus()
{
    m_bIndexDone = true;
}

// Besides drawing, this applies what was only noted elsewhere: a new value of the volume panel, a
// pending picture format, the age of the tip and the state of the file index.
void CsPlay::paintEvent(QPaintEvent* event)
{
    CsMoveHelp::paintEvent(event);
    const int nVolume = m_pVolume->GetValue();
    if (nVolume != m_nVolume) {
        m_nVolume = nVolume;
        emit UpdateVolume(nVolume);
    }
    const QRect R(m_wigPlayWind->mapTo(this, QPoint(0, 0)), m_wigPlayWind->size());
    if (m_nIndex < 0 || m_nIndex >= m_vecFiles.size()) return;
    const FileRecord& rec = m_vecFiles[m_nIndex];
    QPainter painter(this);
    if (rec.nRecordType == RECORD_TYPE_PICTURE) {
        if (!m_pPicLabel) m_pPicLabel = new QLabel(this);
        if (R.isValid() && !m_image.isNull() && m_image.rect().isValid()) {
            QRect T = R;
            // Compares the aspect ratios by cross products, in 64 bits against overflow. For 1600
            // x 900 in 680 x 495, 1600 * 495 = 792000 is more than 680 * 900 = 612000, so the
            // width limits and the height becomes 680 * 900 / 1600 = 382.
            if (qint64(m_image.width()) * R.height() > qint64(R.width()) * m_image.height())
                T.setHeight(int(qint64(R.width()) * m_image.height() / m_image.width()));
            else
                T.setWidth(int(qint64(R.height()) * m_image.width() / m_image.height()));
            T.moveCenter(R.center());
            m_pPicLabel->setGeometry(T);
            m_pPicLabel->setScaledContents(true);
            m_pPicLabel->setPixmap(QPixmap::fromImage(m_image));
            m_pPicLabel->show();
        } else {
            m_pPicLabel->clear();
            m_pPicLabel->hide();
        }
    } else if (rec.nRecordType == RECORD_TYPE_AUDIO) {
        const QRect icon(R.left() + m_wigCenter->width() / 2 - 28, R.top() + m_wigCenter->height() / 2 - 28, 56, 56);
        painter.drawImage(icon, QImage(CsSessionMgr::SkinFolder() + QStringLiteral("play_audio.png")));
        if (!QFile::exists(m_strFilePath)) m_strMessage = GetLanguageText(QStringLiteral("Msg_FileNotExistsToPlay"));
    } else if (rec.nRecordType == RECORD_TYPE_VIDEO && m_bScalePending) {
        // Cleared because ApplyWindowScale asks for another paint; with the flag still set, paints
        // would follow one another without end.
        m_bScalePending = false;
        ApplyWindowScale(m_nScaleIndex);
    }
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(Qt::red);
    painter.drawText(QRect(30, height() / 2, width() - 30, 30), Qt::AlignCenter, m_strMessage);
    const quint64 now = m_tipClock ? m_tipClock() : TickMs();
    if (!m_strTip.isEmpty() && m_nTipTick == 0) {
        m_nTipTick = now;
    } else if (m_nTipTick != 0 && now - m_nTipTick >= 3000) {
        m_strTip.clear();
        m_nTipTick = 0;
    }
    painter.drawText(QRect(30, height() - 45, width() - 30, 30), Qt::AlignCenter, m_strTip);
    if (m_bIndexDone) {
        m_labReading.hide();
    } else if (rec.nRecordType != RECORD_TYPE_PICTURE) {
        // Until the index is done, the label lies over the slider and takes its mouse clicks.
        m_labReading.setGeometry(QRect(m_slider->mapTo(this, QPoint(0, 0)), m_slider->size()));
        m_labReading.setAlignment(Qt::AlignCenter);
        m_labReading.raise();
        m_labReading.show();
    } else {
        m_labReading.hide();
    }
}

// A click on the covering label writes the notice on it, so the text appears only once the
// operator tries the slider. The event still goes on to CsMoveHelp, which needs it for dragging
// and the Escape rule.
bool CsPlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_labReading &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
        m_labReading.setText(GetLanguageText(QStringLiteral("T_playReadFile")));
    return CsMoveHelp::eventFilter(watched, event);
}

void CsPlay::OnBtnClose()
{
    if (m_pVolume->isVisible()) {
        m_pVolume->hide();
        m_btnVolume->setChecked(false);
    }
    StopPlay();
    hide();
    close();
}

// Clearing the list first makes OnUpdatePlayPos and paintEvent return at their index check. For a
// stream the order counts: the stop flag, then the recorder, then the port, so that no data is
// sent to a closed one. OnBtnClose and the destructor both call this; a repeated call takes the
// file branch, where failures are just logged.
void CsPlay::StopPlay()
{
    m_vecFiles.clear();
    m_timer.stop();
    m_slider->setValue(0);
    if (m_lPlayHandle != 0 && !m_bDevAudio) {
        m_bStreamStop = true;
        if (!KLNET_StopPlayBack(m_lPlayHandle)) PlayLog("failed close play");
        m_lPlayHandle = 0;
        if (!PLAY_Stop(kPort)) PlayLog("failed stop play");
        if (!PLAY_CloseStream(kPort)) {
            PlayLog("failed close stream");
            PlayLog("failed close port");
        }
    } else {
        if (!PLAY_Stop(kPort)) PlayLog("failed stop play");
        if (!PLAY_CloseFile(kPort)) {
            PlayLog("failed close file");
            PlayLog("failed close port");
        }
    }
    m_nPort = kPort;
}

void CsPlay::FileRefDoneCallBack(int, int nResult, void* pUser)
{
    auto* self = static_cast<CsPlay*>(pUser);
    if (!self) return;
    // paintEvent reads this flag and hides the label over the slider when it next runs.
    self->m_bIndexDone = nResult == 1;
    CSLOG_INFO("read index finish %d", nResult == 1 ? 1 : 0);
}

// The port has shown the last of the flushed stream (on the port's play thread).
void CsPlay::StreamEndCallBack(int, void* pUser)
{
    if (auto* self = static_cast<CsPlay*>(pUser)) self->m_bStreamEnded = true;
}

void CsPlay::EncTypeChangeCallBack(int, void* pUser, int nWidth, int nHeight)
{
    auto* self = static_cast<CsPlay*>(pUser);
    if (!self) return;
    int nZero = 0;
    // Keeps the first size only. The exchange lets one call through even if two arrive together,
    // and later changes find the values filled.
    if (self->m_nPicWidth == 0 && self->m_nPicHeight.compare_exchange_strong(nZero, nHeight)) {
        self->m_nPicWidth = nWidth;
        CSLOG_INFO("read file Region Width：Height = %d : %d finish", nWidth, nHeight);
    }
}

void CsPlay::PlayBackPosCallBack(long, uint32_t nTotal, uint32_t nPlayedKB, void* pUser)
{
    auto* self = static_cast<CsPlay*>(pUser);
    if (!self) return;
    emit self->UpdatePos(StreamPosition(nTotal, nPlayedKB));
}

int CsPlay::PlayBackDataCallBack(long, uint32_t, const uint8_t* pBuffer, uint32_t nSize, void* pUser)
{
    auto* self = static_cast<CsPlay*>(pUser);
    if (!self) return -1;
    // The address of m_bStreamStop is passed, not its value, so that a flag raised later can be
    // seen by a call already running.
    return InputStreamData(kPort, pBuffer, nSize, &self->m_bStreamStop);
}
