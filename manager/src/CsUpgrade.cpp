/*
 * Lets the operator push one firmware package to several recorders in parallel and follow each of
 * them in a table row. OnSetSelectDev fills m_mapDevices, keyed by serial, and gives each new
 * recorder a fixed row; ItemClicked and FileDlgSelect then decide whether the upgrade button is
 * enabled. OnBtnUpgrade starts one pool task per eligible recorder, and the positions come back by
 * signal to OnUpgradeProgressBySerial, where -1 leads on to the install call and -2 shows the
 * failure. The page deletes the tasks itself, so a replaced task waits in m_retiredTasks until its
 * run has returned.
 */
#include "CsUpgrade.h"
#include "CsUpgradeProcess.h"

#include "CsCommon.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "CsTableWidget.h"
#include "CsThreadPoolUpgrade.h"
#include "VQRLinkerGlobal.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "klnetsdk.h"

namespace {
const QColor kBlack(0, 0, 0);
}

// BuildForm has to come first: the connections need its buttons, and the table needs its
// "wigBottom" widget as parent. SwitchLanguage follows the table because it writes into the
// table's heading cells.
CsUpgrade::CsUpgrade(QWidget* parent) : QDialog(parent), m_upgradePool(this)
{
    BuildForm();
    connect(m_form.btnSelect, &QPushButton::clicked, this, &CsUpgrade::OnBtnSelect);
    connect(m_form.btnUpgrade, &QPushButton::clicked, this, &CsUpgrade::OnBtnUpgrade);
    // The parent is found by object name, so this text must match the name that BuildForm gives
    // the lower widget.
    m_pTable = new CsTableWidget(findChild<QWidget*>(QStringLiteral("wigBottom")));
    m_pTable->SetColumnCount(6);
    const int widths[] = {76, 140, 140, 140, 140, 70};
    const char* ids[] = {"T_upindex", "T_upserial", "T_upnowversion", "T_uppushpro", "T_uppushstate", "T_upremark"};
    for (int c = 0; c < 6; ++c) m_pTable->SetHeaderItem(c, GetLanguageText(QString::fromLatin1(ids[c])), widths[c]);
    SwitchLanguage();
    // Stays disabled until both a package is chosen and at least one recorder is checked.
    m_form.btnUpgrade->setEnabled(false);
    setModal(false);
    connect(m_pTable, &CsTableWidget::ItemChecked, this, &CsUpgrade::ItemClicked);
    ShowUpgradeTip(GetLanguageText(QStringLiteral("Msg_upgradeTips")));
}

// All tasks are told to stop before the wait, so the pushes end side by side instead of one after
// another. clear() drops the runs that are still queued, and waitForDone() must return before any
// delete, because a running task still uses its own object.
CsUpgrade::~CsUpgrade()
{
    for (UpgradeDeviceRecord& record : m_mapDevices)
        if (record.pUpgradeTask) record.pUpgradeTask->Stop();
    for (CsThreadPoolUpgrade* task : m_retiredTasks) task->Stop();
    m_upgradePool.clear();
    m_upgradePool.waitForDone();
    for (UpgradeDeviceRecord& record : m_mapDevices) {
        delete record.pUpgradeTask;
        record.pUpgradeTask = nullptr;
    }
    qDeleteAll(m_retiredTasks);
    m_retiredTasks.clear();
}

