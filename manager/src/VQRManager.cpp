/*
 * Runs the main window: it builds the title bar, device list and page panel, starts and stops the
 * device services, and carries events between them. Device reports enter through OnDeviceStatus on
 * the detection thread, find the window through g_window and cross to the GUI thread as posted
 * events, which customEvent turns into calls on the device manager. The device manager's selection
 * signal and the window's language signal then fan out to the pages. Tips cross threads through a
 * signal, and a one-second timer clears the detection error tip. Construction and teardown both
 * depend on their order of steps.
 */
#include "VQRManager.h"
#include "QtHandOver.h"

#include "CsAppInstall.h"
#include "CsCommon.h"
#include "CsDebug.h"
#include "CsDevInfoMgr.h"
#include "CsDeviceManager.h"
#include "CsDeviceMgrEvent.h"
#include "CsFileMgrPage.h"
#include "CsLog.h"
#include "CsMessageBox.h"
#include "CsSessionMgr.h"
#include "CsSetting.h"
#include "CsUpgrade.h"
#include "EvtShowTipText.h"
#include "VQRLinkerGlobal.h"
#include "platform/ProgramPaths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QThread>
#include <QTranslator>
#include <chrono>
#include <cstring>

#include "klnetsdk.h"
#include "platform/ProcessList.h"
#include "platform/ProcessRunner.h"

namespace {

// Read once, in InitServices, so a change takes effect only before the window is constructed.
// Teardown goes by m_bServicesStarted instead.
bool g_servicesEnabled = true;
// Atomic because the detection thread loads it while the constructor and destructor store it. Null
// makes OnDeviceStatus drop the report.
std::atomic<VQRManager*> g_window{nullptr};
// The user value handed to the link library: a token, since a window pointer does not fit
// its 32 bits.
constexpr unsigned int kWindowToken = 1;

// The static inside the function is built on first use, and the returned reference lets
// SetTickSource replace it. The default is a steady clock in milliseconds, so changing the system
// time cannot shorten or stretch a measured span.
std::function<uint64_t()>& TickSource()
{
    static std::function<uint64_t()> source = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    return source;
}

// Empty by default, which OnAppExist takes as the order to show its message box.
std::function<int()>& ExitConfirm()
{
    static std::function<int()> confirm;
    return confirm;
}

const char kVersionText[] = VQR_MANAGER_VERSION;
const char kBuildDate[] = "20201231";
const int kAdbKillRounds = 5;

// The linker is given this same path, so KillStrayAdb ends servers of the very executable the
// linker uses.
QString AdbPath()
{
    return CsSessionMgr::ProgramFolder() + "/VQR/adb";
}

// Ends stray adb servers: "adb kill-server" through our adb, then this user's processes
// whose executable is our adb, a bounded number of rounds. Other processes that happen to
// be called adb are never touched.
void KillStrayAdb()
{
    const QString adb = AdbPath();
    // Without the file canonicalFilePath() would return an empty string, leaving no executable to
    // match processes against.
    if (!QFileInfo::exists(adb)) return;
    vqr::platform::ProcessOptions options;
    options.argv = {adb.toStdString(), "kill-server"};
    options.timeout = std::chrono::milliseconds(5000);
    vqr::platform::ProcessRunner runner;
    // The result is not looked at: the pass over the processes below runs whether the command
    // worked, failed or reached its 5-second limit.
    runner.run(options);
    // Links in the path are resolved first, so the comparison uses the real location of the
    // executable.
    vqr::platform::terminateProcessesByExe(QFileInfo(adb).canonicalFilePath().toStdString(), kAdbKillRounds);
}

QFrame* MakeLine(QWidget* parent, const char* name, QFrame::Shape shape)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The object name is also what a #name selector in a Qt style sheet matches, so renaming a button
// can cost it its styling.
QPushButton* MakeButton(QWidget* parent, const char* name, QSize minimum, bool checkable)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(minimum);
    button->setCheckable(checkable);
    return button;
}

}  // namespace

void VQRManager::SetServicesEnabled(bool bEnabled)
{
    g_servicesEnabled = bEnabled;
}

// An empty function brings back the steady clock. Storing it as it is would make the next tick
// throw std::bad_function_call.
void VQRManager::SetTickSource(std::function<uint64_t()> source)
{
    TickSource() = source ? std::move(source) : std::function<uint64_t()>();
    if (!TickSource())
        TickSource() = [] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
}

// The function replaces the message box in OnAppExist and must return 1 to let the window close.
// An empty one restores the box.
void VQRManager::SetExitConfirm(std::function<int()> confirm)
{
    ExitConfirm() = std::move(confirm);
}

