/*
 * Shows a page on which the user picks an APK file, ticks devices in a table and installs on the
 * ticked ones side by side. A chosen path goes to m_queryThread, whose answer fills m_mapAppFiles
 * and decides whether the table or the "no data" pane is seen. Device reports add and update rows
 * through m_mapDevices, which is keyed by serial number and holds each device's row, login, tick
 * and current task. The install button hands one CsThreadPoolInstall per ticked, logged-in and
 * idle device to m_installPool, and the tasks report back by signals that update the row. Tasks
 * belong to the page, which deletes one only when its run has returned or the pool has emptied.
 */
#include "CsAppInstall.h"

#include "CsCommon.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "CsTableWidget.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor kBlack(0, 0, 0);
// Language keys of the headings, in column order: row number, serial number, install state,
// remark. The code below addresses these columns as 0 to 3.
const char* const kHeaderIds[] = {"T_appindex", "T_upserial", "T_appPushstate", "T_apppushremark"};
}  // namespace

CsAppInstall::CsAppInstall(QWidget* parent, Qt::WindowFlags flags)
    : CsMoveHelp(parent, flags), m_queryThread(this, &m_bFinding), m_installPool(this)
{
    // Must come first: the table is created inside m_form.wigAppHave, and SwitchLanguage at the
    // end writes to both the form and the table.
    BuildForm();
    m_pTable = new CsTableWidget(m_form.wigAppHave);
    m_pTable->SetColumnCount(4);
    const int widths[] = {106, 130, 130, 300};
    for (int c = 0; c < 4; ++c)
        m_pTable->SetHeaderItem(c, GetLanguageText(QString::fromLatin1(kHeaderIds[c])), widths[c]);
    connect(m_form.btnSelect, &QPushButton::clicked, this, &CsAppInstall::OnBtnSelect);
    connect(m_form.btnAppInstall, &QPushButton::clicked, this, &CsAppInstall::OnBtnAppInstall);
    // With the default connection type, a signal emitted in another thread is queued to the page's
    // own thread, so m_mapAppFiles and the widgets are touched only there.
    connect(&m_queryThread, &QueryAppThread::FindAppFile, this, &CsAppInstall::OnQueryFinished);
    connect(m_pTable, &CsTableWidget::ItemChecked, this, &CsAppInstall::ItemClicked);
    SwitchLanguage();
}

CsAppInstall::~CsAppInstall()
{
    // The order matters. All tasks are told to stop first, so that they wind down together; clear
    // then drops those still queued, and waitForDone lets the running ones return. Only then can
    // no pool thread be using a task, and the deletes may follow. Because the page deletes the
    // tasks itself, the pool must not auto-delete them.
    m_queryThread.Stop();
    for (AppInstallDevice& device : m_mapDevices)
        if (device.pInstallTask) device.pInstallTask->Stop();
    m_installPool.clear();
    m_installPool.waitForDone();
    for (AppInstallDevice& device : m_mapDevices) delete device.pInstallTask;
    qDeleteAll(m_retiredTasks);
}