// The object names set here are more than labels: the style sheet selects widgets by them, and the
// constructor looks up "wigBottom" the same way. Renaming one means changing those places too.
void CsUpgrade::BuildForm()
{
    setObjectName(QStringLiteral("wigUpgrade"));
    resize(800, 650);
    setMinimumSize(800, 650);
    QFont font(QStringLiteral("Arial"), 9);
    font.setBold(true);
    setFont(font);
    QString sheet = QStringLiteral(
        "#wigUpgrade{background:white;}QPushButton{border:none;}"
        "QComboBox{border:1px solid #b3bac3;color:black;selection-color:black;}"
        "QComboBox:on{background:white;}"
        "QComboBox::drop-down{width:20px;background:transparent;border:none;}"
        "QComboBox::down-arrow{image:url(@SKIN@pulldown_nor.png);}"
        "QComboBox::down-arrow:on{image:url(@SKIN@pulldown_sel.png);}"
        "#btnSelect{color:rgb(0,124,253);background:white;border:1px solid rgb(0,124,253);padding:0 10px;}"
        "#btnSelect:hover{background:rgb(232,241,255);}"
        "#btnUpgrade{color:white;background-color:rgb(0, 124, 253);}"
        "#btnUpgrade:disabled{background-color:rgb(209, 214, 219);}"
        "#labUpVersion{color:rgb(179, 186, 195);}#edtUpPath{border:1px solid #b3bac3;}");
    // Style sheet urls need the real folder, which is known only at run time, so the mark is
    // replaced before the sheet is applied.
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::ProgramFolder() + "/Skin/");
    setStyleSheet(sheet);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("wigTop"));
    top->setMaximumHeight(97);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setSpacing(0);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(2);
    Form& f = m_form;
    f.labUpModel = new QLabel(top);
    f.labUpModel->setObjectName(QStringLiteral("labUpModel"));
    grid->addWidget(f.labUpModel, 0, 0);
    f.cmbUpmodel = new QComboBox(top);
    f.cmbUpmodel->setObjectName(QStringLiteral("cmbUpmodel"));
    f.cmbUpmodel->setMinimumHeight(28);
    f.cmbUpmodel->setMaximumWidth(120);
    f.cmbUpmodel->setView(new QListView(f.cmbUpmodel));
    grid->addWidget(f.cmbUpmodel, 0, 1);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 2);
    f.labSelectUp = new QLabel(top);
    f.labSelectUp->setObjectName(QStringLiteral("labSelectUp"));
    grid->addWidget(f.labSelectUp, 1, 0);
    f.edtUpPath = new QLineEdit(top);
    f.edtUpPath->setObjectName(QStringLiteral("edtUpPath"));
    f.edtUpPath->setReadOnly(true);
    f.edtUpPath->setMinimumSize(390, 28);
    grid->addWidget(f.edtUpPath, 1, 1);
    f.btnSelect = new QPushButton(top);
    f.btnSelect->setObjectName(QStringLiteral("btnSelect"));
    f.btnSelect->setMinimumSize(47, 28);
    grid->addWidget(f.btnSelect, 1, 2);
    f.btnUpgrade = new QPushButton(top);
    f.btnUpgrade->setObjectName(QStringLiteral("btnUpgrade"));
    f.btnUpgrade->setMinimumSize(72, 28);
    grid->addWidget(f.btnUpgrade, 1, 4);
    for (int c : {3, 5, 7}) grid->addItem(new QSpacerItem(6, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, c);
    grid->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 9);
    auto* label6 = new QLabel(top);
    label6->setObjectName(QStringLiteral("label_6"));
    grid->addWidget(label6, 2, 0);
    f.labUpVersion = new QLabel(top);
    f.labUpVersion->setObjectName(QStringLiteral("labUpVersion"));
    f.labUpVersion->setMinimumSize(390, 20);
    f.labUpVersion->setMaximumHeight(20);
    f.labUpVersion->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Spans columns 1 to 8, so a long tip can run on below the two buttons.
    grid->addWidget(f.labUpVersion, 2, 1, 1, 8);
    topLayout->addLayout(grid);
    layout->addWidget(top);
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("wigBottom"));
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 15, 0, 0);
    // The stretch factor gives the table all spare height, while the top part is capped at 97.
    layout->addWidget(bottom, 1);
}

void CsUpgrade::SetSkinPath(QString strFolder)
{
    m_pTable->SetSkinPath(strFolder);
}

void CsUpgrade::showEvent(QShowEvent* event)
{
    // With a parent, the dialog covers the parent's whole area each time it is shown; without one
    // it keeps its own size.
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    QDialog::showEvent(event);
    FitVersionColumn();
}

void CsUpgrade::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FitVersionColumn();
}

// Takes the widest version text plus padding, limited by the free room but never below 140. With a
// viewport of 768 and the other columns adding up to 496, the room is 768 - 496 - 40 = 232: a text
// needing 220 gets 220, and one needing 300 gets 232. With a viewport of 640 the room is 104, and
// the column stays at 140.
void CsUpgrade::FitVersionColumn()
{
    // The table is made only after BuildForm has already sized the dialog, so the pointer can
    // still be null here.
    if (!m_pTable) return;
    QTableWidget* table = m_pTable->table();
    constexpr int kVersionColumn = 2, kVersionWidth = 140, kPadding = 16;
    int needed = kVersionWidth;
    // Row 0 holds the headings; recorders start at row 1.
    for (int row = 1; row < table->rowCount(); ++row)
        if (const QTableWidgetItem* item = table->item(row, kVersionColumn))
            needed = std::max(needed, table->fontMetrics().horizontalAdvance(item->text()) + kPadding);
    // The other columns keep their widths (the last one, the remark, stretches over the rest).
    int others = 0;
    for (int c = 0; c < table->columnCount() - 1; ++c)
        if (c != kVersionColumn) others += table->columnWidth(c);
    const int room = table->viewport()->width() - others - 40;   // the remark keeps at least 40
    table->setColumnWidth(kVersionColumn, std::max(kVersionWidth, std::min(needed, room)));
}