// Creates and lays out the widgets only. The constructor must call it first, since pages, button
// groups and connections all use m_form. The button captions stay empty until UpdateTexts runs.
void VQRManager::BuildForm()
{
    setObjectName(QStringLiteral("wigVQRManager"));
    // The one window that belongs to no other: a plain window to the window manager.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    resize(1034, 768);
    setMinimumSize(1024, 768);
    QFont appFont(QStringLiteral("Arial"), 9);
    appFont.setWeight(75);
    setFont(appFont);
    setStyleSheet(ProgramStyleSheet());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    Form& f = m_form;
    f.wigTitle = new QWidget(this);
    f.wigTitle->setObjectName(QStringLiteral("wigTitle"));
    f.wigTitle->setFixedHeight(80);
    auto* titleLayout = new QHBoxLayout(f.wigTitle);
    titleLayout->setContentsMargins(0, 0, 8, 0);
    f.labIco = new QLabel(f.wigTitle);
    f.labIco->setObjectName(QStringLiteral("labIco"));
    f.labIco->setMinimumWidth(200);
    f.labIco->setAlignment(Qt::AlignCenter);
    f.labIco->setPixmap(QPixmap(CsSessionMgr::ProgramFolder() + "/Skin/vqrmanager_logo.png"));
    titleLayout->addWidget(f.labIco);

    // Page buttons and language buttons sit in containers of their own, so that their
    // auto-exclusive groups stay apart.
    auto* wigPages = new QWidget(f.wigTitle);
    wigPages->setObjectName(QStringLiteral("wigPages"));
    auto* pageGrid = new QGridLayout(wigPages);
    pageGrid->setSpacing(0);
    f.btnFile = MakeButton(wigPages, "btnFile", QSize(120, 28), true);
    f.btnUpgrade = MakeButton(wigPages, "btnUpgrade", QSize(120, 28), true);
    f.btnAppInstall = MakeButton(wigPages, "btnAppInstall", QSize(120, 28), true);
    f.btnDebug = MakeButton(wigPages, "btnDebug", QSize(120, 28), true);
    f.btnDevMgr = MakeButton(wigPages, "btnDevMgr", QSize(120, 28), false);
    QPushButton* pageButtons[] = {f.btnFile, f.btnUpgrade, f.btnAppInstall, f.btnDebug, f.btnDevMgr};
    // The fifth button, btnDevMgr, is not checkable: clicking it leaves the checked button as it
    // was, and only the line below it marks its page.
    for (int i = 0; i < 4; ++i) pageButtons[i]->setAutoExclusive(true);
    f.btnFile->setChecked(true);
    f.line0 = MakeLine(wigPages, "line0", QFrame::HLine);
    f.line1 = MakeLine(wigPages, "line1", QFrame::HLine);
    f.line2 = MakeLine(wigPages, "line2", QFrame::HLine);
    f.line3 = MakeLine(wigPages, "line3", QFrame::HLine);
    f.line4 = MakeLine(wigPages, "line4", QFrame::HLine);
    QFrame* lines[] = {f.line0, f.line1, f.line2, f.line3, f.line4};
    // Each button sits in row 0 with its line under it in row 1. The column is also the page
    // number used by m_pageGroup, m_pageLines and Page().
    for (int i = 0; i < 5; ++i) {
        pageGrid->addWidget(pageButtons[i], 0, i);
        pageGrid->addWidget(lines[i], 1, i);
    }
    titleLayout->addWidget(wigPages);
    titleLayout->addStretch();

    auto* wigLang = new QWidget(f.wigTitle);
    wigLang->setObjectName(QStringLiteral("wigLang"));
    auto* langLayout = new QHBoxLayout(wigLang);
    langLayout->setContentsMargins(0, 0, 0, 0);
    f.btnLanChn = MakeButton(wigLang, "btnLanChn", QSize(24, 20), true);
    f.btnLanEn = MakeButton(wigLang, "btnLanEn", QSize(24, 20), true);
    langLayout->addWidget(f.btnLanChn);
    langLayout->addWidget(f.btnLanEn);
    titleLayout->addWidget(wigLang);
    for (QPushButton* b : {f.btnLanChn, f.btnLanEn}) {
        b->setMaximumSize(24, 20);
        b->setAutoExclusive(true);
    }
    f.btnLanChn->setChecked(true);
    f.line = MakeLine(f.wigTitle, "line", QFrame::VLine);
    f.btnSet = MakeButton(f.wigTitle, "btnSet", QSize(24, 20), true);
    f.btnMin = MakeButton(f.wigTitle, "btnMin", QSize(24, 20), true);
    f.btnMax = MakeButton(f.wigTitle, "btnMax", QSize(0, 0), false);
    f.btnMax->setMaximumSize(0, 0);
    f.btnClose = MakeButton(f.wigTitle, "btnClose", QSize(24, 20), true);
    // The casts give the braced list one element type. A mix of QFrame and QPushButton pointers
    // could not be deduced.
    for (QWidget* w : {static_cast<QWidget*>(f.line), static_cast<QWidget*>(f.btnSet),
                       static_cast<QWidget*>(f.btnMin), static_cast<QWidget*>(f.btnMax),
                       static_cast<QWidget*>(f.btnClose)})
        titleLayout->addWidget(w);
    layout->addWidget(f.wigTitle);

    f.wigMain = new QWidget(this);
    f.wigMain->setObjectName(QStringLiteral("wigMain"));
    auto* mainLayout = new QHBoxLayout(f.wigMain);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    f.wigLeft = new QWidget(f.wigMain);
    f.wigLeft->setObjectName(QStringLiteral("wigLeft"));
    f.wigLeft->setMaximumWidth(200);
    f.wigLeft->setMinimumWidth(200);
    auto* leftLayout = new QVBoxLayout(f.wigLeft);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    f.scrollArea = new QScrollArea(f.wigLeft);
    f.scrollArea->setObjectName(QStringLiteral("scrollArea"));
    f.scrollArea->setFrameShape(QFrame::NoFrame);
    f.scrollArea->setWidgetResizable(true);
    // Created without a parent because setWidget() below makes the scroll area its owner.
    f.scrollAreaWig = new QWidget();
    f.scrollAreaWig->setObjectName(QStringLiteral("scrollAreaWig"));
    auto* scrollLayout = new QVBoxLayout(f.scrollAreaWig);
    f.glDeviceList = new QGridLayout();
    f.glDeviceList->setObjectName(QStringLiteral("glDeviceList"));
    f.glDeviceList->setHorizontalSpacing(0);
    f.glDeviceList->setVerticalSpacing(12);
    f.glDeviceList->setContentsMargins(0, 12, 0, 12);
    scrollLayout->addLayout(f.glDeviceList);
    // The stretch takes the spare height, so a short device list stays at the top and is not
    // spread out.
    scrollLayout->addStretch();
    f.scrollArea->setWidget(f.scrollAreaWig);
    leftLayout->addWidget(f.scrollArea);
    mainLayout->addWidget(f.wigLeft);

    auto* rightSide = new QWidget(f.wigMain);
    auto* rightLayout = new QVBoxLayout(rightSide);
    rightLayout->setContentsMargins(17, 0, 17, 0);
    f.wigRight = new QWidget(rightSide);
    f.wigRight->setObjectName(QStringLiteral("wigRight"));
    rightLayout->addWidget(f.wigRight, 1);
    auto* tipLayout = new QHBoxLayout();
    f.label = new QLabel(rightSide);
    f.label->setObjectName(QStringLiteral("label"));
    f.label->setMaximumHeight(30);
    f.labVer = new QLabel(rightSide);
    f.labVer->setObjectName(QStringLiteral("labVer"));
    f.labVer->setFixedWidth(207);
    f.labVer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tipLayout->addWidget(f.label, 1);
    tipLayout->addWidget(f.labVer);
    rightLayout->addLayout(tipLayout);
    mainLayout->addWidget(rightSide, 1);
    layout->addWidget(f.wigMain, 1);
}

