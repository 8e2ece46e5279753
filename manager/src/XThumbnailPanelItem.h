/*
 * Declares the grid cell that joins a loader to its display. The panel hands in pixmaps, record
 * and stored state, calls LoadThumbnail while the cell is in sight and hears back through signals
 * that carry the item's pointer. The loader is given the addresses of the image, mutex and
 * semaphore here, so those members and the item must outlive its run.
 */
#pragma once
// One cell of the thumbnail panel: a recording's thumbnail, name, check mark, play icon,
// stored mark and download bar; owns the loader that works for it.
#include "FileRecord.h"
#include "XThumbLoader.h"

#include <QImage>
#include <mutex>
#include <QPixmap>
#include <QSemaphore>
#include <QWidget>

class XThumbnailPanelItem : public QWidget {
    Q_OBJECT
public:
    explicit XThumbnailPanelItem(QWidget* parent = nullptr);
    ~XThumbnailPanelItem() override;

    void SetPlayPixmap(const QPixmap& pix) { m_pixPlay = pix; }
    void SetPlayHoverPixmap(const QPixmap& pix) { m_pixPlayHover = pix; }
    void SetCheckedPixmap(const QPixmap& pix) { m_pixChecked = pix; }
    void SetUncheckedPixmap(const QPixmap& pix) { m_pixUnchecked = pix; }
    void SetStoredPixmap(const QPixmap& pix) { m_pixStored = pix; }
    void SetStored(bool bStored);
    bool IsStored() const { return m_bStored; }
    // Neither repaints nor emits ItemChecked; the panel calls update() itself. A click on the box
    // does both.
    void SetChecked(bool bChecked) { m_bChecked = bChecked; }
    bool IsChecked() const { return m_bChecked; }
    void SetDownloading(bool bDownloading);
    bool IsDownloading() const { return m_bDownloading; }
    void SetProgressRange(int nMin, int nMax);
    void SetProgressValue(int nValue);
    int ProgressValue() const { return m_nProgress; }
    void SetFileRecord(const FileRecord& rec, long lLoginId);
    void StartDownload(QString strSaveDir, bool bConvert, QString strSerial);
    void LoadThumbnail();
    void DeleteFiles(bool bWithFile);
    void StopLoader() { m_loader.Stop(); }
    // The picture area in the item's own coordinates. LoadThumbnail and the progress bar repeat
    // these sizes as plain numbers, so change them together.
    static QRect ThumbRect() { return QRect(0, 0, 189, 146); }
    XThumbLoader& Loader() { return m_loader; }
    // Becomes true with the first paint that finds an image, not when the loader finishes.
    bool HasThumbnail() const { return !m_pixThumb.isNull(); }
    // The scaled thumbnail (read while no loader runs).
    QSize ImageSize() const { return m_image.size(); }

Q_SIGNALS:
    void ItemClicked(XThumbnailPanelItem* pItem);
    void ItemChecked(XThumbnailPanelItem* pItem, bool bChecked);
    void DownloadPos(XThumbnailPanelItem* pItem, int nPos);
    void DownloadFileFinish(QString strFileName, bool bSuccess);

public Q_SLOTS:
    void OnUpDatePage() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    QRect PlayArea() const;
    QRect CheckRect() const;
    void ClickPlay();

    bool m_bHover = false;
    QPixmap m_pixPlay, m_pixPlayHover, m_pixThumb, m_pixChecked, m_pixUnchecked, m_pixStored;
    QString m_strFileName;
    bool m_bStored = false;
    bool m_bChecked = false;
    // Shows the progress bar; separate from the loader's flag of the same name, which blocks a
    // second start.
    bool m_bDownloading = false;
    int m_nProgressMin = 0, m_nProgressMax = 100, m_nProgress = 0;
    // Scaled image waiting to become m_pixThumb; take m_mutex before touching it while a loader
    // may run.
    QImage m_image;
    std::mutex m_mutex;
    // Starts without permits; DeleteFiles adds one.
    QSemaphore m_semaphore{0};
    // Keep it last: members are built in order and destroyed in reverse, so the image, mutex and
    // semaphore it points to exist for its whole life.
    XThumbLoader m_loader;
};