void CsAppInstall::BuildForm()
{
    setObjectName(QStringLiteral("wigAppInstall"));
    resize(800, 650);
    setMinimumSize(800, 650);
    QFont font(QStringLiteral("Arial"), 9);
    font.setWeight(75);
    setFont(font);
    // The rules select widgets by object name, so renaming one below without changing it here
    // loses its style.
    setStyleSheet(QStringLiteral("#wigAppInstall{background:white;}#labNullTxt{color:rgb(179, 186, 195);}"
                                 "QPushButton{border:none;}#editPath{border:1px solid #b3bac3;}"
                                 "#btnSelect{color:rgb(0, 124, 253);background:white;border:1px solid rgb(0, 124, 253);"
                                 "padding:0 10px;}"
                                 "#btnAppInstall{color:white;background-color:rgb(0, 124, 253);padding:0 10px;}"));
    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(0);
    Form& f = m_form;
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("wigTop"));
    top->setMinimumHeight(35);
    top->setMaximumHeight(65);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(16, 0, 0, 0);
    topLayout->setSpacing(0);
    f.labSelectFile = new QLabel(top);
    f.labSelectFile->setObjectName(QStringLiteral("labSelectFile"));
    topLayout->addWidget(f.labSelectFile);
    topLayout->addSpacing(6);
    f.editPath = new QLineEdit(top);
    f.editPath->setObjectName(QStringLiteral("editPath"));
    f.editPath->setMinimumSize(250, 28);
    // Read-only, so a path can enter only through the dialog, whose result OnBtnSelect checks.
    f.editPath->setReadOnly(true);
    topLayout->addWidget(f.editPath);
    f.btnSelect = new QPushButton(top);
    f.btnSelect->setObjectName(QStringLiteral("btnSelect"));
    f.btnSelect->setMinimumSize(72, 28);
    topLayout->addSpacing(6);
    topLayout->addWidget(f.btnSelect);
    topLayout->addSpacing(6);
    f.btnAppInstall = new QPushButton(top);
    f.btnAppInstall->setObjectName(QStringLiteral("btnAppInstall"));
    f.btnAppInstall->setMinimumSize(72, 28);
    topLayout->addWidget(f.btnAppInstall);
    topLayout->addStretch();
    grid->addWidget(top, 0, 0, 1, 3);
    grid->addItem(new QSpacerItem(12, 10, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
    f.labelInstallTips = new QLabel(this);
    f.labelInstallTips->setObjectName(QStringLiteral("labelInstallTips"));
    f.labelInstallTips->setMinimumWidth(400);
    f.labelInstallTips->setMaximumHeight(15);
    f.labelInstallTips->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    grid->addWidget(f.labelInstallTips, 1, 1);
    grid->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("wigBottom"));
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 4, 0, 0);
    bottomLayout->setSpacing(0);
    // The two panes share one place in the layout. A maximum height of 0 folds one away; the page
    // starts with the "no data" pane open and QueryFindAppFiles swaps them.
    f.wigAppNull = new QWidget(bottom);
    f.wigAppNull->setObjectName(QStringLiteral("wigAppNull"));
    auto* nullLayout = new QGridLayout(f.wigAppNull);
    nullLayout->setContentsMargins(0, 0, 0, 0);
    nullLayout->setSpacing(0);
    // The expanding spacers on all four sides keep the picture and its text in the middle.
    nullLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    nullLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    auto* labNull = new QLabel(f.wigAppNull);
    labNull->setObjectName(QStringLiteral("labNull"));
    labNull->setPixmap(QPixmap(CsSessionMgr::ProgramFolder() + "/Skin/nodata.png"));
    labNull->setAlignment(Qt::AlignCenter);
    nullLayout->addWidget(labNull, 1, 1);
    nullLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    f.labNullTxt = new QLabel(f.wigAppNull);
    f.labNullTxt->setObjectName(QStringLiteral("labNullTxt"));
    f.labNullTxt->setAlignment(Qt::AlignCenter);
    nullLayout->addWidget(f.labNullTxt, 2, 1);
    nullLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    bottomLayout->addWidget(f.wigAppNull);
    f.wigAppHave = new QWidget(bottom);
    f.wigAppHave->setObjectName(QStringLiteral("wigAppHave"));
    f.wigAppHave->setMaximumHeight(0);
    bottomLayout->addWidget(f.wigAppHave);
    grid->addWidget(bottom, 2, 0, 1, 3);
}

void CsAppInstall::SetSkinPath(QString strFolder)
{
    m_pTable->SetSkinPath(strFolder);
}

void CsAppInstall::showEvent(QShowEvent* event)
{
    // Fills the parent at each showing. The texts are fetched again too, so a language changed
    // while the page was hidden is picked up.
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    SwitchLanguage();
    CsMoveHelp::showEvent(event);
}