// The pages lie in the right panel without a layout. Besides sizing themselves when shown,
// they take the panel's whole size whenever the panel changes size (the window maximised,
// restored or resized by the user), the page in view and the hidden ones alike.
namespace {
// Works as an event filter on the panel, so the panel needs no subclass of its own. It is a child
// of the panel and is deleted with it.
class PagesFollowPanel : public QObject {
public:
    PagesFollowPanel(QWidget* panel, std::initializer_list<QWidget*> pages) : QObject(panel)
    {
        for (QWidget* page : pages) m_pages.append(page);
        panel->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QRect room = static_cast<QWidget*>(watched)->rect();
            // A QPointer turns null when its page is deleted, and the parent test leaves out a
            // page that has been taken from the panel, as ReleaseServices does before deleting
            // one.
            for (const QPointer<QWidget>& page : m_pages)
                if (page && page->parentWidget() == watched) page->setGeometry(room);
        }
        // Passing the event on to the base, which returns false, lets the panel still handle its
        // own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QPointer<QWidget>> m_pages;
};
}  // namespace

// The order matters. The form comes first, then the pages, then the device manager whose signals
// are connected to them. SetSkinPath needs all of these objects, and g_window must be set before
// InitServices starts the callbacks.
VQRManager::VQRManager() : CsMoveHelp(nullptr), m_tray(nullptr), m_pageGroup(this), m_langGroup(this)
{
    BuildForm();
    AddMoveWidget(m_form.wigTitle);
    setWindowTitle(QStringLiteral("VQRManager"));
    QApplication::setWindowIcon(QIcon(CsSessionMgr::ProgramFolder() + "/Skin/Logo.png"));

    connect(&m_tray, &CsAppTray::Configure, this, &VQRManager::OnShowSettingPage);
    connect(&m_tray, &CsAppTray::Quit, this, &VQRManager::OnAppExist);
    connect(&m_tray, &CsAppTray::Show, this, &VQRManager::OnShowNormal);
    connect(m_form.btnSet, &QPushButton::released, this, &VQRManager::OnShowSettingPage);
    connect(m_form.btnMin, &QPushButton::released, this, &VQRManager::showMinimized);
    connect(m_form.btnClose, &QPushButton::released, this, &VQRManager::OnAppExist);
    connect(m_form.btnMax, &QPushButton::released, this, &VQRManager::OnWigShowMax);

    m_tipHandler = std::make_shared<EvtShowTipText>();
    // The owner is set before the handler is registered, so the first tip dispatched already finds
    // its window.
    m_tipHandler->SetOwner(this);
    EventManager::GetInstance(false)->Register(m_tipHandler, 0);

    // Each page is hidden explicitly. A child that was never hidden would appear together with its
    // parent, and all five pages would lie on top of each other.
    m_filePage = new CsFileMgrPage();
    m_filePage->setParent(m_form.wigRight);
    m_filePage->hide();
    m_upgradePage = new CsUpgrade();
    m_upgradePage->setParent(m_form.wigRight);
    m_upgradePage->hide();
    m_appInstallPage = new CsAppInstall();
    m_appInstallPage->setParent(m_form.wigRight);
    m_appInstallPage->hide();
    m_debugPage = new CsDebug();
    m_debugPage->setParent(m_form.wigRight);
    m_debugPage->hide();
    m_devInfoPage = new CsDevInfoMgr();
    m_devInfoPage->setParent(m_form.wigRight);
    m_devInfoPage->hide();
    // No pointer is kept because the panel, as parent, owns the filter.
    new PagesFollowPanel(m_form.wigRight, {m_filePage, m_upgradePage, m_appInstallPage, m_debugPage, m_devInfoPage});
    update();

    // These ids must agree with the cases in Page() and the keys of m_pageLines, since
    // OnBtnPageSelect uses the one number for all three.
    m_pageGroup.addButton(m_form.btnFile, 0);
    m_pageGroup.addButton(m_form.btnUpgrade, 1);
    m_pageGroup.addButton(m_form.btnAppInstall, 2);
    m_pageGroup.addButton(m_form.btnDebug, 3);
    m_pageGroup.addButton(m_form.btnDevMgr, 4);
    m_pageLines = {{0, m_form.line0}, {1, m_form.line1}, {2, m_form.line2}, {3, m_form.line3}, {4, m_form.line4}};
    // Matches btnFile, which BuildForm left checked.
    ShowPageLine(0);
    connect(&m_pageGroup, &QButtonGroup::idClicked, this, &VQRManager::OnBtnPageSelect);

    m_deviceMgr = new CsDeviceManager(m_form.glDeviceList);
    connect(m_deviceMgr, &CsDeviceManager::DeviceChangeMgr, m_filePage, &CsFileMgrPage::OnSetSelectDev);
    connect(m_deviceMgr, &CsDeviceManager::DeviceChangeMgr, m_upgradePage, &CsUpgrade::OnSetSelectDev);
    connect(m_deviceMgr, &CsDeviceManager::DeviceChangeMgr, m_appInstallPage, &CsAppInstall::OnSetSelectDev);
    connect(m_deviceMgr, &CsDeviceManager::DeviceChangeMgr, m_debugPage, &CsDebug::OnSetSelectDev);
    connect(m_deviceMgr, &CsDeviceManager::DeviceChangeMgr, m_devInfoPage, &CsDevInfoMgr::OnSetSelectDev);
    connect(m_upgradePage, &CsUpgrade::SigDeviceUpgradeState, m_filePage, &CsFileMgrPage::DeviceUpgradeState);

    // The ids are the language numbers handed to SetLanguage: 0 is Chinese and 1 is English, as
    // showEvent and ApplyQtTranslation also assume.
    m_langGroup.addButton(m_form.btnLanChn, 0);
    m_langGroup.addButton(m_form.btnLanEn, 1);
    connect(&m_langGroup, &QButtonGroup::idClicked, this, &VQRManager::OnBtnLanguageChange);
    connect(this, &VQRManager::LanguageChange, m_filePage, &CsFileMgrPage::SwitchLanguage);
    connect(this, &VQRManager::LanguageChange, m_upgradePage, &CsUpgrade::SwitchLanguage);
    connect(this, &VQRManager::LanguageChange, m_appInstallPage, &CsAppInstall::SwitchLanguage);
    connect(this, &VQRManager::LanguageChange, m_debugPage, &CsDebug::SwitchLanguage);
    connect(this, &VQRManager::LanguageChange, m_devInfoPage, &CsDevInfoMgr::SwitchLanguage);
    connect(this, &VQRManager::LanguageChange, m_deviceMgr, &CsDeviceManager::SwitchLanguage);
    // The window connects to its own signal to change threads: an emit from another thread is
    // queued and OnSetTipText runs on the GUI thread, while an emit from the GUI thread calls it
    // directly.
    connect(this, &VQRManager::SigSetTipText, this, &VQRManager::OnSetTipText);

    // From the moment InitLinker runs, a device report may arrive, and it would be dropped if the
    // window were not yet known here.
    g_window = this;
    InitServices();
    SetSkinPath(CsSessionMgr::ProgramFolder() + "/Skin/");
    // Only the button and its line are hidden. The page still exists and keeps number 3, so the
    // loops over page numbers need no exception.
    m_form.btnDebug->hide();
    m_form.line3->hide();
}

