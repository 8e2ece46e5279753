/*
 * Lays thumbnail items out in a grid and scrolls it by moving the items themselves. Scroll bar,
 * wheel, drag and resize change one pixel offset, m_nViewOffset, and then call ArrangeItems, which
 * places the cells, asks the visible ones to load and passes the content height and offset back to
 * the scroll bar. Signals from the items are sent on with the item's pointer replaced by its list
 * index. The items' loaders run on the shared pool, so Clear stops them and waits before it
 * deletes the items.
 */
#include "XThumbnailPanel.h"

#include "CsScrollBar.h"
#include "XThumbLoader.h"
#include "XThumbnailPanelItem.h"
#include "framemorph/FrameMorphComponent.h"

#include <QDir>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>

QThreadPool g_ThumbPool;
QSemaphore g_SnapshotSemaphore(1);

namespace {
// The picture in a cell is 189 by 146, which leaves 12 pixels between columns and 38 below it for
// the name.
constexpr int kCellWidth = 201;
constexpr int kCellHeight = 184;
constexpr int kColumns = 4;
}  // namespace

XThumbnailPanel::XThumbnailPanel(QWidget* parent)
    : QWidget(parent), m_pView(new QWidget(this)), m_scrollBar(new CsScrollBar(this, 1))
{
    // By default a QThreadPool sizes itself to the number of cores; with one thread the loaders
    // take turns.
    g_ThumbPool.setMaxThreadCount(1);
    connect(m_scrollBar, &CsScrollBar::CurrentVal, this, &XThumbnailPanel::OnValueChanged);
    initFrameMorphComponentLibrary();
}

// Ends in Clear, so destroying the panel also empties the snapshot folder.
XThumbnailPanel::~XThumbnailPanel()
{
    StopAllLoaders();
    WaitAllLoaders();
    Clear();
}

// The file names are appended without a separator, so strSkinDir must end in a slash. AddItem
// hands the pixmaps to new items; items already in the grid keep the ones they were given.
void XThumbnailPanel::SetSkinPath(const QString& strSkinDir)
{
    m_pixPlay.load(strSkinDir + QStringLiteral("play_sel.png"));
    m_pixPlayHover.load(strSkinDir + QStringLiteral("play_sel.png"));
    m_pixChecked.load(strSkinDir + QStringLiteral("CheckBox_Checked.png"));
    m_pixUnchecked.load(strSkinDir + QStringLiteral("CheckBox_Normal.png"));
    m_pixStored.load(strSkinDir + QStringLiteral("CheckBox_Stored.png"));
}

void XThumbnailPanel::ArrangeItems()
{
    const QRect visible(0, 0, width(), height());
    for (int i = 0; i < m_listItems.size(); ++i) {
        // Item 5 with an offset of 100 falls in column 1, row 1: x = 201, y = 184 - 100 = 84.
        const QRect cell((i % kColumns) * kCellWidth, (i / kColumns) * kCellHeight - m_nViewOffset, kCellWidth, kCellHeight);
        m_listItems[i]->setGeometry(cell);
        // Cells outside the panel are left unloaded until scrolling or resizing brings them in.
        if (cell.intersects(visible)) m_listItems[i]->LoadThumbnail();
    }
    // Rounds up to whole rows: 9 items give (9 - 1) / 4 + 1 = 3 rows, 552 pixels. An empty grid
    // counts as one row.
    const int rows = m_listItems.isEmpty() ? 1 : (m_listItems.size() - 1) / kColumns + 1;
    m_nContentHeight = rows * kCellHeight;
    m_scrollBar->SetRange(0, m_nContentHeight);
    m_scrollBar->SetPageStep(height());
    m_scrollBar->SetValue(m_nViewOffset);
}

void XThumbnailPanel::AddItem(const FileRecord& rec, const QString& /*strSerial*/, long lLoginId)
{
    auto* item = new XThumbnailPanelItem(m_pView);
    item->SetPlayPixmap(m_pixPlay);
    item->SetPlayHoverPixmap(m_pixPlayHover);
    item->SetCheckedPixmap(m_pixChecked);
    item->SetStored(rec.bBackedUp);
    item->SetUncheckedPixmap(m_pixUnchecked);
    item->SetStoredPixmap(m_pixStored);
    item->SetFileRecord(rec, lLoginId);
    item->show();
    connect(item, &XThumbnailPanelItem::ItemClicked, this, &XThumbnailPanel::ItemShow);
    connect(item, &XThumbnailPanelItem::DownloadPos, this, &XThumbnailPanel::ItemDownloadPos);
    connect(item, &XThumbnailPanelItem::ItemChecked, this, &XThumbnailPanel::ThisItemChecked);
    connect(item, &XThumbnailPanelItem::DownloadFileFinish, this, &XThumbnailPanel::DownloadFileFinish);
    m_listItems.append(item);
    ArrangeItems();
    update();
}

void XThumbnailPanel::DownloadItem(int nIndex, QString strSaveDir, bool bConvert, QString strSerial)
{
    if (nIndex < 0 || nIndex >= m_listItems.size()) return;
    m_listItems[nIndex]->StartDownload(strSaveDir, bConvert, strSerial);
}

