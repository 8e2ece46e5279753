/*
 * Searches recordings on the PC or on the logged-in recorder, shows them as a table and as
 * thumbnails, and deletes or downloads the checked ones. The views share m_records: the query
 * thread fills it, then GetFileInfo turns record i into table row i + 1 and panel item i, and the
 * other methods convert between these numbers. A search starts in OnBtnSearch and ends when the
 * queued result reaches GetFileInfo. Loaders work on the panel's items, so they are stopped and
 * waited for before a reset, a deletion or a new download. OnSetSelectDev brings in the recorder
 * and its login.
 */
#include "CsFileMgrPage.h"
#include "QtHandOver.h"

#include "CsPlay.h"

#include "CsCommon.h"
#include "CsDateTime.h"
#include "CsLog.h"
#include "CsMessageBox.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "CsTableWidget.h"
#include "QueryThread.h"
#include "XThumbLoader.h"
#include "XThumbnailPanel.h"
#include "XThumbnailPanelItem.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemDelegate>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// One hook for the whole process, created on first use; while it is empty, Confirm opens a real
// message box.
std::function<bool(const QString&)>& ConfirmHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

// With a hook set no box opens and the hook's answer counts, so a deletion can run without a modal
// dialog.
bool Confirm(const QString& strText)
{
    if (ConfirmHook()) return ConfirmHook()(strText);
    CsMessageBox box(strText, GetLanguageText(QStringLiteral("T_notice")), true, nullptr);
    return box.exec() == QDialog::Accepted;
}

// The first call starts the timer and returns about 0. That makes 0 a valid time, which is why the
// users of this clock mark "never happened" with a negative value.
qint64 MonotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// Milliseconds are dropped: 23:59:59.500 becomes second 59.
DeviceTime ToDeviceTime(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime h = t.time();
    return DeviceTime{d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second()};
}

QString T(const char* id)
{
    return GetLanguageText(QString::fromLatin1(id));
}

// Under the page's style sheet a box is laid out exactly as wide as its text, and the text
// loses its last letter to the border, the margins and the arrow: the box is made wide enough
// for its longest item with all three.
void FitBoxToItems(QComboBox* box, int nLeast)
{
    // The arrow's 20 matches the drop-down width in the style sheet, and the 2 its two one-pixel
    // borders. A longest item of 100 pixels needs 100 + 20 + 2 + 12 = 134, which beats a least
    // width of 120; one of 60 needs 94, so 120 stays.
    const int kArrow = 20, kBorders = 2, kTextMargins = 2 * 6;
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    box->setMinimumWidth(std::max(nLeast, widest + kArrow + kBorders + kTextMargins));
}

}  // namespace

// An empty function brings the message box back.
void CsFileMgrPage::SetConfirmHook(std::function<bool(const QString&)> hook)
{
    ConfirmHook() = std::move(hook);
}