VQRManager::~VQRManager()
{
    // No tip may reach this window once it is being destroyed: clear the handler's owner
    // first (waiting for a dispatch in progress), then unregister it.
    m_tipHandler->SetOwner(nullptr);
    EventManager::GetInstance(false)->Unregister(QStringLiteral("SHOW_TIP_TEXT"), 0);
    // g_window is cleared only afterwards, because the detection thread may report until
    // DeInitLinker returns. Events posted to the window in that time and never delivered are
    // discarded by Qt when the window is destroyed.
    ReleaseServices();
    g_window = nullptr;
}

void VQRManager::InitServices()
{
    // Started even with the services off, since clearing the error tip depends on it and not on
    // the linker.
    m_timerId = startTimer(1000, Qt::CoarseTimer);
    if (!g_servicesEnabled) return;
    m_bServicesStarted = true;
    // Runs before InitLinker, so a server left over from an earlier run is ended before detection
    // begins.
    KillStrayAdb();
    // Both trace logs go into the data folder's private run_log.
    const QString logFolder = CsSessionMgr::DataFolder() + "/run_log";
    CsSessionMgr::MakePrivate(logFolder, true);
    for (const char* name : {"/VQRManager.log", "/VQRlinker.log"}) CsSessionMgr::MakePrivate(logFolder + name, false);
    OpenLog((logFolder + "/VQRManager.log").toUtf8().constData());
    // utf16() points into a temporary string that lives until the end of this statement. The cast
    // only changes the name of the 16-bit unit.
    g_vqrLinker.setAdbPath(reinterpret_cast<const char16_t*>(AdbPath().utf16()));
    g_vqrLinker.OpenLog(QFile::encodeName(logFolder + "/VQRlinker.log").constData());
    // The adb path and the log are set up first, as OnDeviceStatus can be called from here on. The
    // token must stay nonzero because the callback ignores reports with user 0.
    g_vqrLinker.InitLinker(&VQRManager::OnDeviceStatus, kWindowToken);
    KLNET_Init(&VQRManager::OnNetDisconnect, this);
    KLNET_SetConnectTime(6000, 1);
}

