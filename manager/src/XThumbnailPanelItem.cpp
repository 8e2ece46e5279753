/*
 * Draws one recording's cell, handles the clicks on it and queues its loader on the shared pool.
 * LoadThumbnail first starts the loader; events come back to customEvent, which marks the snapshot
 * done, and a later LoadThumbnail reads the image that paintEvent turns into a pixmap.
 * StartDownload uses the same loader to save the recording, with progress arriving by the same
 * route. m_image is guarded by m_mutex, which painting and loading take with try_lock, so the GUI
 * thread does not stall there.
 */
#include "XThumbnailPanelItem.h"
#include "QtHandOver.h"

#include "CsCommon.h"
#include "CsLog.h"
#include "CsRecordsTable.h"
#include "VQR9Linker.h"
#include "XThumbnailPanel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

XThumbnailPanelItem::XThumbnailPanelItem(QWidget* parent)
    : QWidget(parent), m_loader(&m_image, &m_mutex, &m_semaphore, this)
{
    // Hovering needs move events while no button is held.
    setMouseTracking(true);
    resize(201, 184);
    g_ThumbPool.setMaxThreadCount(1);
}

XThumbnailPanelItem::~XThumbnailPanelItem()
{
    // The panel deletes items only while their loaders are idle; should one still be queued
    // or running, take it back or let its run end before the item goes.
    m_loader.m_bPending = false;
    (void)g_ThumbPool.tryTake(&m_loader);
    // Returns once a present holder has let go; destroying a std::mutex that is still locked is
    // undefined behaviour.
    m_mutex.lock();
    m_mutex.unlock();
}

void XThumbnailPanelItem::SetStored(bool bStored)
{
    // Takes the progress bar away too, which customEvent relies on when a download ends.
    SetDownloading(false);
    m_bStored = bStored;
    update();
}

void XThumbnailPanelItem::SetDownloading(bool bDownloading)
{
    m_bDownloading = bDownloading;
    update();
}

void XThumbnailPanelItem::SetProgressRange(int nMin, int nMax)
{
    m_nProgressMin = nMin;
    m_nProgressMax = nMax;
    update();
}

void XThumbnailPanelItem::SetProgressValue(int nValue)
{
    m_nProgress = nValue;
    update();
}

void XThumbnailPanelItem::SetFileRecord(const FileRecord& rec, long lLoginId)
{
    m_strFileName = rec.strFileName;
    m_loader.SetFileRecord(rec);
    m_loader.SetLoginId(lLoginId);
}

void XThumbnailPanelItem::StartDownload(QString strSaveDir, bool bConvert, QString strSerial)
{
    // Tests the loader's own flag; the item's m_bDownloading just decides whether the bar is
    // drawn.
    if (m_loader.m_bDownloading) return;
    SetProgressRange(0, 100);
    SetProgressValue(0);
    SetDownloading(true);
    // Serial and target go in before the start, since the run may begin at once on the pool's
    // thread.
    m_loader.SetSerial(strSerial);
    m_loader.SetDownloadParam(strSaveDir, bConvert);
    g_ThumbPool.start(&m_loader);
}

// The centre of the picture is (94, 72), so the clickable square is 50 by 50 at (70, 48), larger
// than the 24-pixel icon drawn at (83, 61).
QRect XThumbnailPanelItem::PlayArea() const
{
    return QRect(ThumbRect().center().x() - 24, ThumbRect().center().y() - 24, 50, 50);
}

// The 16 by 16 fallback keeps the box clickable when the skin has no check image.
QRect XThumbnailPanelItem::CheckRect() const
{
    return QRect(QPoint(12, 12), m_pixChecked.isNull() ? QSize(16, 16) : m_pixChecked.size());
}

void XThumbnailPanelItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(ThumbRect(), Qt::gray);
    // If the mutex is held, the cell stays grey for now and a later paint tries again. Once made,
    // the pixmap is kept and m_image is no longer consulted.
    if (m_pixThumb.isNull() && m_mutex.try_lock()) {
        if (!m_image.isNull()) m_pixThumb = QPixmap::fromImage(m_image);
        m_mutex.unlock();
    }
    if (!m_pixThumb.isNull()) painter.drawPixmap(ThumbRect(), m_pixThumb);
    if (m_loader.Record().nRecordType != RECORD_TYPE_PICTURE) {
        const QRect play(ThumbRect().center().x() - 11, ThumbRect().center().y() - 11, 24, 24);
        const QPixmap& pix = m_bHover ? m_pixPlayHover : m_pixPlay;
        if (!pix.isNull()) painter.drawPixmap(play, pix);
    }
    // QRect::right() is 188 for a width of 189, hence the + 1: a mark 20 pixels wide starts at 169
    // and ends flush with the picture.
    if (m_bStored && !m_pixStored.isNull())
        painter.drawPixmap(ThumbRect().right() + 1 - m_pixStored.width(), ThumbRect().bottom() + 1 - m_pixStored.height(), m_pixStored);
    const QPixmap& check = m_bChecked ? m_pixChecked : m_pixUnchecked;
    if (!check.isNull()) painter.drawPixmap(CheckRect(), check);
    if (m_bDownloading) {
        painter.fillRect(QRect(0, 145, 189, 6), Qt::white);
        const int span = m_nProgressMax - m_nProgressMin;
        // Value 50 in the range 0 to 100 gives 50 * 189 / 100 = 94 pixels. An empty range gives 0
        // instead of a division by zero.
        const int width = span > 0 ? qBound(0, (m_nProgress - m_nProgressMin) * 189 / span, 189) : 0;
        painter.fillRect(QRect(0, 145, width, 6), QColor(0xFF157BCA));
    }
    painter.drawText(QRect(0, 146, width(), height() - 146), Qt::AlignCenter, m_strFileName);
}

void XThumbnailPanelItem::mouseMoveEvent(QMouseEvent* event)
{
    m_bHover = PlayArea().contains(event->pos());
    update();
    // The base handler ignores the event, so with a button held it travels up to the panel and
    // scrolls the grid.
    QWidget::mouseMoveEvent(event);
}

void XThumbnailPanelItem::leaveEvent(QEvent* event)
{
    m_bHover = false;
    QWidget::leaveEvent(event);
}

void XThumbnailPanelItem::ClickPlay()
{
    // m_pixThumb is filled by paintEvent, so a recording opens once its thumbnail has been
    // painted, not merely fetched.
    if (m_loader.m_bSnapshotDone && !m_pixThumb.isNull())
        emit ItemClicked(this);
    else if (m_loader.m_bNoSnapshot)   // it will never load: say so instead of "not loaded yet"
        ShowTipText(GetLanguageText(QStringLiteral("Msg_filecannotread")));
    else
        ShowTipText(GetLanguageText(QStringLiteral("Msg_filenotload")));
}

void XThumbnailPanelItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (PlayArea().contains(event->pos()) && m_loader.Record().nRecordType != RECORD_TYPE_PICTURE) {
        ClickPlay();
    } else if (CheckRect().contains(event->pos())) {
        m_bChecked = !m_bChecked;
        emit ItemChecked(this, m_bChecked);
        update(CheckRect());
    }
    // Lets the release reach the panel, which must bring an overdragged grid back into range.
    event->ignore();
    QWidget::mouseReleaseEvent(event);
}

void XThumbnailPanelItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Pictures have no play icon, so a double click opens them instead.
    if (m_loader.Record().nRecordType == RECORD_TYPE_PICTURE) ClickPlay();
    event->accept();
}