void CsAppInstall::SwitchLanguage()
{
    m_form.labSelectFile->setText(GetLanguageText(QStringLiteral("T_apppushpath")));
    m_form.btnSelect->setText(GetLanguageText(QStringLiteral("Btn_select")));
    m_form.btnAppInstall->setText(GetLanguageText(QStringLiteral("Btn_install")));
    m_form.labelInstallTips->setText(GetLanguageText(QStringLiteral("Msg_installTips")));
    m_form.labNullTxt->setText(GetLanguageText(QStringLiteral("T_noapks")));
    // Row 0 of the table is the heading row; devices start at row 1. State and remark texts
    // already in device rows are not translated again here.
    for (int c = 0; c < 4; ++c)
        m_pTable->SetItemText(0, c, GetLanguageText(QString::fromLatin1(kHeaderIds[c])), kBlack);
}

void CsAppInstall::OnBtnSelect()
{
    // A new search is refused while one is running, since its answer would be merged into the map
    // of the newly chosen file.
    if (m_bFinding.load()) {
        ShowTipText(GetLanguageText(QStringLiteral("T_IsFindingApp")));
        return;
    }
    const QString path = QFileDialog::getOpenFileName(this, GetLanguageText(QStringLiteral("T_apppushpath")),
                                                      m_strAppFile.isEmpty() ? QDir::homePath() : m_strAppFile,
                                                      tr("APK(*.apk *.APK)"));
    // A path of exactly 200 UTF-16 units passes and one of 201 is refused; the limit is also put
    // into the message.
    if (path.size() > 200) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_outMaxPath")).arg(200));
        return;
    }
    if (CsSessionMgr::HasInvalidPathSymbol(path)) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_ContainInvalidSumbol")));
        return;
    }
    ShowTipText(QString());
    FileDlgSelect(path);
}

void CsAppInstall::FileDlgSelect(const QString& strFile)
{
    // A cancelled dialog gives an empty path. The earlier file and its packages then stay
    // selected.
    if (strFile.isEmpty()) return;
    m_strAppFile = strFile;
    // Must be emptied before the search starts: OnQueryFinished only adds to the map, so packages
    // of the earlier file would otherwise be installed as well.
    m_mapAppFiles.clear();
    // The box shows a shortened text that fits its width, so it is no source for the path;
    // m_strAppFile holds the full one.
    m_form.editPath->setText(
        m_form.editPath->fontMetrics().elidedText(strFile, Qt::ElideMiddle, m_form.editPath->width()));
    m_form.editPath->setToolTip(PathToolTip(strFile));
    // Opens the table at once, before the search has an answer; OnQueryFinished folds it away
    // again if nothing was found.
    QueryFindAppFiles(true);
    m_queryThread.Start(strFile, 0);
}

void CsAppInstall::OnQueryFinished(bool bFind, QMap<QString, QString> mapAppFiles)
{
    // On a duplicate key the path already held wins.
    for (auto it = mapAppFiles.constBegin(); it != mapAppFiles.constEnd(); ++it)
        if (!m_mapAppFiles.contains(it.key())) m_mapAppFiles.insert(it.key(), it.value());
    // Both buttons refuse to work while this flag is set, so it is cleared whether or not a
    // package was found. The flag is shared with m_queryThread through the pointer given in the
    // constructor.
    m_bFinding = false;
    QueryFindAppFiles(bFind);
}

void CsAppInstall::QueryFindAppFiles(bool bFind)
{
    if (bFind) {
        m_form.wigAppNull->setMaximumHeight(0);
        // 16777215 is Qt's QWIDGETSIZE_MAX, the default maximum, so the pane may grow freely
        // again.
        m_form.wigAppHave->setMaximumHeight(16777215);
        // Hiding and showing runs showEvent again, which refits the page to its parent. A page
        // that is not visible is left alone, or it would pop up here.
        if (isVisible()) {
            hide();
            show();
        }
    } else {
        m_form.wigAppHave->setMaximumHeight(0);
        m_form.wigAppNull->setMaximumHeight(16777215);
    }
    update();
}