CsFileMgrPage::CsFileMgrPage(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_clock(&MonotonicMs)
{
    setObjectName(QStringLiteral("wigFilePage"));
    resize(790, 658);
    // Has to come first: the date boxes, the table and the panel go into widgets it makes.
    BuildForm();

    m_startTime = new CsDateTime(m_wigStartTime);
    m_endTime = new CsDateTime(m_wigEndTime);
    for (QWidget* holder : {m_wigStartTime, m_wigEndTime}) {
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(holder == m_wigStartTime ? m_startTime : m_endTime);
    }
    // The default range covers three calendar days: opened on the 10th, the page searches from the
    // 8th at 00:00:00 to the 10th at 23:59:59.
    const QDate today = QDate::currentDate();
    m_endTime->setDateTime(QDateTime(today, QTime(23, 59, 59)));
    m_startTime->setDateTime(QDateTime(today.addDays(-2), QTime(0, 0, 0)));

    m_table = new CsTableWidget(m_wigBotom);
    m_table->SetColumnCount(6);
    // Cells wrap at word boundaries or, for a name without any, anywhere: two lines fit a row.
    // The time column, whose start and end need the most room, takes what the view has
    // beyond the other columns; they keep their widths.
    m_table->table()->setItemDelegate(new QItemDelegate(m_table->table()));
    m_table->table()->setWordWrap(true);
    m_table->table()->horizontalHeader()->setStretchLastSection(false);
    m_table->table()->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_wigBotom->layout()->addWidget(m_table);
    // Table and panel sit in the same layout, and one of them is hidden at a time; the page opens
    // with the table.
    m_panel = new XThumbnailPanel(m_wigBotom);
    m_panel->hide();
    m_wigBotom->layout()->addWidget(m_panel);
    // The thread writes straight into m_records, so the page must leave that list alone while a
    // search runs.
    m_queryThread = new QueryThread(&m_records, this);

    connect(m_btnSearch, &QPushButton::released, this, &CsFileMgrPage::OnBtnSearch);
    connect(m_btnTDelete, &QToolButton::released, this, &CsFileMgrPage::OnBtnDelOrDownloadClicked);
    connect(m_btnTSelectAll, &QToolButton::released, this, &CsFileMgrPage::OnTBtnSelectAllfile);
    connect(m_btnTList, &QToolButton::released, this, &CsFileMgrPage::OnBtnShowListPage);
    connect(m_btnTMap, &QToolButton::released, this, &CsFileMgrPage::OnBtnShowMapPage);
    connect(m_cmbFileSrc, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CsFileMgrPage::OnCmbFileSrcChange);
    // Queued, so that the widgets are filled from the page's own event loop and not from the query
    // thread. The result can therefore arrive some time after the thread has ended, a gap that
    // IsSearching covers.
    connect(m_queryThread, &QueryThread::NotifyQueryInfo, this, &CsFileMgrPage::GetFileInfo, Qt::QueuedConnection);
    // This connection and the table's ItemChecked below keep the ticks of the two views in step.
    connect(m_panel, &XThumbnailPanel::ItemChecked, this, &CsFileMgrPage::SetListItemCheckedbyNail);
    connect(m_panel, &XThumbnailPanel::NotifyDLoadPos, this, &CsFileMgrPage::SetDownloadPos);
    connect(m_panel, &XThumbnailPanel::ShowItemFile, this, &CsFileMgrPage::OnShowPlayPage);
    connect(m_panel, &XThumbnailPanel::DownloadFileFinish, this, &CsFileMgrPage::DownloadFinish);
    connect(m_table, &CsTableWidget::ItemChecked, this, &CsFileMgrPage::SetNailItemCheckedybList);
    // Last on purpose: filling the source box fires OnCmbFileSrcChange, whose ResetView uses the
    // table, the panel and the query thread.
    SwitchLanguage();
}

CsFileMgrPage::~CsFileMgrPage()
{
    // No search and no loader may outlive the list and the items they work on.
    m_queryThread->wait();
    m_panel->StopAllLoaders();
    XThumbnailPanel::WaitAllLoaders();
    // The player is created without a parent, so Qt does not delete it along with the page.
    delete m_pPlay;
}

// Stacks a search form of at most 100 pixels, a button row of at most 30, and m_wigBotom, whose
// stretch takes the remaining height. No texts are set here; RetranslateTexts does that. The
// object names btnSearch, btnTDelete and btnTSelectAll are matched by the style sheet, so renaming
// one loses its look.
void CsFileMgrPage::BuildForm()
{
    QString sheet(QStringLiteral(
        "QComboBox{border:1px solid #b3bac3;color:black;}"
        "QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:top right;width:20px;border:none;}"
        "QComboBox::down-arrow{image:url(@SKIN@pulldown_nor.png);}"
        "QComboBox::down-arrow:on{image:url(@SKIN@pulldown_sel.png);}"
        "QPushButton#btnSearch{color:white;background-color:rgb(0,123,252);border:none;}"
        "QToolButton#btnTDelete,QToolButton#btnTSelectAll{border:1px solid #b3bac3;}"));
    // File names follow the placeholder directly, so the skin folder has to end with a slash.
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::SkinFolder());
    setStyleSheet(sheet);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* wigTop = new QWidget(this);
    wigTop->setObjectName(QStringLiteral("wigTop"));
    wigTop->setMaximumHeight(100);
    auto* top = new QVBoxLayout(wigTop);
    top->setContentsMargins(9, 0, 9, 0);
    top->setSpacing(0);
    // Labels keep a gap to their boxes; the boxes are as wide as their longest item.
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(6);
    m_labFileSrc = new QLabel(wigTop);
    m_labFileSrc->setObjectName(QStringLiteral("labFileSrc"));
    m_cmbFileSrc = new QComboBox(wigTop);
    m_cmbFileSrc->setObjectName(QStringLiteral("cmbFileSrc"));
    m_cmbFileSrc->setMinimumSize(75, 30);
    m_cmbFileSrc->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_labFileType = new QLabel(wigTop);
    m_labFileType->setObjectName(QStringLiteral("labFileType"));
    m_labFileType->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_cmbFileType = new QComboBox(wigTop);
    m_cmbFileType->setObjectName(QStringLiteral("cmbFileType"));
    m_cmbFileType->setMinimumSize(120, 30);
    m_cmbFileType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row1->addWidget(m_labFileSrc);
    row1->addWidget(m_cmbFileSrc);
    row1->addSpacing(10);
    row1->addWidget(m_labFileType);
    row1->addWidget(m_cmbFileType);
    row1->addStretch();
    auto* widget4 = new QWidget(wigTop);
    widget4->setObjectName(QStringLiteral("widget_4"));
    auto* row2 = new QHBoxLayout(widget4);
    row2->setContentsMargins(0, 0, 0, 0);
    row2->setSpacing(6);
    m_labStartTime = new QLabel(widget4);
    m_labStartTime->setObjectName(QStringLiteral("labStartTime"));
    m_wigStartTime = new QWidget(widget4);
    m_wigStartTime->setObjectName(QStringLiteral("wigStartTime"));
    m_wigStartTime->setMinimumSize(220, 30);
    m_labEndTime = new QLabel(widget4);
    m_labEndTime->setObjectName(QStringLiteral("labEndTime"));
    m_labEndTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_wigEndTime = new QWidget(widget4);
    m_wigEndTime->setObjectName(QStringLiteral("wigEndTime"));
    m_wigEndTime->setMinimumSize(220, 30);
    m_btnSearch = new QPushButton(widget4);
    m_btnSearch->setObjectName(QStringLiteral("btnSearch"));
    m_btnSearch->setMinimumSize(72, 28);
    row2->addWidget(m_labStartTime);
    row2->addWidget(m_wigStartTime);
    row2->addSpacing(10);
    row2->addWidget(m_labEndTime);
    row2->addWidget(m_wigEndTime);
    row2->addSpacing(11);
    row2->addWidget(m_btnSearch);
    row2->addStretch();
    top->addLayout(row1);
    top->addWidget(widget4);
    main->addWidget(wigTop);

    auto* wigCenter = new QWidget(this);
    wigCenter->setObjectName(QStringLiteral("wigCenter"));
    wigCenter->setMaximumHeight(30);
    auto* center = new QHBoxLayout(wigCenter);
    center->setContentsMargins(9, 0, 9, 0);
    m_btnTDelete = new QToolButton(wigCenter);
    m_btnTDelete->setObjectName(QStringLiteral("btnTDelete"));
    m_btnTDelete->setMinimumSize(72, 28);
    m_btnTSelectAll = new QToolButton(wigCenter);
    m_btnTSelectAll->setObjectName(QStringLiteral("btnTSelectAll"));
    m_btnTSelectAll->setMinimumSize(72, 28);
    m_labFileSelect = new QLabel(wigCenter);
    m_labFileSelect->setObjectName(QStringLiteral("labFileSelect"));
    m_btnTList = new QToolButton(wigCenter);
    m_btnTList->setObjectName(QStringLiteral("btnTList"));
    m_btnTMap = new QToolButton(wigCenter);
    m_btnTMap->setObjectName(QStringLiteral("btnTMap"));
    for (QToolButton* b : {m_btnTList, m_btnTMap}) {
        b->setMinimumSize(24, 20);
        b->setCheckable(true);
        // Checkable buttons of one parent with this flag act like radio buttons: pressing one
        // releases the other.
        b->setAutoExclusive(true);
    }
    // Matches the constructor, which hides the panel and leaves the table on show.
    m_btnTList->setChecked(true);
    center->addWidget(m_btnTDelete);
    center->addSpacing(10);
    center->addWidget(m_btnTSelectAll);
    center->addSpacing(10);
    center->addWidget(m_labFileSelect);
    center->addStretch();
    center->addWidget(m_btnTList);
    center->addWidget(m_btnTMap);
    main->addWidget(wigCenter);

    m_wigBotom = new QWidget(this);
    m_wigBotom->setObjectName(QStringLiteral("wigBotom"));
    auto* bottom = new QVBoxLayout(m_wigBotom);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    main->addWidget(m_wigBotom, 1);
}

