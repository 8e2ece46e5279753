/*
 * Declares the grid widget and the two globals behind its background work. Callers address
 * recordings by list index, in the order of the AddItem calls, and the signals report the same
 * indexes. DeleteItems shifts the indexes that follow a removed item, so an index kept across it
 * may name another recording. Load the skin before adding items, because they receive their
 * pixmaps in AddItem.
 */
#pragma once
// The recordings as a scrollable grid of thumbnails (four columns); every download,
// conversion and snapshot runs on one process-wide pool of a single thread.
#include "FileRecord.h"

#include <QList>
#include <QPixmap>
#include <QSemaphore>
#include <QThreadPool>
#include <QWidget>

class CsScrollBar;
class XThumbnailPanelItem;

extern QThreadPool g_ThumbPool;
extern QSemaphore g_SnapshotSemaphore;

class XThumbnailPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int viewOffset READ ViewOffset WRITE SetViewOffset)
public:
    explicit XThumbnailPanel(QWidget* parent = nullptr);
    ~XThumbnailPanel() override;

    void SetSkinPath(const QString& strSkinDir);
    void AddItem(const FileRecord& rec, const QString& strSerial, long lLoginId);
    void DownloadItem(int nIndex, QString strSaveDir, bool bConvert, QString strSerial);
    void DeleteItems(QList<int> listIndexes);
    void SetItemChecked(int nIndex, bool bChecked);
    void LoadAllThumbnails();
    void StopAllLoaders();
    // Static because the pool is shared by the process, not owned by a panel.
    static void WaitAllLoaders();
    void Clear();

    int ViewOffset() const { return m_nViewOffset; }
    // Stores the value without limiting it or moving items; it shows at the next ArrangeItems.
    void SetViewOffset(int nOffset) { m_nViewOffset = nOffset; }
    int ContentHeight() const { return m_nContentHeight; }
    int ItemCount() const { return m_listItems.size(); }
    // Gives a null pointer for an index out of range.
    XThumbnailPanelItem* Item(int nIndex) const { return m_listItems.value(nIndex); }
    QWidget* View() const { return m_pView; }

Q_SIGNALS:
    void ItemChecked(int nIndex, bool bChecked);
    void NotifyDLoadPos(int nIndex, int nPos);
    void ShowItemFile(int nIndex);
    void DownloadFileFinish(QString strFileName, bool bSuccess);

public Q_SLOTS:
    void ArrangeItems();
    void ThisItemChecked(XThumbnailPanelItem* pCheckedItem, bool bChecked);
    void ItemDownloadPos(XThumbnailPanelItem* pItem, int nPos);
    void ItemShow(XThumbnailPanelItem* pItem);
    void OnValueChanged(int nVal);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent*) override {}

private:
    void Clamp();

    QWidget* m_pView;
    // Items in display order. They are also children of m_pView, but Clear deletes them first,
    // which detaches them from that parent.
    QList<XThumbnailPanelItem*> m_listItems;
    // Declared after m_pView and so created after it, which stacks the bar above the view that
    // spans the full width.
    CsScrollBar* m_scrollBar;
    QPoint m_ptDrag;
    // Pixels scrolled off the top; may lie outside the valid range during a drag.
    int m_nViewOffset = 0;
    // Rows times cell height, refreshed by ArrangeItems.
    int m_nContentHeight = 0;
    QPixmap m_pixPlay, m_pixPlayHover, m_pixChecked, m_pixUnchecked, m_pixStored;
};
