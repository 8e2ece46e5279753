#pragma once
// The program's main window: title bar with page and language buttons, the device list on
// the left, one of five pages on the right, the tip line and the version label.
#include "CsAppTray.h"
#include "CsMoveHelp.h"

#include <QButtonGroup>
#include <QMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CsAppInstall;
class CsDebug;
class CsDeviceManager;
class CsDevInfoMgr;
class CsFileMgrPage;
class CsSetting;
class CsUpgrade;
class EvtShowTipText;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

class VQRManager : public CsMoveHelp {
    Q_OBJECT
public:
    VQRManager();
    ~VQRManager() override;

    struct Form {
        QWidget* wigTitle = nullptr;
        QLabel* labIco = nullptr;
        QPushButton* btnFile = nullptr;
        QPushButton* btnUpgrade = nullptr;
        QPushButton* btnAppInstall = nullptr;
        QPushButton* btnDebug = nullptr;
        QPushButton* btnDevMgr = nullptr;
        QFrame* line0 = nullptr;
        QFrame* line1 = nullptr;
        QFrame* line2 = nullptr;
        QFrame* line3 = nullptr;
        QFrame* line4 = nullptr;
        QPushButton* btnLanChn = nullptr;
        QPushButton* btnLanEn = nullptr;
        QFrame* line = nullptr;
        QPushButton* btnSet = nullptr;
        QPushButton* btnMin = nullptr;
        QPushButton* btnMax = nullptr;
        QPushButton* btnClose = nullptr;
        QWidget* wigMain = nullptr;
        QWidget* wigLeft = nullptr;
        QScrollArea* scrollArea = nullptr;
        QWidget* scrollAreaWig = nullptr;
        QGridLayout* glDeviceList = nullptr;
        QWidget* wigRight = nullptr;
        QLabel* label = nullptr;
        QLabel* labVer = nullptr;
    };

    // Whether the constructor starts the services (trace log, adb, link library, network
    // library); tests of the window alone switch them off.
    static void SetServicesEnabled(bool bEnabled);
    // The millisecond tick behind the device-find-error tip; replaceable in tests.
    static void SetTickSource(std::function<uint64_t()> source);

    void SetSkinPath(QString strFolder);
    void ShowPageLine(int nId);
    void UpdateTexts();
    void SetTipText(QString strText, qint64 llParam);
    void SetDevFindErrTime(bool bOn);
    void PostAddDevice(long lDeviceId, unsigned short usPort, QString strSerial);
    void PostRemoveDevice(long lDeviceId);
    // One pass of the one-second timer.
    void OnTimerTick();

    // The link library's device report (DeviceStatusCallBack).
    static int OnDeviceStatus(int deviceId, unsigned short port, const char16_t* serial, int status,
                              unsigned int user);
    // The network library's lost-connection report.
    static void OnNetDisconnect(const char* pAddress, uint32_t nPort, long lLoginHandle, void* pUser);

    const Form& form() const { return m_form; }
    CsAppTray* tray() { return &m_tray; }
    CsDeviceManager* deviceManager() const { return m_deviceMgr; }
    CsSetting* settingDialog() const { return m_setting; }
    CsFileMgrPage* filePage() const { return m_filePage; }
    CsUpgrade* upgradePage() const { return m_upgradePage; }
    CsAppInstall* appInstallPage() const { return m_appInstallPage; }
    CsDebug* debugPage() const { return m_debugPage; }
    CsDevInfoMgr* devInfoPage() const { return m_devInfoPage; }
    QWidget* Page(int nIndex) const;
    uint64_t FindErrTick() const { return m_findErrTick.load(); }

    // The message box the exit confirmation runs; replaceable in tests (returns exec()'s result).
    static void SetExitConfirm(std::function<int()> confirm);

Q_SIGNALS:
    void LanguageChange();
    void SigSetTipText(QString strContent);

public Q_SLOTS:
    void OnShowSettingPage();
    void OnShowNormal();
    void OnAppExist();
    void OnBtnPageSelect(int nIndex);
    void OnWigShowMax();
    void OpenLog(const char* pStrLogPath);
    void CloseLog();
    void OnBtnLanguageChange(int nIndex);
    void OnSetTipText(QString strContest);

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void InitServices();
    void ReleaseServices();

    CsAppTray m_tray;
    Form m_form;
    CsFileMgrPage* m_filePage = nullptr;
    CsUpgrade* m_upgradePage = nullptr;
    CsAppInstall* m_appInstallPage = nullptr;
    CsDebug* m_debugPage = nullptr;
    CsDevInfoMgr* m_devInfoPage = nullptr;
    QButtonGroup m_pageGroup;
    QMap<int, QFrame*> m_pageLines;
    QButtonGroup m_langGroup;
    CsDeviceManager* m_deviceMgr = nullptr;
    CsSetting* m_setting = nullptr;
    std::atomic<uint64_t> m_findErrTick{0};
    int m_timerId = 0;
    std::shared_ptr<EvtShowTipText> m_tipHandler;
    bool m_bServicesStarted = false;
};