// The values are matched to Form's fields by position, so a change in that struct's order has to
// be repeated here. The widgets stay the page's own.
CsFileMgrPage::Form CsFileMgrPage::form() const
{
    return Form{m_labFileSrc,   m_cmbFileSrc,   m_labFileType,  m_cmbFileType, m_labStartTime,
                m_wigStartTime, m_labEndTime,   m_wigEndTime,   m_btnSearch,   m_btnTDelete,
                m_btnTSelectAll, m_labFileSelect, m_btnTList,   m_btnTMap,     m_wigBotom};
}

void CsFileMgrPage::SetSkinPath(QString strFolder)
{
    m_strSkinPath = strFolder;
    m_table->SetSkinPath(strFolder);
    m_startTime->SetSkinPath(strFolder);
    m_endTime->SetSkinPath(strFolder);
    m_panel->SetSkinPath(strFolder);
    // Gives a button one picture for its released and one for its pressed-in state. The folder is
    // joined without a separator and has to bring its own.
    auto icon = [&](const char* normal, const char* checked) {
        QIcon i;
        i.addFile(strFolder + QString::fromLatin1(normal), QSize(), QIcon::Normal, QIcon::Off);
        i.addFile(strFolder + QString::fromLatin1(checked), QSize(), QIcon::Normal, QIcon::On);
        return i;
    };
    m_btnTList->setIcon(icon("list_nor.png", "list_sel.png"));
    m_btnTMap->setIcon(icon("chart_nor.png", "chaet_sel.png"));
}