// Undoes InitServices and deletes what the constructor and OnShowSettingPage created. The pages go
// while the linker and network library are still running, and the program's log closes last so
// that the earlier steps can still write to it. Pointers, timer id and flag are reset on the way,
// so later tests see that they are gone.
void VQRManager::ReleaseServices()
{
    if (m_timerId != 0) killTimer(m_timerId);
    m_timerId = 0;
    if (m_bServicesStarted) KillStrayAdb();

    QWidget** pages[] = {reinterpret_cast<QWidget**>(&m_filePage), reinterpret_cast<QWidget**>(&m_upgradePage),
                         reinterpret_cast<QWidget**>(&m_appInstallPage), reinterpret_cast<QWidget**>(&m_debugPage),
                         reinterpret_cast<QWidget**>(&m_devInfoPage)};
    for (QWidget** page : pages) {
        // The test is needed for setParent(), which cannot be called through a null pointer.
        if (*page) {
            (*page)->setParent(nullptr);
            delete *page;
        }
        *page = nullptr;
    }

    if (m_bServicesStarted) {
        // The linker is stopped before its log is closed, so it can log until its end.
        g_vqrLinker.DeInitLinker();
        g_vqrLinker.CloseLog();
        // The detection thread ran until DeInitLinker and may have started the adb server
        // (and its forwards) again after the first pass: end them once more.
        KillStrayAdb();
        KLNET_Cleanup();
    }
    RemoveMoveWidget(m_form.wigTitle);
    if (m_deviceMgr) {
        m_deviceMgr->setParent(nullptr);
        delete m_deviceMgr;
        m_deviceMgr = nullptr;
    }
    if (m_setting) {
        m_setting->setParent(nullptr);
        delete m_setting;
        m_setting = nullptr;
    }
    CsSessionMgr::instance();
    // Comes after the pages, the device manager and the settings window, so the session object
    // still exists while they are being deleted.
    CsSessionMgr::destroy();
    if (m_bServicesStarted) CloseLog();
    m_bServicesStarted = false;
}

