#pragma once
// The playback dialog: plays one video or audio recording (a PC file, or a recorder video
// streamed into the playback library) with position slider, pause, picture ratio and
// volume, or shows pictures with stepping and turning. Always playback port 1.
#include "CsMoveHelp.h"
#include "DeviceFileInfo.h"
#include "FileRecord.h"

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <functional>

class CsSlider;
class CsVolume;
class QComboBox;

class QPushButton;

class CsPlay : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsPlay(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsPlay() override;

    // Shows the record at nIndex and starts its playback; lLoginId 0 = a file on the PC.
    void PlayRecord(const FileRecordList& files, int nIndex, long lLoginId);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The dialog's tick offset of a local audio recording of nDuration seconds.
    static float AudioOffset(int nDuration);
    // Whether the tick after a seek in a local audio stops waiting at position pos.
    static bool AudioSeekWaitOver(float pos, int nDuration);
    // Position 0..100 of a recorder playback from its position report.
    static int StreamPosition(uint32_t nTotal, uint32_t nPlayedKB);

    // For tests: the widgets and state.
    QWidget* playWindow() const { return m_wigPlayWind; }
    CsSlider* slider() const { return m_slider; }
    QPushButton* playButton() const { return m_btnPlay; }
    QPushButton* volumeButton() const { return m_btnVolume; }
    QPushButton* closeButton() const { return m_btnClose; }
    QLabel* playedLabel() const { return m_labStatTime; }
    QLabel* endLabel() const { return m_labEndTime; }
    CsVolume* volume() const { return m_pVolume; }
    bool isPlayEnd() const { return m_bPlayEnd; }
    bool isIndexDone() const { return m_bIndexDone; }
    const QImage& image() const { return m_image; }
    int index() const { return m_nIndex; }
    QString message() const { return m_strMessage; }
    QString tip() const { return m_strTip; }
    bool timerActive() const { return m_timer.isActive(); }
    bool isMaximizedFlag() const { return m_bMaximized; }
    QPushButton* maxButton() const { return m_btnMaxTwo; }
    // For tests: the millisecond clock that times the tip (nonzero values), in place of the
    // monotonic one.
    void SetTipClock(std::function<quint64()> clock) { m_tipClock = std::move(clock); }

Q_SIGNALS:
    void UpdatePos(int nPos);
    void UpdateVolume(int nVolume);

public Q_SLOTS:
    void OnBtnClose();
    void OnBtnShowVolume();
    void OnUpdatePlayPos();
    void OnWigShowMax();
    void SetPlayPos(int nPos);
    void OnBtnLastPrev();
    void OnBtnPrev();
    void OnBtnNext();
    void OnBtnLastNext();
    void OnBtnTurnRight();
    void OnBtnTurnLeft();
    void OnSetPlayVolume(int nVolume);
    void OnSetPlayPos();
    void OnBtnPlayPause(bool bPause);
    void OnCmbCnangeWindow(int nIndex);
    void PlayFileReadStatus();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildForm();
    // The maximised flag and both full-screen buttons from the window's state.
    void SyncMaximized();
    void StopPlay();
    void PausePlay(bool bPause);
    void LoadPicture();
    void ApplyWindowScale(int nIndex);
    void ShowVideoMode();
    void ShowPictureMode();
    void ShowAudioMode();
    void StartFile();
    void StartStream();
    long StartPlayBack();
    void StepTip(const QString& strTextId);
    // The nearest picture from nFrom on, stepping by nStep; -1 when there is none.
    int NearestPicture(int nFrom, int nStep) const;
    void StepToPicture(int nTarget, const char* szEndTip);
    bool StreamPlayedOut();
    void PlayLog(const char* szFormat, ...);

    static void FileRefDoneCallBack(int nPort, int nResult, void* pUser);
    static void EncTypeChangeCallBack(int nPort, void* pUser, int nWidth, int nHeight);
    static void StreamEndCallBack(int nPort, void* pUser);
    static void PlayBackPosCallBack(long lPlayHandle, uint32_t nTotal, uint32_t nPlayedKB, void* pUser);
    static int PlayBackDataCallBack(long lPlayHandle, uint32_t nDataType, const uint8_t* pBuffer, uint32_t nSize,
                                    void* pUser);

    int m_nFileSize = 0;
    int m_nDuration = 0;
    int m_nPort = 1;

    QWidget* m_wigPlay = nullptr;
    QWidget* m_wigTitle = nullptr;
    QLabel* m_labPlaySacal = nullptr;
    QComboBox* m_cmbPlayScale = nullptr;
    QWidget* m_wigMove = nullptr;
    QLabel* m_labPlayTxt = nullptr;
    QLabel* m_labFlayName = nullptr;
    QPushButton* m_btnClose = nullptr;
    QWidget* m_wigCenter = nullptr;
    QWidget* m_wigPlayWind = nullptr;
    QWidget* m_wigBottom = nullptr;
    QWidget* m_wigPicture = nullptr;
    QWidget* m_wigVideo = nullptr;
    QPushButton* m_btnLastPrev = nullptr;
    QPushButton* m_btnPrev = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnLastNext = nullptr;
    QPushButton* m_btnRight = nullptr;
    QPushButton* m_btnLeft = nullptr;
    QPushButton* m_btnMax = nullptr;
    QPushButton* m_btnPlay = nullptr;
    QLabel* m_labStatTime = nullptr;
    CsSlider* m_slider = nullptr;
    QLabel* m_labEndTime = nullptr;
    QPushButton* m_btnVolume = nullptr;
    QPushButton* m_btnMaxTwo = nullptr;

    CsVolume* m_pVolume = nullptr;
    long m_lPlayHandle = 0;
    QTimer m_timer;
    int m_nIndex = 0;
    FileRecordList m_vecFiles;
    int m_nVolume = 100;
    int m_nSeekPos = -1;
    bool m_bWaitSeek = false;
    bool m_bDevAudio = false;
    long m_lLoginId = 0;
    QImage m_image;
    QString m_strMessage;
    std::atomic<int> m_nStreamPos{0};
    DeviceFileInfo m_devFile{};
    bool m_bPlayEnd = false;
    QString m_strTip;
    quint64 m_nTipTick = 0;
    std::function<quint64()> m_tipClock;
    bool m_bSeeking = false;
    QString m_strFilePath;
    QLabel* m_pPicLabel = nullptr;
    QLabel m_labReading;
    std::atomic<bool> m_bIndexDone{false};
    int m_nScaleIndex = 0;
    bool m_bScalePending = false;
    bool m_bMaximized = false;
    bool m_bUserPaused = false;
    std::atomic<int> m_nPicWidth{0};
    std::atomic<int> m_nPicHeight{0};
    // Set while the recorder playback is being stopped: ends a data callback waiting for room.
    std::atomic<bool> m_bStreamStop{false};
    QByteArray m_ansiPath;
    // The end of a recorder playback: the port flushed once the recorder delivered its last
    // data, the picture on screen at the last tick and how many ticks it has stood still.
    int64_t m_nLastFrameId = -1;
    int m_nStillTicks = 0;
    bool m_bStreamFlushed = false;
    std::atomic<bool> m_bStreamEnded{false};   // set by the port once the flushed stream was shown
};
