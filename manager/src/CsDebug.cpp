/*
 * Exports the debug logs of one selected device and shows the outcome. OnSetSelectDev stores the
 * serial and login, and a click runs a row of checks before the worker is started on a fresh
 * folder. The worker's DownLoadState signal comes back to DownLogState, which ends the export,
 * hands the files to the user and shows the result. m_bExporting ties these steps together: while
 * it is set, a second click is turned away and a change of device is ignored.
 */
#include "CsDebug.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsPageCommon.h"
#include "CsSessionMgr.h"
#include "VQRLinkerGlobal.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>

CsDebug::CsDebug(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags), m_worker(this)
{
    setObjectName(QStringLiteral("wigDebug"));
    resize(765, 654);
    QFont font(QStringLiteral("Arial"), 9);
    font.setWeight(75);
    setFont(font);
    setStyleSheet(QStringLiteral(
        "#wigDebug{background:white;}QLabel{background:white;}"
        "#btnLog{border:none;color:white;background-color:rgb(0, 124, 253);}"
        "#labIco,#labDevText{border:1px solid #b3bac3;border-right:none;}"
        "#labText,#labDevSn{border:1px solid #b3bac3;border-left:none;}"));
    Form& f = m_form;
    auto label = [this](const char* name, QRect geometry, Qt::Alignment align) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(geometry);
        l->setAlignment(align);
        return l;
    };
    f.labDevText = label("labDevText", QRect(10, 20, 81, 21), Qt::AlignRight | Qt::AlignVCenter);
    f.labDevSn = label("labDevSn", QRect(90, 20, 151, 21), Qt::AlignCenter);
    f.labDevSn->setMaximumHeight(28);
    f.btnLog = new QPushButton(this);
    f.btnLog->setObjectName(QStringLiteral("btnLog"));
    f.btnLog->setGeometry(270, 70, 140, 28);
    f.labPathTip = label("labPathTip", QRect(460, 70, 290, 28), Qt::AlignLeft | Qt::AlignVCenter);
    f.labIco = label("labIco", QRect(234, 110, 40, 28), Qt::AlignCenter);
    f.labText = label("labText", QRect(274, 110, 190, 28), Qt::AlignCenter);
    connect(f.btnLog, &QPushButton::clicked, this, &CsDebug::OnBtnDownloadLog);
    // The worker reports the end of an export here; 0 means success and any other value failure.
    connect(&m_worker, &DownLoadLogThread::DownLoadState, this, &CsDebug::DownLogState);
    f.labIco->hide();
    f.labText->hide();
    SwitchLanguage();
}

CsDebug::~CsDebug()
{
    // Done while the page's members still exist, because a report of the worker leads to
    // DownLogState, which uses them.
    m_worker.StopDownload();
}

void CsDebug::SetSkinPath(QString strFolder)
{
    // The separator is added here, so the folder is passed without one.
    m_strSuccessIcon = strFolder + "/" + "success_nor.png";
    m_strPromptIcon = strFolder + "/" + "prompt_nor.png";
}

void CsDebug::showEvent(QShowEvent* event)
{
    // The page fills its parent at each show, which replaces the size set in the constructor.
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    CsMoveHelp::showEvent(event);
}

void CsDebug::SwitchLanguage()
{
    m_form.labDevText->setText(GetLanguageText(QStringLiteral("T_debugdevice")));
    m_form.btnLog->setText(GetLanguageText(QStringLiteral("T_debuglog")));
    m_form.labPathTip->setText(GetLanguageText(QStringLiteral("Msg_pachcontainchnTip")));
    // A shown result is translated again from its text id, which is why the id is stored and not
    // only the text.
    if (m_form.labIco->isVisible() && !m_strResultTextId.isEmpty())
        m_form.labText->setText(GetLanguageText(m_strResultTextId));
}

void CsDebug::ShowResult(const QString& strIcon, const QString& strTextId)
{
    m_strResultTextId = strTextId;
    // An empty icon name clears the picture, as at the start of an export, when there is neither
    // success nor failure yet.
    m_form.labIco->setPixmap(strIcon.isEmpty() ? QPixmap() : QPixmap(strIcon));
    m_form.labText->setText(GetLanguageText(strTextId));
    m_form.labIco->show();
    m_form.labText->show();
}