void XThumbnailPanel::DeleteItems(QList<int> listIndexes)
{
    StopAllLoaders();
    for (int k = 0; k < listIndexes.size(); ++k) {
        // The indexes must be valid and ascending, since each removal moves the later items down
        // by one: for {2, 5} the second item is taken at 5 - 1 = 4.
        const int index = listIndexes[k] - k;
        if (index < 0 || index >= m_listItems.size()) continue;
        XThumbnailPanelItem* item = m_listItems.takeAt(index);
        item->DeleteFiles(true);
        delete item;
    }
    ArrangeItems();
    update();
}

void XThumbnailPanel::SetItemChecked(int nIndex, bool bChecked)
{
    if (nIndex < 0 || nIndex >= m_listItems.size()) return;
    m_listItems[nIndex]->SetChecked(bChecked);
    m_listItems[nIndex]->update();
    update();
}

void XThumbnailPanel::LoadAllThumbnails()
{
    for (XThumbnailPanelItem* item : m_listItems) item->LoadThumbnail();
}

void XThumbnailPanel::StopAllLoaders()
{
    for (XThumbnailPanelItem* item : m_listItems) item->StopLoader();
}

void XThumbnailPanel::WaitAllLoaders()
{
    // Blocks until the whole pool is idle, queued jobs included.
    g_ThumbPool.waitForDone();
}

void XThumbnailPanel::Clear()
{
    StopAllLoaders();
    // The pool works with loaders that are members of the items, so it must be idle before the
    // items are deleted.
    WaitAllLoaders();
    qDeleteAll(m_listItems);
    m_listItems.clear();
    QDir snapshots(XThumbLoader::SnapshotFolder());
    for (const QString& name : snapshots.entryList(QDir::Files | QDir::Hidden | QDir::System)) snapshots.remove(name);
    m_nViewOffset = 0;
}

void XThumbnailPanel::ThisItemChecked(XThumbnailPanelItem* pCheckedItem, bool bChecked)
{
    emit ItemChecked(m_listItems.indexOf(pCheckedItem), bChecked);
    update();
}

void XThumbnailPanel::ItemDownloadPos(XThumbnailPanelItem* pItem, int nPos)
{
    emit NotifyDLoadPos(m_listItems.indexOf(pItem), nPos);
}

void XThumbnailPanel::ItemShow(XThumbnailPanelItem* pItem)
{
    emit ShowItemFile(m_listItems.indexOf(pItem));
}

void XThumbnailPanel::OnValueChanged(int nVal)
{
    m_nViewOffset = nVal;
    ArrangeItems();
}

void XThumbnailPanel::resizeEvent(QResizeEvent* event)
{
    m_scrollBar->resize(6, event->size().height());
    m_scrollBar->move(event->size().width() - 6, 0);
    m_pView->setGeometry(QRect(0, 0, event->size().width(), event->size().height()).adjusted(0, 25, 0, 0));
    // Scales the offset with the height: going from 400 to 600 turns 100 into 600 * 100 / 400 =
    // 150. The first resize has an old height of -1 and is skipped.
    if (event->oldSize().height() > 0) m_nViewOffset = event->size().height() * m_nViewOffset / event->oldSize().height();
    ArrangeItems();
}

void XThumbnailPanel::showEvent(QShowEvent* event)
{
    if (QWidget* parent = parentWidget()) {
        setGeometry(0, 0, parent->width(), parent->height());
        // Comes after the panel's own setGeometry, whose resize event would otherwise leave the
        // view with its 25-pixel top inset.
        m_pView->setGeometry(0, 0, parent->width(), parent->height());
        ArrangeItems();
    }
    QWidget::showEvent(event);
}

// Limits the offset to 0 .. content - view: with 552 and 400, an offset of 200 becomes 152.
// Content that fits gives 0. It relies on the height from the last ArrangeItems and moves nothing,
// so callers arrange afterwards.
void XThumbnailPanel::Clamp()
{
    const int view = m_pView->height();
    if (m_nViewOffset < 0 || m_nContentHeight <= view)
        m_nViewOffset = 0;
    else if (m_nViewOffset > m_nContentHeight - view)
        m_nViewOffset = m_nContentHeight - view;
}

void XThumbnailPanel::mousePressEvent(QMouseEvent* event)
{
    m_ptDrag = event->globalPos();
}

void XThumbnailPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint d = event->globalPos() - m_ptDrag;
    m_ptDrag = event->globalPos();
    // Left unclamped, so a drag can pull the grid past either end; the release brings it back.
    m_nViewOffset -= d.y();
    ArrangeItems();
}

void XThumbnailPanel::mouseReleaseEvent(QMouseEvent*)
{
    const int view = m_pView->height();
    if (m_nContentHeight > view && m_nViewOffset >= 0 && m_nViewOffset <= m_nContentHeight - view) return;
    Clamp();
    ArrangeItems();
}

void XThumbnailPanel::wheelEvent(QWheelEvent* event)
{
    // A wheel event moves the grid an eighth of the view, 50 pixels for 400, whatever the size of
    // its delta.
    const int step = m_pView->height() / 8;
    if (event->angleDelta().y() < 1)
        m_nViewOffset += step;
    else
        m_nViewOffset -= step;
    Clamp();
    ArrangeItems();
}