// A null path selects the relative default below, which depends on the current directory.
// InitServices passes a full path in the data folder.
void VQRManager::OpenLog(const char* pStrLogPath)
{
    const char* path = pStrLogPath ? pStrLogPath : "./sdk_log/VQRlinker.log";
    char truncated[260] = {0};
    // strncpy adds no terminator when the source fills the count. Copying at most 259 bytes into
    // the zeroed array keeps the last byte 0: a path of 300 bytes is cut to its first 259.
    std::strncpy(truncated, path, sizeof(truncated) - 1);
    const int result = CsLogOpen(truncated);
    CSLOG_INFO("-------------------Log file reset, new log file:%s-log number:%d-log size:%d------------------",
               truncated, 2, 10240);
    if (result != 0) CSLOG(CsLogError, result, "Failed to set log info file!");
}

void VQRManager::CloseLog()
{
    CsLogClose();
}

// pUser is the window given to KLNET_Init but is only tested for null here. The call just logs:
// the device list changes through OnDeviceStatus alone.
void VQRManager::OnNetDisconnect(const char*, uint32_t, long lLoginHandle, void* pUser)
{
    if (pUser) CSLOG_INFO("devices disconnect %ld", lLoginHandle);
}

// Returns null for a number outside 0 to 4. OnBtnPageSelect allows for that in its last step,
// where no page is shown then.
QWidget* VQRManager::Page(int nIndex) const
{
    switch (nIndex) {
    case 0: return m_filePage;
    case 1: return m_upgradePage;
    case 2: return m_appInstallPage;
    case 3: return m_debugPage;
    case 4: return m_devInfoPage;
    default: return nullptr;
    }
}

// Calls the pages and the device manager without testing them, so it may run only after they are
// created and before ReleaseServices.
void VQRManager::SetSkinPath(QString strFolder)
{
    m_filePage->SetSkinPath(strFolder);
    m_deviceMgr->SetSkinPath(strFolder);
    m_upgradePage->SetSkinPath(strFolder);
    m_appInstallPage->SetSkinPath(strFolder);
    m_debugPage->SetSkinPath(strFolder);
    m_devInfoPage->SetSkinPath(strFolder);
}

// Walks all the lines, so the previous one goes out in the same pass: with id 2 only line2 stays
// visible.
void VQRManager::ShowPageLine(int nId)
{
    for (auto it = m_pageLines.constBegin(); it != m_pageLines.constEnd(); ++it) it.value()->setVisible(it.key() == nId);
}

void VQRManager::OnBtnPageSelect(int nIndex)
{
    // A tip belongs to the page that gave it.
    m_form.label->clear();
    m_form.label->setToolTip(QString());
    ShowPageLine(nIndex);
    // Stored before the page is shown, so code that runs in the page's show event already reads
    // the new number.
    CsSessionMgr::instance()->SetCurrentPage(nIndex);
    // Hiding all five includes the page in view. Clicking the button of the current page therefore
    // hides and shows it again, and its show event runs once more.
    for (int i = 0; i < 5; ++i) Page(i)->hide();
    update();
    if (QWidget* page = Page(nIndex)) page->show();
}