// True from the start of a search until its result was taken in: the thread may already have ended
// while its queued signal is still waiting.
bool CsFileMgrPage::IsSearching() const
{
    return m_bAwaitingResult || m_queryThread->IsQuerying();
}

void CsFileMgrPage::RetranslateTexts()
{
    m_labFileSrc->setText(T("T_filesource"));
    m_labFileType->setText(T("T_filetype"));
    m_labStartTime->setText(T("T_starttime"));
    m_labEndTime->setText(T("T_endtime"));
    m_btnSearch->setText(T("Btn_search"));
    // The same button deletes PC files and downloads recorder files, so its text depends on the
    // source.
    m_btnTDelete->setText(T(IsRecorderSource() ? "T_downloadselect" : "T_delselect"));
    m_btnTSelectAll->setText(T("T_selectall"));
    // The columns keep their widths (the time column's is its least); a text longer than its
    // column wraps inside the row.
    const char* headers[] = {"T_index", "T_name", "T_type", "T_time", "T_size", "T_backup"};
    const int widths[] = {76, 140, 140, 140, 140, 70};
    for (int c = 0; c < 6; ++c) m_table->SetHeaderItem(c, T(headers[c]), widths[c]);
    // In language 1 the two left-hand labels get the same least width, so the boxes after them
    // start at the same place as long as neither text is wider.
    const int minWidth = CsSessionMgr::instance()->GetLanguage() == 1 ? 73 : 0;
    m_labFileSrc->setMinimumWidth(minWidth);
    m_labStartTime->setMinimumWidth(minWidth);
    UpdateSelectCount();
}

void CsFileMgrPage::SwitchLanguage()
{
    RetranslateTexts();
    // Refilling selects the first items; the source change resets the view.
    m_cmbFileType->clear();
    m_cmbFileType->addItems({T("T_record"), T("T_image"), T("T_audio"), T("T_fileAll")});
    // clear reports index -1, which OnCmbFileSrcChange ignores; adding the items then selects
    // index 0. A language switch therefore goes back to the PC source and empties the list.
    m_cmbFileSrc->clear();
    m_cmbFileSrc->addItems({T("T_frompc"), T("T_fromdev")});
    FitBoxToItems(m_cmbFileType, 120);
    FitBoxToItems(m_cmbFileSrc, 75);
}

// The order must be that of the items added in SwitchLanguage: index 1 is the picture entry and
// gives RECORD_TYPE_PICTURE. With nothing selected the video filter applies.
int CsFileMgrPage::TypeFilter() const
{
    static const int filters[] = {RECORD_TYPE_VIDEO, RECORD_TYPE_PICTURE, RECORD_TYPE_AUDIO, RECORD_TYPE_ALL};
    const int index = m_cmbFileType->currentIndex();
    return index >= 0 && index < 4 ? filters[index] : RECORD_TYPE_VIDEO;
}

// The total comes from m_records, so callers change that list first and call this afterwards.
void CsFileMgrPage::UpdateSelectCount()
{
    const int rows = int(m_records.size());
    m_labFileSelect->setText(T("Msg_fileselectcount").arg(m_table->GetCheckedRows().size()).arg(rows));
}