void CsAppInstall::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    // A device without a login gets no row of its own, but one already listed goes on, so that its
    // row can be marked offline.
    if (!m_mapDevices.contains(strSerial) && lLoginId == 0) return;
    if (nDevStatus == 4) return;
    if (!m_mapDevices.contains(strSerial)) {
        AppInstallDevice device;
        // Taken before the insert: with two devices known, the size is 2 and the new one gets row
        // 3. Rows stay unique because entries are never removed from the map here; removing one
        // would make a later device share a row.
        device.nRow = m_mapDevices.size() + 1;
        m_mapDevices.insert(strSerial, device);
        m_pTable->SetItem(device.nRow, 0, QString::number(device.nRow));
        m_pTable->SetItem(device.nRow, 1, strSerial);
        m_pTable->SetItem(device.nRow, 2, QString());
        m_pTable->SetItem(device.nRow, 3, QString());
    }
    AppInstallDevice& device = m_mapDevices[strSerial];
    device.lLoginId = lLoginId;
    // Both conditions are needed to count as online; status 1 with login 0 still shows the offline
    // text.
    if (nDevStatus == 1 && lLoginId > 0) {
        m_pTable->SetItemText(device.nRow, 3, QString(), kBlack);
    } else {
        m_pTable->SetItemText(device.nRow, 3, GetLanguageText(QStringLiteral("T_devupoffline")), Qt::red);
        // The flag is cleared although the stopped task may still be running. The device can thus
        // be started again after it returns, and OnBtnAppInstall deals with the old task.
        device.bInstalling = false;
        if (device.pInstallTask) device.pInstallTask->Stop();
    }
    update();
}

void CsAppInstall::ItemClicked(int nRow, bool bChecked)
{
    // A row of -1 means all rows at once. Single rows change the count by one, so the table must
    // report only real changes of a tick, or the count drifts.
    if (bChecked)
        m_nCheckedCount = nRow == -1 ? m_mapDevices.size() : m_nCheckedCount + 1;
    else
        m_nCheckedCount = nRow == -1 ? 0 : m_nCheckedCount - 1;
    for (AppInstallDevice& device : m_mapDevices) {
        // The signal counts device rows from 0 and nRow from 1, so a click reported as row 0
        // belongs to the device with nRow 1.
        if (nRow != -1 && device.nRow != nRow + 1) continue;
        device.bChecked = bChecked;
        // A running install keeps its state text; ticking only changes what the next press of the
        // button does.
        if (!device.bInstalling)
            m_pTable->SetItemText(device.nRow, 2,
                                  bChecked ? GetLanguageText(QStringLiteral("T_appwaitinstall")) : QString(), kBlack);
    }
}