// Compares the size of the device's log folder with the free space of the save folder. A failed
// query stops the export. A reply without a usable size only shows a tip and returns true, so the
// export goes on without the comparison.
bool CsDebug::CheckLogSpace()
{
    const int deviceId = CsSessionMgr::instance()->GetDeviceId(m_strSerial);
    bool newType = true;
    newType = g_vqrLinker.IsRunNewType(deviceId);
    // The log folder depends on the device type, and the same path is needed again below to find
    // its line in the reply.
    const QString root = newType ? QStringLiteral("/data/revotrace") : QStringLiteral("/data/tarvo");
    const QByteArray serial = m_strSerial.toUtf8();
    char16_t buffer[1024] = {0};
    int ret = 2;
    // One element fewer than the buffer holds is offered, which leaves the last one for the
    // terminator set below.
    ret = g_vqrLinker.GetDevFileSize(deviceId, reinterpret_cast<const char16_t*>(root.utf16()), buffer, 1023);
    if (ret != 0) {
        ShowTipText(GetLanguageText(QStringLiteral("T_GetDevspaceErr")));
        CSLOG_INFO("get dev file size failed! %s", serial.constData());
        return false;
    }
    // fromUtf16 without a length reads up to a zero, so the buffer must end with one.
    buffer[1023] = 0;
    const QString reply = QString::fromUtf16(buffer);
    CSLOG_INFO("get dev %s file size success ! Data:%s", serial.constData(), reply.toUtf8().constData());
    qint64 sizeKB = 0;
    switch (ParseDuReply(reply, root, &sizeKB)) {
    case DuReplyResult::NoSizeLine:
        ShowTipText(GetLanguageText(QStringLiteral("T_GetDevspaceErr")));
        CSLOG_INFO("get dev file size return data ananly failed! %s", serial.constData());
        return true;
    case DuReplyResult::ZeroSize:
        ShowTipText(GetLanguageText(QStringLiteral("T_GetDevspaceErr")));
        CSLOG_INFO("get dev file size err ");
        return true;
    case DuReplyResult::Size: break;
    }
    const QStorageInfo storage(CsSessionMgr::instance()->GetSavePath());
    if (!storage.isValid() || !storage.isReady()) {
        ShowTipText(GetLanguageText(QStringLiteral("T_GetLocalspaceErr")));
        return false;
    }
    // Shifting by 10 turns bytes into units of 1024, the unit of sizeKB, and rounds down.
    const qint64 freeKB = storage.bytesAvailable() >> 10;
    // The free space must be larger, not equal. For logs of 1000 KB, 1024000 free bytes give 1000
    // and are refused, while 1025024 give 1001 and pass.
    if (freeKB > sizeKB) return true;
    ShowTipText(GetLanguageText(QStringLiteral("T_notspacedownloadlog")));
    return false;
}

bool CsDebug::IsSavePathSupported()
{
    // FAT cannot hold files of 4 GiB and more: refuse it, as the log export always has.
    const QStorageInfo storage(CsSessionMgr::instance()->GetSavePath());
    // Lower case makes the comparison independent of how the system spells the type. An unknown or
    // empty type passes.
    const QByteArray type = storage.fileSystemType().toLower();
    return type != "vfat" && type != "msdos";
}