void VQRManager::OnWigShowMax() {}

void VQRManager::OnBtnLanguageChange(int nIndex)
{
    // The language is stored first because UpdateTexts reads it back from the session, and the
    // receivers of LanguageChange must find the new value too.
    CsSessionMgr::instance()->SetLanguage(nIndex);
    UpdateTexts();
    Q_EMIT LanguageChange();
    // The tip on display was written in the language just left, so it is dropped and not
    // translated.
    m_form.label->setText(QString());
}

// Qt's own dialogs (the folder and file choosers) speak the interface's language: Qt's
// Chinese translation while the interface is Chinese, its built-in English otherwise.
static void ApplyQtTranslation(int nLanguage)
{
    // Static because installTranslator() keeps only a pointer: the translator must outlive each
    // call.
    static QTranslator s_translator;
    static bool s_bInstalled = false;
    // Taken out first whatever the new language is. showEvent comes through here on each show, and
    // without this step the Chinese translator would be installed again every time.
    if (s_bInstalled) {
        QCoreApplication::removeTranslator(&s_translator);
        s_bInstalled = false;
    }
    if (nLanguage != 0) return;
    // A loaded translator is no longer empty, so the file is read once. After a failed load it
    // stays empty, Qt's dialogs remain English and the next call tries again.
    if (s_translator.isEmpty() &&
        !s_translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        CSLOG_INFO("no Chinese translation of Qt's dialogs");
        return;
    }
    s_bInstalled = QCoreApplication::installTranslator(&s_translator);
}

void VQRManager::UpdateTexts()
{
    ApplyQtTranslation(CsSessionMgr::instance()->GetLanguage());
    m_form.btnFile->setText(GetLanguageText(QStringLiteral("Btn_filemgr")));
    m_form.btnUpgrade->setText(GetLanguageText(QStringLiteral("Btn_upgrademgr")));
    m_form.btnAppInstall->setText(GetLanguageText(QStringLiteral("Btn_appinstall")));
    m_form.btnDebug->setText(GetLanguageText(QStringLiteral("Btn_debug")));
    m_form.btnDevMgr->setText(GetLanguageText(QStringLiteral("T_btnDevMgr")));
    m_tray.UpdateMenuTexts();
}

// Texts are set at show time, not in the constructor, so they follow the language the session
// holds at that moment.
void VQRManager::showEvent(QShowEvent* event)
{
    UpdateTexts();
    m_filePage->setVisible(m_form.btnFile->isChecked());
    m_form.labVer->setText(QStringLiteral("%1 %2").arg(QString::fromLatin1(kVersionText), QString::fromLatin1(kBuildDate)));
    // setChecked() does not emit idClicked, so bringing the buttons in line with the session does
    // not set off OnBtnLanguageChange.
    if (CsSessionMgr::instance()->GetLanguage() == 1)
        m_form.btnLanEn->setChecked(true);
    else
        m_form.btnLanChn->setChecked(true);
    CsMoveHelp::showEvent(event);
}

void VQRManager::OnShowSettingPage()
{
    // An earlier settings window is deleted and a new one built, so LoadValues always fills a
    // fresh window and at most one exists.
    if (m_setting) {
        m_setting->setParent(nullptr);
        delete m_setting;
        m_setting = nullptr;
    }
    m_setting = new CsSetting(this);
    m_setting->LoadValues();
    m_setting->show();
}

void VQRManager::OnShowNormal()
{
    showNormal();
}

// Reached from the title bar's close button and from the tray's Quit, so both ask before closing.
void VQRManager::OnAppExist()
{
    int result;
    if (ExitConfirm()) {
        result = ExitConfirm()();
    } else {
        CsMessageBox box(GetLanguageText(QStringLiteral("T_exitapp")), GetLanguageText(QStringLiteral("T_notice")), true,
                         nullptr);
        result = box.exec();
    }
    if (result == 1) close();
}

// ---- device events and the tip line