void CsFileMgrPage::ResetView()
{
    if (IsSearching()) {
        // The running search fills the list: let it end, and drop its result.
        m_queryThread->wait();
        // wait runs no event loop, so the thread's queued signal is still to come, and this flag
        // makes GetFileInfo drop it. Until then m_bAwaitingResult stays set and OnBtnSearch
        // refuses a new search, whose result would otherwise be the one thrown away.
        m_bDiscardResult = true;
    }
    m_panel->StopAllLoaders();
    QThread::msleep(10);
    // Stopping only asks the loaders to end. The items they work on may be cleared once this wait
    // is over.
    XThumbnailPanel::WaitAllLoaders();
    m_panel->Clear();
    m_table->Clear();
    m_records.clear();
    // Also ends a DownloadChecked loop in progress, which tests this flag before each file.
    m_bOperating = false;
    UpdateSelectCount();
}

void CsFileMgrPage::OnCmbFileSrcChange(int nIndex)
{
    // Without this, clearing the box would reset the view once more and label the button for
    // downloading.
    if (nIndex < 0) return;
    m_btnTDelete->setText(T(nIndex == 0 ? "T_delselect" : "T_downloadselect"));
    ResetView();
}

// The map is written and read under m_mutex, so upgrade reports may come from a thread other than
// the page's.
void CsFileMgrPage::DeviceUpgradeState(QString strSerial, bool bUpgrading)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_upgrading[strSerial] = bUpgrading;
}

bool CsFileMgrPage::IsUpgrading(const QString& strSerial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A recorder with no report so far counts as not upgrading.
    return m_upgrading.value(strSerial, false);
}

// Takes in the device list's DeviceChangeMgr. Deselecting a recorder that has handle 7 arrives as
// status 4 and is handled as status 1 with handle 0: the login is dropped while m_strSerial keeps
// its value. Status 2 clears serial and user name as well.
void CsFileMgrPage::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    m_strSelectedSerial = strSerial;
    m_nDevStatus = nDevStatus;
    // These two leave the login in use, the list and a running search untouched.
    if (nDevStatus == 0 || nDevStatus == 3) return;
    if (nDevStatus == 4) {
        nDevStatus = 1;
        lLoginId = 0;
    }
    m_lLoginId = lLoginId;
    if (nDevStatus == 2) {
        m_strSerial.clear();
        m_strUserName.clear();
    } else if (nDevStatus == 1 && lLoginId != 0) {
        m_strSerial = strSerial;
        DeviceSession session;
        CsSessionMgr::instance()->GetDeviceSession(strSerial, &session);
        // Kept for records that carry no user name of their own; it then also names their download
        // folder.
        m_strUserName = session.strUserName;
    }
    // Must run before ResetView, which clears the panel items that tell which files are still
    // downloading.
    if (nDevStatus == 2) ReportUnplugged(strSerial);
    // A repeated notice (the selected tile clicked again, a login's late notice) names the
    // recorder and login the page already has: resetting would throw away its list and the
    // search that may be running.
    const std::tuple<QString, long, int> notice{strSerial, lLoginId, nDevStatus};
    if (notice == m_lastNotice) return;
    m_lastNotice = notice;
    // A list of PC files does not depend on the recorder and stays.
    if (IsRecorderSource()) ResetView();
}

// The recorder of a download went away: the files it did not deliver are named, in a box
// and in the tip (which would otherwise keep the last download's news).
void CsFileMgrPage::ReportUnplugged(const QString& strSerial)
{
    // Only the recorder of the latest download matters; an empty serial means there is nothing to
    // report.
    if (strSerial.isEmpty() || strSerial != m_strDownloadSerial) return;
    QStringList names;
    // Files that failed within the last 30 seconds are put down to the removal even if the batch
    // has ended. With 3 requested and 3 finished, a failure 5 seconds ago still gets the failed
    // files named; one 40 seconds ago does not.
    const bool bRecentFailure = m_llLastFailure >= 0 && m_clock() - m_llLastFailure <= 30000;
    if (m_nFinished < m_nRequested || bRecentFailure) names = m_listNotDownloaded;
    for (int i = 0; i < m_panel->ItemCount(); ++i) {
        XThumbnailPanelItem* item = m_panel->Item(i);
        if (item->IsDownloading() && !names.contains(item->Loader().Record().strFileName))
            names << item->Loader().Record().strFileName;
    }
    // Forgotten before the early return, so a second removal notice does not report the same files
    // again.
    m_strDownloadSerial.clear();
    m_listNotDownloaded.clear();
    m_nRequested = m_nFinished = m_nFailed = 0;
    if (names.isEmpty()) return;
    const QString text = T("Msg_dloadunplugged").arg(strSerial, names.join(QStringLiteral(", ")));
    CSLOG_INFO("download from %s ended by its removal: %s", strSerial.toUtf8().constData(),
               names.join(QStringLiteral(", ")).toUtf8().constData());
    ShowTipText(text);
    // After the device list has finished with the removal that brought us here.
    QTimer::singleShot(0, this, [text] { ShowNoticeBox(text); });
}