// Leaving out the last two arguments clears the remark's extra text and its red colour. A caller
// that wants to keep a cell passes the record's own field back in, which is a harmless
// self-assignment.
void CsUpgrade::SetRowStatus(UpgradeDeviceRecord& record, const QString& strStateId, const QString& strRemarkId,
                             const QString& strRemarkArg, bool bRemarkRed)
{
    record.strStateId = strStateId;
    record.strRemarkId = strRemarkId;
    record.strRemarkArg = strRemarkArg;
    record.bRemarkRed = bRemarkRed;
    DrawRowStatus(record);
}

// An empty id gives an empty cell without a language lookup. The remark's argument is finished
// text and is appended as it stands.
void CsUpgrade::DrawRowStatus(const UpgradeDeviceRecord& record)
{
    const auto text = [](const QString& id) { return id.isEmpty() ? QString() : GetLanguageText(id); };
    m_pTable->SetItemText(record.nRow, 4, text(record.strStateId), kBlack);
    m_pTable->SetItemText(record.nRow, 5, text(record.strRemarkId) + record.strRemarkArg,
                          record.bRemarkRed ? QColor(Qt::red) : kBlack);
}

QString CsUpgrade::UpgradeTip() const
{
    return m_form.labUpVersion->toolTip();
}

// The general hint is recognised by comparing with its text in the current language; it is shown
// in red and in full. Other text is grey and shortened in the middle to the label's present width.
void CsUpgrade::ShowUpgradeTip(const QString& strText)
{
    QLabel* label = m_form.labUpVersion;
    if (strText == GetLanguageText(QStringLiteral("Msg_upgradeTips"))) {
        label->setStyleSheet(QStringLiteral("color:red"));
        label->setText(strText);
    } else {
        label->setStyleSheet(QStringLiteral("color:rgb(190, 190, 190)"));
        label->setText(label->fontMetrics().elidedText(strText, Qt::ElideMiddle, label->width()));
    }
    // Holds the unshortened text, which UpgradeTip() reads back.
    label->setToolTip(strText);
}

// m_strUpFile keeps the full path for the push. The edit field may hold a shortened form, so it
// serves only for display and for the test whether a package has been chosen.
void CsUpgrade::SetPackagePath(const QString& strPath)
{
    m_strUpFile = strPath;
    m_form.edtUpPath->setText(
        m_form.edtUpPath->fontMetrics().elidedText(strPath, Qt::ElideMiddle, m_form.edtUpPath->width()));
    m_form.edtUpPath->setToolTip(PathToolTip(strPath));
}

// Besides the fixed labels, this redraws the status cells of every known recorder from the stored
// ids. It can therefore run at any time once the form and the table exist.
void CsUpgrade::SwitchLanguage()
{
    ShowUpgradeTip(GetLanguageText(QStringLiteral("Msg_upgradeTips")));
    m_form.labUpModel->setText(GetLanguageText(QStringLiteral("T_upmodel")));
    m_form.labSelectUp->setText(GetLanguageText(QStringLiteral("T_selectup")));
    m_form.cmbUpmodel->clear();
    m_form.cmbUpmodel->addItem(GetLanguageText(QStringLiteral("T_updev")));
    // clear() above dropped the selection along with the entries, so the index is set again.
    m_form.cmbUpmodel->setCurrentIndex(m_nModelIndex);
    if (m_form.edtUpPath->text().isEmpty()) m_form.btnUpgrade->setEnabled(false);
    const char* ids[] = {"T_upindex", "T_upserial", "T_upnowversion", "T_uppushpro", "T_uppushstate", "T_upremark"};
    for (int c = 0; c < 6; ++c) m_pTable->SetItemText(0, c, GetLanguageText(QString::fromLatin1(ids[c])), kBlack);
    // The rows' status cells follow the language too.
    for (const UpgradeDeviceRecord& record : m_mapDevices) DrawRowStatus(record);
    m_form.btnSelect->setText(GetLanguageText(QStringLiteral("Btn_select")));
    m_form.btnUpgrade->setText(GetLanguageText(QStringLiteral("Btn_upgrademgr")));
}