int VQRManager::OnDeviceStatus(int deviceId, unsigned short port, const char16_t* serial, int status,
                               unsigned int user)
{
    // Sorts a report by port first, then by status. With a port, status 0 adds the device, while 1
    // (offline) and other values are logged and answered with 3. Without a port, status 3 is a
    // detection error and any other value removes the device: port 0 with status 1 ends in
    // PostRemoveDevice, but a nonzero port with status 1 leaves the device list alone.
    if (user == 0) return 0;
    VQRManager* window = g_window.load();
    if (!window) return 0;
    // A null serial becomes an empty string. fromUtf16 copies the text, so the posted event does
    // not depend on the library's buffer.
    const QString strSerial = serial ? QString::fromUtf16(serial) : QString();
    if (port != 0) {
        if (status == 0) {
            window->PostAddDevice(deviceId, port, strSerial);
            return 0;
        }
        if (status == 1) {
            g_vqrLinker.ChangeConfig(serial, u"");
            CSLOG_INFO("device offline %s; device status : %d ", strSerial.toUtf8().constData(), status);
            return 3;
        }
        CSLOG_INFO("device find err %s; device status : %d ", strSerial.toUtf8().constData(), status);
        return 3;
    }
    if (status == 3) {
        ShowTipText(GetLanguageText(QStringLiteral("T_DevFindErr")));
        // Notes the time of the error, from which OnTimerTick works out when to take the tip down.
        window->SetDevFindErrTime(true);
        return 0;
    }
    window->PostRemoveDevice(deviceId);
    return 0;
}

void VQRManager::PostAddDevice(long lDeviceId, unsigned short usPort, QString strSerial)
{
    // Allocated with new because postEvent() takes ownership and Qt deletes the event after
    // delivery. Neither this method nor customEvent may delete it.
    auto* event = new CsDeviceMgrEvent();
    event->action = 0;
    event->deviceId = static_cast<int32_t>(lDeviceId);
    event->port = usPort;
    event->serial = strSerial;
    // Must come before postEvent(): once posted, the event may be read and deleted on the GUI
    // thread at any moment, so it cannot be touched here any more.
    HandOverSent(event);  // filled on the detection thread, read on the GUI thread
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}

// Port and serial keep their defaults, since customEvent looks only at the id when action is 1.
void VQRManager::PostRemoveDevice(long lDeviceId)
{
    auto* event = new CsDeviceMgrEvent();
    event->action = 1;
    event->deviceId = static_cast<int32_t>(lDeviceId);
    HandOverSent(event);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}

void VQRManager::customEvent(QEvent* event)
{
    // The counterpart of HandOverSent, called before any field of the event is read.
    HandOverTaken(event);
    if (event->type() != CsDeviceMgrEvent::kType) return;
    auto* deviceEvent = static_cast<CsDeviceMgrEvent*>(event);
    // The pointer is null once ReleaseServices has deleted the device manager, and the event is
    // then ignored.
    if (!m_deviceMgr) return;
    if (deviceEvent->action == 0)
        m_deviceMgr->AddDevice(deviceEvent->deviceId, deviceEvent->port, deviceEvent->serial);
    else if (deviceEvent->action == 1)
        m_deviceMgr->DelDevice(deviceEvent->deviceId);
}

// Zero stands for "no error tip waiting". The value is atomic because OnDeviceStatus sets it on
// the detection thread while the timer reads it on the GUI thread.
void VQRManager::SetDevFindErrTime(bool bOn)
{
    m_findErrTick = bOn ? TickSource()() : 0;
}

void VQRManager::timerEvent(QTimerEvent*)
{
    OnTimerTick();
}

void VQRManager::OnTimerTick()
{
    const uint64_t since = m_findErrTick.load();
    // With an error noted at tick 50000, a tick at 59999 returns here and one at 60000 goes on. A
    // new error overwrites the start, so the ten seconds begin again.
    if (since == 0 || TickSource()() - since < 10000) return;
    if (m_form.label->text() == GetLanguageText(QStringLiteral("T_DevFindErr")))
        m_form.label->setText(QString());
    else
        CSLOG_INFO("clear tip err! now Tip: %s", Utf8ToLocal(m_form.label->text().toUtf8()).constData());
    // Resets the time in both cases, so the check runs once for each noted error and later ticks
    // return early.
    SetDevFindErrTime(false);
}

// Touches no widget itself, so it can be called from another thread. The second argument is not
// used.
void VQRManager::SetTipText(QString strText, qint64)
{
    Q_EMIT SigSetTipText(strText);
}

void VQRManager::OnSetTipText(QString strContest)
{
    // A label draws a tab as nothing: the parts it separates keep a gap of spaces.
    QString shown = strContest;
    shown.replace(QLatin1Char('\t'), QStringLiteral("    "));
    // The middle is cut out so that the start and end of a long tip stay readable at the label's
    // present width. The tooltip below keeps the whole text, with its tabs.
    m_form.label->setText(fontMetrics().elidedText(shown, Qt::ElideMiddle, m_form.label->width()));
    m_form.label->setToolTip(strContest);
    CSLOG_INFO("Tip text: %s", Utf8ToLocal(strContest.toUtf8()).constData());
    update();
}