void CsFileMgrPage::OnBtnSearch()
{
    if (IsSearching()) {
        ShowTipText(T("T_fileissearching"));
        return;
    }
    if (IsRecorderSource() && IsUpgrading(m_strSerial)) {
        ShowNoticeBox(T("Msg_deviceUpgradingNoSerch").arg(m_strSerial));
        return;
    }
    // Clearing m_records is allowed here because IsSearching has ruled out a query thread still
    // filling it.
    m_panel->Clear();
    m_table->Clear();
    m_records.clear();
    const DeviceTime start = ToDeviceTime(m_startTime->dateTime());
    const DeviceTime end = ToDeviceTime(m_endTime->dateTime());
    // Equal times pass; only an end before the start is refused.
    if (m_endTime->dateTime() < m_startTime->dateTime()) {
        ShowTipText(T("Msg_endtimeisearlier"));
        return;
    }
    // A search on the PC needs no login.
    if (IsRecorderSource() && m_lLoginId == 0) {
        ShowTipText(T("Msg_searchfailednodev"));
        return;
    }
    UpdateSelectCount();
    m_queryThread->SetQueryParam(m_lLoginId, TypeFilter(), start, end);
    // Lets an earlier run of the thread end fully before it is started again.
    m_queryThread->wait();
    // Set before the start, so that IsSearching has no moment in which it misses the new search.
    m_bAwaitingResult = true;
    m_bDiscardResult = false;
    m_queryThread->StartQuery(IsRecorderSource() ? 1 : 0);
}

// Ends a search on the page's side. A dropped, failed or empty result stops early; otherwise both
// views are filled from m_records in one pass, which keeps their numbering equal.
void CsFileMgrPage::GetFileInfo(bool bSuccess)
{
    HandOverTaken(m_queryThread);  // the records the query thread filled
    m_bAwaitingResult = false;
    if (m_bDiscardResult) {
        m_bDiscardResult = false;
        m_records.clear();
        return;
    }
    if (!bSuccess) {
        ShowTipText(T("Msg_searchfaileddeverr"));
        return;
    }
    if (m_records.isEmpty()) {
        ShowTipText(QStringLiteral("%1%2%3:0").arg(T("Msg_havefound"), m_cmbFileSrc->currentText(), T("Msg_count")));
        return;
    }
    // Handle 0 goes to the panel for files on the PC.
    const long lLogin = IsRecorderSource() ? m_lLoginId : 0;
    for (int i = 0; i < m_records.size(); ++i) {
        // A reference, so the user name filled in below is stored in m_records, where
        // DownloadChecked reads it for the folder.
        FileRecord& rec = m_records[i];
        if (rec.strUserName.isEmpty()) rec.strUserName = m_strUserName;
        const int r = i + 1;
        m_table->SetItem(r, 0, QString::number(r));
        m_table->SetItem(r, 1, rec.strFileName);
        m_table->SetItem(r, 2, T(rec.nRecordType == RECORD_TYPE_AUDIO ? "T_audio"
                                 : rec.nRecordType == RECORD_TYPE_PICTURE ? "T_image" : "T_record"));
        // A picture has one time, other records a start and an end.
        m_table->SetItem(r, 3, rec.nRecordType == RECORD_TYPE_PICTURE
                                   ? FormatDateTime(rec.stStartTime)
                                   : QStringLiteral("%1 - %2").arg(FormatDateTime(rec.stStartTime), FormatDateTime(rec.stEndTime)));
        // The shift gives whole kilobytes first: 1572864 bytes are 1536 KB and show as 1.50MB,
        // while a file below 1024 bytes shows as 0.00MB.
        m_table->SetItem(r, 4, QString::asprintf("%.2fMB", double(rec.llFileSize >> 10) / 1024.0));
        m_table->SetItem(r, 5, T(rec.bBackedUp ? "T_yes" : "T_no"));
        m_panel->AddItem(rec, m_strSerial, lLogin);
    }
    AllLoaderDown();
}