// Runs the checks in order and starts the worker only when all have passed. Each return before
// StartDownload leaves m_bExporting unset, so the user can try again.
void CsDebug::OnBtnDownloadLog()
{
    // A login id of 0 means that no logged-in device is selected.
    if (m_lLoginId == 0) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_searchfailednodev")));
        return;
    }
    if (m_bExporting) {
        ShowTipText(GetLanguageText(QStringLiteral("T_debuglogloading")));
        return;
    }
    CsSessionMgr* session = CsSessionMgr::instance();
    // Made before the checks, because the space and file system checks ask for the volume this
    // folder lies on.
    CsSessionMgr::MakeFolder(session->GetSavePath());
    if (!session->CheckToolDirWritable()) {
        DownLogState(1);
        ShowNoticeBox(GetLanguageText(QStringLiteral("Msg_NoAuthorNewLogFile")));
        return;
    }
    if (!CheckLogSpace()) {
        // DownLogState clears the tip line on a failure, so it has to run before the tip is set.
        DownLogState(1);
        ShowTipText(GetLanguageText(QStringLiteral("T_notspacedownloadlog")));
        return;
    }
    if (!IsSavePathSupported()) {
        DownLogState(1);
        ShowTipText(GetLanguageText(QStringLiteral("Msg_pathnotntfs")));
        return;
    }
    if (!session->CheckSavePathWritable()) {
        ShowNoticeBox(GetLanguageText(QStringLiteral("Msg_NoAuthorCreateFile")));
        return;
    }
    ShowTipText(QString());
    // No separator stands between the first two parts, so the save path must end with one:
    // "/logs/" and serial "A1" give "/logs/A1/" and 14 digits of time. Passing all three to one
    // arg call keeps a "%1" inside the path from being replaced.
    const QString folder = QStringLiteral("%1%2/%3")
                               .arg(session->GetSavePath(), m_strSerial,
                                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    // The export stays inside the chosen folder: a serial that could name another folder
    // is refused before anything is made.
    if (!IsValidSerial(m_strSerial) || !IsInsideFolder(folder, session->GetSavePath())) {
        CSLOG_ERROR("refused export folder %s", folder.toUtf8().constData());
        DownLogState(1);
        return;
    }
    // The serial's folder comes first, then the time-stamped one inside it.
    CsSessionMgr::MakeFolder(QFileInfo(folder).path());
    CsSessionMgr::MakeFolder(folder);
    // Kept for DownLogState, which goes through this folder when the worker has finished.
    m_strLastSaveDir = folder;
    m_worker.StartDownload(m_strSerial, folder);
    // From here on the export counts as running until DownLogState clears the flag again.
    m_bExporting = true;
    session->SetLogExporting(true);
    ShowResult(QString(), QStringLiteral("T_debuglogstart"));
}

// Ends an export and also serves as the failure display for checks that refuse one. The flags are
// cleared first, so both outcomes free the page and the session.
void CsDebug::DownLogState(int nState)
{
    m_bExporting = false;
    CsSessionMgr::instance()->SetLogExporting(false);
    if (nState == 0) {
        // What adb pulled is the user's own, as every download is.
        if (!m_strLastSaveDir.isEmpty()) {
            // Hidden entries and subfolders are included, so that no pulled file is passed over
            // for its name or depth.
            QDirIterator it(m_strLastSaveDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo entry(it.next());
                // Links are left alone, because a change made through one would fall on its
                // target, which may lie outside the export.
                if (!entry.isSymLink()) CsSessionMgr::MakePrivate(entry.filePath(), entry.isDir());
            }
        }
        ShowResult(m_strSuccessIcon, QStringLiteral("T_debuglogsuccess"));
        ShowTipText(GetLanguageText(QStringLiteral("T_debuglogend")));
    } else {
        ShowResult(m_strPromptIcon, QStringLiteral("T_debuglogFailed"));
        ShowTipText(QString());
    }
}

void CsDebug::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    // The running export and its result belong to the stored serial, which therefore must not
    // change now.
    if (m_bExporting) return;
    // Status 4 is treated as status 1 without a login: the serial is shown, but a click on the
    // export is refused because the login id is 0.
    if (nDevStatus == 4) {
        nDevStatus = 1;
        lLoginId = 0;
    }
    if (nDevStatus == 0) return;
    if (nDevStatus == 1) m_form.labDevSn->setText(strSerial);
    if (nDevStatus == 1 || nDevStatus == 2) {
        // The result on display belongs to the former device and is hidden when another one is
        // chosen. The same serial with a new login keeps it.
        if (strSerial != m_strSerial) {
            m_form.labIco->hide();
            m_form.labText->hide();
        }
        m_strSerial = strSerial;
        m_lLoginId = lLoginId;
        update();
    }
}