void CsUpgrade::OnBtnSelect()
{
    // Opens in the folder of the last package: "/home/a/fw.zip" has its last slash at index 7, so
    // left(8) gives "/home/a/".
    const QString start =
        m_strUpFile.isEmpty() ? QDir::homePath() : m_strUpFile.left(m_strUpFile.lastIndexOf(QLatin1Char('/')) + 1);
    const QString path = QFileDialog::getOpenFileName(this, GetLanguageText(QStringLiteral("T_selectup")), start,
                                                      tr("System Image (*.zip *.ZIP *.bin *.rar)"));
    // A path of exactly 200 characters still passes. Both refusals return before FileDlgSelect, so
    // a package chosen earlier stays in force.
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

void CsUpgrade::FileDlgSelect(QString strFile)
{
    // A cancelled file dialog gives an empty path, and the earlier choice is kept.
    if (strFile.isEmpty()) return;
    m_form.btnUpgrade->setEnabled(m_nCheckedCount > 0);
    SetPackagePath(strFile);
    if (m_form.cmbUpmodel->currentIndex() == 0) {
        m_strUpVersion = ExtractPackageVersion(strFile);
        ShowUpgradeTip(GetLanguageText(QStringLiteral("T_devupversion")) + m_strUpVersion);
    }
}

// Status 1 with a positive login id means the recorder can be used: its version is read and its
// row is reset. Statuses 0, 2 and 3, or 1 without such an id, mark it offline and stop its push.
// Status 4 changes nothing, and another value only stores the login id. A recorder not yet in the
// table is ignored while its login id is 0.
void CsUpgrade::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    if (!m_mapDevices.contains(strSerial) && lLoginId == 0) return;
    if (nDevStatus == 4) return;
    if (!m_mapDevices.contains(strSerial)) {
        UpgradeDeviceRecord record;
        record.lLoginId = lLoginId;
        // Rows are numbered in order of arrival: with two recorders known, the third gets row 3,
        // as row 0 is the heading. Records are not taken out of the map again, so the size gives a
        // number that is still free.
        record.nRow = m_mapDevices.size() + 1;
        m_mapDevices.insert(strSerial, record);
        Q_EMIT SigDeviceUpgradeState(strSerial, false);
        const int row = record.nRow;
        m_pTable->SetItem(row, 0, QString::number(row));
        m_pTable->SetItem(row, 1, strSerial);
        m_pTable->SetItem(row, 2, QString());
        m_pTable->SetItem(row, 3, QStringLiteral("0%"));
        m_pTable->SetItem(row, 4, QString());
        m_pTable->SetItem(row, 5, QString());
    }
    // Looked up again after the insert, because the map holds a copy of the local record above and
    // changes must reach that copy.
    UpgradeDeviceRecord& record = m_mapDevices[strSerial];
    record.lLoginId = lLoginId;
    const int row = record.nRow;
    if (nDevStatus == 1 && lLoginId > 0) {
        char16_t buffer[256] = {0};
        int ret = 2;
        ret = g_vqrLinker.getDeviceVersion(reinterpret_cast<const char16_t*>(strSerial.utf16()), buffer, 256);
        if (ret != 0)
            ShowTipText(QStringLiteral("%1%2%3").arg(GetLanguageText(QStringLiteral("T_devVer")), strSerial,
                                                      GetLanguageText(QStringLiteral("T_devGetVerFailed"))));
        // fromUtf16() without a length reads up to a zero, so the last element is forced to be
        // one.
        buffer[255] = 0;
        QString version = QString::fromUtf16(buffer);
        version.remove(QLatin1Char('\r'));
        version.remove(QLatin1Char('\n'));
        record.strVersion = version;
        m_pTable->SetItemText(row, 2, version, kBlack);
        m_pTable->SetItemText(row, 3, QStringLiteral("0%"), kBlack);
        // A fresh login wipes the earlier push state and remark, including a red offline remark.
        SetRowStatus(record, QString(), QString());
        FitVersionColumn();
    } else if (nDevStatus == 1 || nDevStatus == 0 || nDevStatus == 2 || nDevStatus == 3) {
        // The push state is passed back in unchanged, so only the remark turns to offline.
        SetRowStatus(record, record.strStateId, QStringLiteral("T_devupoffline"), QString(), true);
        record.bUpgrading = false;
        Q_EMIT SigDeviceUpgradeState(strSerial, false);
        // The task stays in the record. A push cut off here still reports -2 later, and the next
        // attempt retires the task.
        if (record.pUpgradeTask) record.pUpgradeTask->Stop();
    }
    update();
}