void CsFileMgrPage::AllLoaderDown()
{
    if (m_records.isEmpty()) return;
    // The period runs from the last record's start to the first record's end, so it reads
    // correctly for a list with the newest record first.
    ShowTipText(QStringLiteral("%1%2%3:%4\t%5%6--%7")
                    .arg(T("Msg_havefound"), m_cmbFileType->currentText(), T("Msg_count"),
                         QString::number(m_records.size()), T("Msg_timegap"),
                         FormatDateTime(m_records.last().stStartTime), FormatDateTime(m_records.first().stEndTime)));
    UpdateSelectCount();
}

void CsFileMgrPage::OnBtnDelOrDownloadClicked()
{
    const qint64 now = m_clock();
    // A refused click restarts the 200 ms as well. After a click at 1000, those at 1150 and 1300
    // are both refused, and one at 1520 is accepted.
    if (m_llLastClick >= 0 && now - m_llLastClick <= 200) {
        ShowTipText(T("T_operatelater"));
        m_llLastClick = now;
        return;
    }
    m_llLastClick = now;
    if (IsSearching()) {
        ShowTipText(T("T_fileissearching"));
        return;
    }
    if (IsRecorderSource())
        DownloadChecked();
    else
        DeleteChecked();
}

void CsFileMgrPage::DeleteChecked()
{
    m_bOperating = true;
    // These count from 0 like m_records and the panel items, whereas GetCheckedRows counts table
    // rows from 1. They are read before RemoveCheckedRows takes the ticks away.
    const QList<int> indexes = m_table->GetCheckedIndexes();
    if (indexes.isEmpty()) {
        ShowTipText(T("Msg_selectfile"));
    } else if (Confirm(T("Msg_suretodelfile").arg(indexes.size()))) {
        m_panel->StopAllLoaders();
        XThumbnailPanel::WaitAllLoaders();
        m_table->RemoveCheckedRows();
        m_panel->DeleteItems(indexes);
        // Goes from the back so that the remaining indexes stay right: for 1 and 3, record 3 goes
        // first and then 1. The other way round, removing 1 would move record 3 to place 2. This
        // relies on the indexes being in ascending order.
        for (int k = indexes.size() - 1; k >= 0; --k)
            if (indexes[k] >= 0 && indexes[k] < m_records.size()) m_records.removeAt(indexes[k]);
        UpdateSelectCount();
    }
    m_bOperating = false;
}

void CsFileMgrPage::DownloadChecked()
{
    if (m_lLoginId == 0) {
        ShowTipText(T("Msg_searchfailednodev"));
        return;
    }
    const QList<int> rows = m_table->GetCheckedRows();
    // Starts a new account of the batch, from which DownloadFinish tells the end and
    // ReportUnplugged the files not delivered.
    m_nRequested = rows.size();
    m_nFinished = m_nFailed = 0;
    m_strDownloadSerial = m_strSerial;
    m_listNotDownloaded.clear();
    m_llLastFailure = -1;
    if (rows.isEmpty()) {
        ShowTipText(T("Msg_selectfile"));
        return;
    }
    CsSessionMgr* session = CsSessionMgr::instance();
    const QString strSave = session->GetSavePath();
    // The default folder is made when first needed; a failed start keeps the search result.
    if (!session->EnsureSavePath()) {
        ShowTipText(T("Msg_selectsavepath"));
        return;
    }
    if (!session->CheckSavePathWritable()) {
        ShowNoticeBox(T("Msg_NoAuthorCreateFile"));
        return;
    }
    // Thumbnail loaders are stopped too; DownloadFinish starts them again after the last file.
    m_panel->StopAllLoaders();
    XThumbnailPanel::WaitAllLoaders();
    ShowTipText(T("Msg_isdloading"));
    m_bOperating = true;
    // Recorder data never leaves <save>/<serial>/.
    const QString strSerialDir = XThumbLoader::SafeName(m_strSerial);
    for (int r : rows) {
        if (!m_bOperating) break;
        // Row 1 is record 0. Row 0 and rows beyond the list are skipped.
        const int i = r - 1;
        if (i < 0 || i >= m_records.size()) continue;
        const FileRecord& rec = m_records[i];
        // The save path is joined without a separator and has to end with one; the result is one
        // folder per user below the recorder's.
        const QString strFolder = strSave + strSerialDir + QLatin1Char('/') + XThumbLoader::SafeName(rec.strUserName);
        if (!CsSessionMgr::MakeFolder(strFolder)) {
            ShowNoticeBox(T("Msg_NoAuthorCreateFile"));
            ShowTipText(T("Msg_filedownloaderr").arg(rec.strFileName));
            break;
        }
        if (XThumbLoader::HasFreeSpace(rec.llFileSize)) {
            m_panel->DownloadItem(i, strFolder, session->GetCovert(), m_strSerial);
        } else {
            ShowTipText(T("T_nospace").arg(rec.strFileName));
            // A file that is never started sends no finish, so it is taken off the count. With 3
            // checked and 1 too large, the batch ends after 2 finishes.
            --m_nRequested;
        }
    }
    m_bOperating = false;
}