void CsAppInstall::OnBtnAppInstall()
{
    if (m_bFinding.load()) {
        ShowTipText(GetLanguageText(QStringLiteral("T_IsFindingApp")));
        return;
    }
    if (m_mapAppFiles.isEmpty()) {
        ShowTipText(GetLanguageText(QStringLiteral("T_noapks")));
        return;
    }
    if (m_nCheckedCount == 0) {
        ShowTipText(GetLanguageText(QStringLiteral("T_InsAppNoDevices")));
        return;
    }
    // The tip appears only if the press can start nothing new because of running installs: two
    // ticked devices both installing give it, while a third ticked and idle one suppresses it.
    bool anyInstalling = false;
    bool anyIdleChecked = false;
    for (const AppInstallDevice& device : m_mapDevices) {
        anyInstalling |= device.bInstalling;
        anyIdleChecked |= device.bChecked && !device.bInstalling;
    }
    ShowTipText(anyInstalling && !anyIdleChecked ? GetLanguageText(QStringLiteral("T_NoAddInsAppDev")) : QString());
    // One thread per known device lets them install side by side. A retired task still running
    // holds a thread too: with one device, its new task waits in the queue until the old one
    // returns.
    m_installPool.setMaxThreadCount(qMax(1, static_cast<int>(m_mapDevices.size())));
    // Runs backwards because takeAt moves the later entries down, which would make a forward loop
    // skip one.
    for (int i = m_retiredTasks.size() - 1; i >= 0; --i)
        if (m_retiredTasks[i]->IsFinished()) delete m_retiredTasks.takeAt(i);
    for (auto it = m_mapDevices.begin(); it != m_mapDevices.end(); ++it) {
        AppInstallDevice& device = it.value();
        if (!device.bChecked) continue;
        // An offline device is named in a tip and passed over; the other ticked devices still
        // start.
        if (device.lLoginId == 0) {
            ShowTipText(QStringLiteral("%1%2%3").arg(GetLanguageText(QStringLiteral("T_devupoffline1")), it.key(),
                                                      GetLanguageText(QStringLiteral("T_devupoffline2"))));
            continue;
        }
        if (device.bInstalling) continue;
        if (device.pInstallTask) {
            // A task may still be running its last package after an offline report: it is
            // kept until its run has returned.
            device.pInstallTask->disconnect(this);
            // With the old task disconnected above, nothing it emits from then on can overwrite
            // the row or clear bInstalling for the new run.
            if (device.pInstallTask->IsFinished())
                delete device.pInstallTask;
            else
                m_retiredTasks.append(device.pInstallTask);
            device.pInstallTask = nullptr;
        }
        device.bInstalling = true;
        auto* task = new CsThreadPoolInstall();
        device.pInstallTask = task;
        task->SetParam(m_mapAppFiles, it.key());
        m_pTable->SetItemText(device.nRow, 2, GetLanguageText(QStringLiteral("T_appinstalling")), kBlack);
        m_pTable->SetItemText(device.nRow, 3, QString(), kBlack);
        // Connected before the start, since a task may finish at once; a missed finish signal
        // would leave bInstalling set and block the device from further installs.
        connect(task, &CsThreadPoolInstall::SigInstallFinish, this, &CsAppInstall::OnInstallFinish);
        connect(task, &CsThreadPoolInstall::SigUpdateItemText, this, &CsAppInstall::OnSetItemText);
        m_installPool.start(task, 0);
    }
}

void CsAppInstall::OnSetItemText(QString strSerial, int nColumn, QString strText, QColor txtColor)
{
    // The check comes first because operator[] on the map would insert an entry for an unknown
    // serial, and the map's size sets the row of the next new device.
    if (!m_mapDevices.contains(strSerial)) return;
    m_pTable->SetItemText(m_mapDevices[strSerial].nRow, nColumn, strText, txtColor);
    update();
}

void CsAppInstall::OnInstallFinish(QString strSerial, bool bSuccess, QString strErrText)
{
    if (!m_mapDevices.contains(strSerial)) return;
    AppInstallDevice& device = m_mapDevices[strSerial];
    QString state = GetLanguageText(QStringLiteral("T_appinstallsuccess"));
    // The remark is changed only while the device has a login, so a result that arrives after an
    // offline report does not wipe the red offline text. The state column is set in either case.
    if (device.lLoginId != 0) m_pTable->SetItemText(device.nRow, 3, QString(), kBlack);
    if (!bSuccess) {
        state = GetLanguageText(QStringLiteral("T_appinstallfailed"));
        if (device.lLoginId != 0) m_pTable->SetItemText(device.nRow, 3, strErrText, Qt::red);
    }
    // Frees the device for another install. The task object is kept, as its run may not have
    // returned yet; the next press of the button or the destructor disposes of it.
    device.bInstalling = false;
    m_pTable->SetItemText(device.nRow, 2, state, kBlack);
    update();
}