// nRow counts recorders from 0, so row 2 means the record with nRow 3; a negative nRow means all
// of them. With five recorders, checking all sets the count to 5, and unchecking one then gives 4.
// The count is adjusted by one per call, so it relies on the signal coming only for a real change.
void CsUpgrade::ItemClicked(int nRow, bool bChecked)
{
    if (bChecked)
        m_nCheckedCount = nRow >= 0 ? m_nCheckedCount + 1 : m_mapDevices.size();
    else
        m_nCheckedCount = nRow >= 0 ? m_nCheckedCount - 1 : 0;
    if (nRow >= 0) {
        bool found = false;
        for (UpgradeDeviceRecord& record : m_mapDevices) {
            if (record.nRow == nRow + 1) {
                record.bChecked = bChecked;
                found = true;
            }
        }
        if (!found) return;
    } else {
        for (UpgradeDeviceRecord& record : m_mapDevices) record.bChecked = bChecked;
    }
    m_form.btnUpgrade->setEnabled(!m_form.edtUpPath->text().isEmpty() && m_nCheckedCount > 0);
}

// The progress signal carries only the serial, so positions from an old run would be drawn as
// those of the new one; hence the disconnect. Deletion has to wait because the old run may still
// be executing.
void CsUpgrade::RetireTask(CsThreadPoolUpgrade* pTask)
{
    if (!pTask) return;
    pTask->disconnect(this);
    m_retiredTasks.append(pTask);
}

void CsUpgrade::DeleteFinishedTasks()
{
    // Walks backwards, so that taking an entry out does not shift those still to be visited.
    for (int i = m_retiredTasks.size() - 1; i >= 0; --i) {
        if (m_retiredTasks[i]->IsFinished()) delete m_retiredTasks.takeAt(i);
    }
}

// A push starts only for a recorder that is checked, logged in, not already upgrading and not
// known to be low on battery. Each recorder is judged by itself, so one that is passed over does
// not hold up the rest.
void CsUpgrade::OnBtnUpgrade()
{
    if (m_form.edtUpPath->text().isEmpty()) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_selectupfile")));
        return;
    }
    if (!CsSessionMgr::instance()->CheckToolDirWritable()) {
        ShowNoticeBox(GetLanguageText(QStringLiteral("Msg_NoAuthorNewUpFile")));
        return;
    }
    bool anyUpgrading = false;
    bool anyIdleChecked = false;
    for (const UpgradeDeviceRecord& record : m_mapDevices) {
        anyUpgrading |= record.bUpgrading;
        anyIdleChecked |= record.bChecked && !record.bUpgrading;
    }
    // The tip appears only when a push is under way and no checked recorder is idle. If A is
    // upgrading and B is idle but unchecked, it is shown; once B is checked, it is not, since B
    // can start.
    ShowTipText(anyUpgrading && !anyIdleChecked ? GetLanguageText(QStringLiteral("Msg_noaddupgradedevices")) : QString());
    // One thread per known recorder lets the pushes run together instead of queueing; qMax keeps
    // at least one when the map is empty.
    m_upgradePool.setMaxThreadCount(qMax(1, static_cast<int>(m_mapDevices.size())));
    DeleteFinishedTasks();
    // Walk a copy of the keys: a low-battery box runs an event loop.
    const QStringList serials = m_mapDevices.keys();
    for (const QString& serial : serials) {
        if (!m_mapDevices.contains(serial)) continue;
        UpgradeDeviceRecord* record = &m_mapDevices[serial];
        if (!record->bChecked) continue;
        if (record->lLoginId == 0) {
            ShowTipText(QStringLiteral("%1%2%3").arg(GetLanguageText(QStringLiteral("T_devupoffline1")), serial,
                                                      GetLanguageText(QStringLiteral("T_devupoffline2"))));
            continue;
        }
        if (record->bUpgrading) continue;
        int level = -1;
        bool batteryOk = false;
        char16_t text[256] = {0};
        batteryOk = g_vqrLinker.getBatteryLevel(reinterpret_cast<const char16_t*>(serial.utf16()), u"", text, &level);
        // A level of 20 is refused and 21 goes ahead. A failed battery query does not hold the
        // push back.
        if (batteryOk && level <= 20) {
            ShowNoticeBox(GetLanguageText(QStringLiteral("T_UpFailByLowBat")));
            // The record is looked up again because the pointer taken before the box may no longer
            // be valid after its event loop.
            if (m_mapDevices.contains(serial)) {
                UpgradeDeviceRecord& low = m_mapDevices[serial];
                SetRowStatus(low, low.strStateId, QStringLiteral("T_UpFailByLowBat"));
            }
            continue;
        }
        // Must happen before the pointer is overwritten: the record holds the page's only
        // reference to the old task, which could otherwise neither be stopped nor deleted.
        RetireTask(record->pUpgradeTask);
        record->pUpgradeTask = nullptr;
        record->bUpgrading = true;
        Q_EMIT SigDeviceUpgradeState(serial, true);
        auto* task = new CsThreadPoolUpgrade();
        task->SetParam(serial, m_strUpFile);
        record->pUpgradeTask = task;
        // A new attempt starts from nothing, and shows that it runs before adb's first mark.
        m_pTable->SetItemText(record->nRow, 3, QStringLiteral("0%"), kBlack);
        SetRowStatus(*record, QStringLiteral("T_devUping"), QString());
        // Connected before the start, since a signal emitted without a connection is lost. Signals
        // emitted on a pool thread are queued to the page's thread, so the slot may touch widgets.
        connect(task, &CsThreadPoolUpgrade::UpdateUpgradePos, this, &CsUpgrade::OnUpgradeProgressBySerial);
        m_upgradePool.start(task, 0);
    }
}