// Shows a file's progress in its backup column: 42 gives the progress text with 42%, and 100 gives
// "yes" and marks the record as backed up. A late report for a list that was emptied fails the
// range check and is ignored.
void CsFileMgrPage::SetDownloadPos(int nIndex, int nPos)
{
    if (nIndex < 0 || nIndex >= m_records.size()) return;
    const QString text = nPos == 100 ? T("T_yes") : T("T_dloadprogress") + QStringLiteral(" %1%").arg(nPos);
    m_table->SetItemText(nIndex + 1, 5, text, Qt::black);
    if (nPos == 100) m_records[nIndex].bBackedUp = true;
    if (nPos == 0) ShowTipText(T("Msg_fileisbacking").arg(m_records[nIndex].strFileName));
}

// Counts each ended file, failed or not, and closes the batch when the count meets m_nRequested.
// With 3 requested and 1 failed, the third call shows the failure count instead of the finished
// message.
void CsFileMgrPage::DownloadFinish(QString strFileName, bool bSuccess)
{
    CSLOG_INFO("down finish name: %s, %d", strFileName.toUtf8().constData(), bSuccess ? 1 : 0);
    ++m_nFinished;
    if (!bSuccess) {
        ++m_nFailed;
        m_listNotDownloaded << strFileName;
        // ReportUnplugged measures its 30 seconds from here.
        m_llLastFailure = m_clock();
    }
    if (m_nFinished == m_nRequested) {
        if (m_nFailed > 0)
            ShowTipText(T("T_downerrtimes").arg(m_nFailed));
        else
            ShowTipText(T("Msg_dloadfinished"));
        m_panel->LoadAllThumbnails();
    }
}

void CsFileMgrPage::SetListItemCheckedbyNail(int nIndex, bool bChecked)
{
    if (!bChecked) m_bSelectAll = false;
    // This flips the row and does not set it, so it relies on both views having agreed before the
    // click.
    m_table->ToggleRow(nIndex + 1);
    UpdateSelectCount();
}

void CsFileMgrPage::SetNailItemCheckedybList(int nIndex, bool bChecked)
{
    // Once a row is unticked, the next press of the select-all button counts as selecting again.
    if (!bChecked) m_bSelectAll = false;
    m_panel->SetItemChecked(nIndex, bChecked);
    UpdateSelectCount();
}

void CsFileMgrPage::OnTBtnSelectAllfile()
{
    if (m_records.isEmpty()) return;
    m_bSelectAll = !m_bSelectAll;
    // Row 0 stands for the whole table; records start at row 1.
    m_table->ToggleRow(0);
    UpdateSelectCount();
}

// Only visibility changes, here and in OnBtnShowMapPage: both views keep their contents and ticks.
void CsFileMgrPage::OnBtnShowListPage()
{
    m_panel->hide();
    m_table->show();
}

void CsFileMgrPage::OnBtnShowMapPage()
{
    m_table->hide();
    m_panel->show();
}

void CsFileMgrPage::OnShowPlayPage(int nIndex)
{
    if (nIndex < 0 || nIndex >= m_records.size()) return;
    // The previous player goes first, so this page has one player window at most.
    delete m_pPlay;
    m_pPlay = new CsPlay(nullptr);
    m_pPlay->show();
    // Handle 0 plays from the PC, any other value through the recorder's login.
    m_pPlay->PlayRecord(m_records, nIndex, m_cmbFileSrc->currentIndex() == 0 ? 0 : m_lLoginId);
}

void CsFileMgrPage::showEvent(QShowEvent* event)
{
    // Makes the page fill its parent if width and height both differ from it; without a parent it
    // keeps its own size.
    if (QWidget* parent = parentWidget())
        if (width() != parent->width() && height() != parent->height()) setGeometry(0, 0, parent->width(), parent->height());
    CsMoveHelp::showEvent(event);
}