void XThumbnailPanelItem::LoadThumbnail()
{
    // A held mutex means the call is dropped; the next ArrangeItems that finds the cell visible
    // asks again.
    if (!m_mutex.try_lock()) return;
    if (m_loader.m_bPending || m_loader.m_bNoSnapshot) {
        m_mutex.unlock();
        return;
    }
    if (m_loader.m_bSnapshotDone) {
        // Reads the file here, on the calling thread, and once: a finished image or pixmap skips
        // it. An unreadable file leaves m_image null, so a later call tries again.
        if (m_pixThumb.isNull() && m_image.isNull()) {
            const FileRecord& rec = m_loader.Record();
            QString source = m_loader.SnapshotPath();
            if (rec.nRecordType == RECORD_TYPE_AUDIO)
                source = XThumbLoader::AudioIconPath();
            else if (rec.nRecordType == RECORD_TYPE_PICTURE && m_loader.LoginId() == 0)
                source = rec.strFilePath;
            QImage image(source);
            // Fits the image inside 189 by 146: 1920 by 1080 becomes 189 by 106.
            if (!image.isNull()) m_image = image.scaled(189, 146, Qt::KeepAspectRatio, Qt::FastTransformation);
        }
        m_mutex.unlock();
        update();
        return;
    }
    if (m_loader.m_bDownloading) {
        m_mutex.unlock();
        return;
    }
    // Set before the start, so that another call during scrolling does not queue the same loader
    // twice.
    m_loader.m_bPending = true;
    m_mutex.unlock();
    g_ThumbPool.start(&m_loader);
}

// Removes the snapshot in either case; with bWithFile also the recording, its table row and its
// folder if that is left empty.
void XThumbnailPanelItem::DeleteFiles(bool bWithFile)
{
    m_semaphore.release();
    QFile::remove(m_loader.SnapshotPath());
    if (!bWithFile) return;
    const QString path = m_loader.Record().strFilePath;
    if (path.isEmpty()) return;
    QFile::remove(path);
    CsRecordsTable table;
    // A failed delete is logged and the folder is still tidied up.
    if (!table.DeleteByPath(path))
        CSLOG_INFO("Delete from Records WHERE FilePath = '%s' failed: %s", path.toUtf8().constData(),
                   table.LastError().toUtf8().constData());
    QDir folder = QFileInfo(path).dir();
    // Hidden and system entries count as content. One level is removed at most: after /a/b/c the
    // folder b may go, but /a stays.
    if (folder.exists() && folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        const QString name = folder.dirName();
        if (folder.cdUp()) folder.rmdir(name);
    }
}

void XThumbnailPanelItem::customEvent(QEvent* event)
{
    HandOverTaken(this);  // what the loader's thread left for this event
    if (event->type() == XDealProgressEvent::kType) {
        auto* e = static_cast<XDealProgressEvent*>(event);
        XThumbLoader* loader = e->pLoader;
        // nDone carries either an amount or one of two end codes, so the codes are tested before a
        // percentage is worked out.
        if (e->nDone == VQR_DOWNLOAD_POS_END) {
            loader->m_bDownloading = false;
            if (e->bToFile) {
                SetProgressValue(100);
                emit DownloadPos(this, 100);
                // Sets the stored mark and hides the bar, after listeners have been told 100.
                SetStored(true);
            } else {
                // Lets the next LoadThumbnail read the image instead of starting the loader again.
                loader->m_bSnapshotDone = true;
            }
        } else if (e->nDone == VQR_DOWNLOAD_POS_ERROR) {
            CSLOG_INFO("Download %s failed\n", loader->Record().strFileName.toUtf8().constData());
            SetDownloading(false);
            // Without this reset StartDownload would refuse a new attempt.
            loader->m_bDownloading = false;
        } else if (e->bToFile) {
            // An empty file has no progress to show until its end.
            const int percent = e->nTotal == 0 ? 0 : int(qMin(100.0, double(e->nDone) / double(e->nTotal) * 100));
            SetProgressValue(percent);
            emit DownloadPos(this, percent);
        }
    } else if (event->type() == XUpdateEvent::kType) {
        repaint();
        // Gives a paint that found the mutex held a second chance 10 ms later. With the item as
        // context, the call is dropped if the item is gone by then.
        QTimer::singleShot(10, this, &XThumbnailPanelItem::OnUpDatePage);
    }
}