// Frees the recorder for a new attempt at either end value, -1 or -2, and tells listeners so
// before the row is redrawn. Other values are percentages.
void CsUpgrade::OnUpgradeProgressBySerial(QString strSerial, int nPos)
{
    if (!m_mapDevices.contains(strSerial)) return;
    UpgradeDeviceRecord& record = m_mapDevices[strSerial];
    const int row = record.nRow;
    if (nPos == -1) {
        record.bUpgrading = false;
        Q_EMIT SigDeviceUpgradeState(strSerial, false);
        SetRowStatus(record, QStringLiteral("T_devUpSuccess"), QString());
        const QString password = CsSessionMgr::instance()->GetDevicePassword(strSerial);
        // The install is asked for only now, after the whole package has been pushed. The named
        // password string keeps its buffer alive during the call.
        g_vqrLinker.UpgradeDevice(reinterpret_cast<const char16_t*>(strSerial.utf16()),
                                  reinterpret_cast<const char16_t*>(password.utf16()));
    } else if (nPos == -2) {
        record.bUpgrading = false;
        Q_EMIT SigDeviceUpgradeState(strSerial, false);
        // adb's own exit code and reason, not an unrelated network-library error: one text,
        // "Reason: " and the reason (a stop is told in the program's language).
        const QString reason = record.pUpgradeTask ? record.pUpgradeTask->ErrorText() : QString();
        // A stop is recognised by its fixed reason text and shown in the user's language. Other
        // reasons are shown as they come, with "-" standing in for an empty one.
        if (reason == QLatin1String(CsUpgradeProcess::kStoppedReason))
            SetRowStatus(record, QStringLiteral("T_devUpFailed"), QStringLiteral("T_devUpErrNum"),
                         GetLanguageText(QStringLiteral("T_devUpStopped")));
        else
            SetRowStatus(record, QStringLiteral("T_devUpFailed"), QStringLiteral("T_devUpErrNum"),
                         reason.isEmpty() ? QStringLiteral("-") : reason);
    } else {
        m_pTable->SetItemText(row, 3, QStringLiteral("%1%").arg(nPos), kBlack);
        // A login during a push clears the state cell, and the next percentage brings it back with
        // the remark kept. The test avoids redrawing the cells at every mark.
        if (record.strStateId != QLatin1String("T_devUping")) SetRowStatus(record, QStringLiteral("T_devUping"), record.strRemarkId, record.strRemarkArg, record.bRemarkRed);
    }
}
