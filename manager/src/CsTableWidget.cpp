/*
 * Wraps a QTableWidget into a list with check boxes, where table row 0 plays the header and
 * m_checkMap holds a 0 or 1 for each row. Set the skin path and the columns first, then the
 * header, then the data rows from top to bottom. Clicks and ToggleRow both end in
 * OnBtnItemClicked, which changes picture and map together and reports through ItemChecked.
 * Removals take rows out of table and map, then RenumberRows closes the gaps. Methods count table
 * rows, while ItemChecked and GetCheckedIndexes count data rows from zero.
 */
#include "CsTableWidget.h"

#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLayout>

CsTableWidget::CsTableWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), m_table(this)
{
    // A holder that does not lay this widget out is followed in its size (FollowHolder).
    if (parent) parent->installEventFilter(this);
    m_table.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table.verticalHeader()->setHidden(true);
    m_table.horizontalHeader()->setHidden(true);
    m_table.horizontalHeader()->setStretchLastSection(true);
    m_table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table.setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table.setSelectionMode(QAbstractItemView::SingleSelection);
    connect(&m_table, &QTableWidget::itemPressed, this, &CsTableWidget::OnItemPressed);
    connect(&m_table, &QTableWidget::itemClicked, this, &CsTableWidget::OnBtnItemClicked);
    // Nor does the header row become the current row, whose cell the view would frame in the
    // selection colour: a click on it leaves no current row (the click itself still counts).
    connect(m_table.selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Clearing the current index fires this signal again with an invalid index, which the
        // isValid test stops. NoUpdate leaves the selection as it is.
        if (current.isValid() && current.row() == 0)
            m_table.selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    });
    m_table.setStyleSheet(QStringLiteral("QTableWidget{ border:1px solid #b3bac3;}"));
    m_table.installEventFilter(this);
}

CsTableWidget::~CsTableWidget() = default;

void CsTableWidget::SetSkinPath(const QString& strPath)
{
    // Plain concatenation, so strPath must end with its separator. Cells that already have an icon
    // keep it.
    m_strUncheckedPath = strPath + "CheckBox_Normal.png";
    m_strCheckedPath = strPath + "CheckBox_Checked.png";
}

void CsTableWidget::SetColumnCount(int nCount)
{
    m_table.setColumnCount(nCount);
}

void CsTableWidget::SetHeaderItem(int nColumn, const QString& strText, int nWidth)
{
    m_table.setColumnWidth(nColumn, nWidth);
    // Goes through SetItem with row 0, which cuts the table down to one row, so headers must be
    // set before data.
    SetItem(0, nColumn, strText);
}

void CsTableWidget::SetItem(int nRow, int nColumn, const QString& strText)
{
    if (nRow < 0 || nColumn < 0) return;
    // The row written becomes the last one: writing row 2 of a five-row table leaves three rows.
    // Hence rows are filled in ascending order.
    m_table.setRowCount(nRow + 1);
    // A row enters the map with its first written cell; writing its other cells must not reset the
    // state.
    if (!m_checkMap.contains(nRow)) m_checkMap.insert(nRow, 0);
    auto* item = new QTableWidgetItem();
    if (nColumn == 0) item->setIcon(QIcon(m_strUncheckedPath));
    item->setText(strText);
    item->setBackground(nRow % 2 ? QColor(255, 255, 255, 255) : QColor(240, 240, 240, 255));
    // The header row takes clicks (its check-all box) but is never selected: it keeps its grey.
    if (nRow == 0) item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    item->setToolTip(strText);
    m_table.setItem(nRow, nColumn, item);
    m_table.setRowHeight(nRow, 36);
    update();
}

void CsTableWidget::SetItemText(int nRow, int nColumn, const QString& strText, const QColor& color)
{
    QTableWidgetItem* item = m_table.item(nRow, nColumn);
    if (!item) return;
    // Empty text leaves the cell's earlier colour in place.
    if (!strText.isEmpty()) item->setForeground(color);
    item->setText(strText);
    QString tip = strText;
    // Breaks a long tip into lines. Each inserted break shifts the rest by one, so 250 characters
    // become lines of 100, 99 and 51.
    if (tip.size() > 100)
        for (int i = 0; i < tip.size() / 100; ++i) tip.insert((i + 1) * 100, QLatin1Char('\n'));
    item->setToolTip(tip);
}

QList<int> CsTableWidget::GetCheckedRows() const
{
    QList<int> rows;
    // QMap iterates in key order, so the rows come out ascending, which RemoveCheckedRows relies
    // on. The header is left out.
    for (auto it = m_checkMap.constBegin(); it != m_checkMap.constEnd(); ++it)
        if (it.key() != 0 && it.value() == 1) rows.append(it.key());
    return rows;
}

QList<int> CsTableWidget::GetCheckedIndexes() const
{
    QList<int> rows = GetCheckedRows();
    // Drops the header from the count: table rows 1 and 3 become indexes 0 and 2.
    for (int& r : rows) --r;
    return rows;
}

void CsTableWidget::RemoveRow(int nRow)
{
    m_table.removeRow(nRow);
    if (nRow != 0) m_checkMap.remove(nRow);
    RenumberRows();
}

void CsTableWidget::RemoveCheckedRows()
{
    const QList<int> rows = GetCheckedRows();
    // Works from the bottom up, because removing row 1 first would turn a pending row 3 into row
    // 2.
    for (int i = rows.size() - 1; i >= 0; --i) {
        m_table.removeRow(rows[i]);
        if (m_checkMap.value(rows[i]) == 1) m_checkMap.remove(rows[i]);
    }
    RenumberRows();
}

void CsTableWidget::Clear()
{
    const int n = m_checkMap.size();
    // Starts one past the last row: three data rows and the header make n 4, and Qt ignores the
    // removal of a row that does not exist. Row 0 stays as the header.
    for (int r = n; r >= 0; --r) {
        if (r == 0) {
            if (QTableWidgetItem* header = m_table.item(0, 0)) header->setIcon(QIcon(m_strUncheckedPath));
        } else {
            m_table.removeRow(r);
        }
    }
    m_checkMap.clear();
    m_checkMap.insert(0, 0);
}

void CsTableWidget::ToggleRow(int nRow, int)
{
    // Acts as a click on the row's first cell, so signals and the header box follow; row 0 toggles
    // all rows.
    if (m_checkMap.size() > 1 && m_table.item(nRow, 0)) OnBtnItemClicked(m_table.item(nRow, 0));
}

void CsTableWidget::SetCellIcon(int nRow, bool bChecked)
{
    if (QTableWidgetItem* cell = m_table.item(nRow, 0))
        cell->setIcon(QIcon(bChecked ? m_strCheckedPath : m_strUncheckedPath));
}

void CsTableWidget::OnBtnItemClicked(QTableWidgetItem* pItem)
{
    if (!pItem || m_checkMap.size() <= 1) return;
    const int row = pItem->row();
    if (!m_checkMap.contains(row)) return;
    if (row == 0) {
        if (pItem->column() != 0) return;
        const int header = m_checkMap.value(0);
        if (header == 0 || header == 1) {
            const bool check = header == 0;
            int i = 0;
            // The map iterator stays live while ItemChecked is emitted, so a directly connected
            // slot must not add or remove rows. Rows already in the new state are reported as
            // well.
            for (auto it = m_checkMap.begin(); it != m_checkMap.end(); ++it, ++i) {
                if (!m_table.item(i, 0)) continue;
                SetCellIcon(i, check);
                it.value() = check ? 1 : 0;
                if (i > 0) Q_EMIT ItemChecked(i - 1, check);
            }
            // Index -1 stands for the header and comes after the rows, when their states are all
            // set.
            Q_EMIT ItemChecked(-1, check);
        }
        update();
        return;
    }

    if (!m_table.item(row, 0)) return;
    const int state = m_checkMap.value(row);
    const int newState = state == 0 ? 1 : 0;
    if (state == 0 || state == 1) {
        SetCellIcon(row, newState == 1);
        m_checkMap[row] = newState;
        Q_EMIT ItemChecked(row - 1, newState != 0);
    }

    // One unchecked row is enough to clear the header box. The other rows keep their checks, and
    // no -1 signal is sent.
    if (newState == 0 && m_checkMap.value(0) == 1) {
        SetCellIcon(0, false);
        m_checkMap[0] = 0;
        return;
    }
    bool allChecked = true;
    for (auto it = m_checkMap.constBegin(); it != m_checkMap.constEnd(); ++it)
        if (it.key() != 0 && it.value() == 0) allChecked = false;
    // Checking the last open row by hand checks the header too, again without a -1 signal.
    if (allChecked && m_checkMap.value(0) == 0) {
        SetCellIcon(0, true);
        m_checkMap[0] = 1;
    }
    update();
}

void CsTableWidget::RenumberRows()
{
    QMap<int, int> previous;
    previous.swap(m_checkMap);
    int i = 0;
    // Keys 0, 1, 3 become 0, 1, 2 with their states kept, and the first cell shows the new number.
    // The table rows must already be gone, since i addresses their new positions.
    for (auto it = previous.constBegin(); it != previous.constEnd(); ++it, ++i) {
        if (i > 0)
            if (QTableWidgetItem* cell = m_table.item(i, 0)) cell->setText(QString::number(i));
        m_checkMap.insert(i, it.value());
    }
    ResetHeaderCheck();
}

void CsTableWidget::ResetHeaderCheck()
{
    // With just the header left there is nothing to be checked.
    if (m_checkMap.size() == 1) {
        SetCellIcon(0, false);
        m_checkMap[0] = 0;
    }
}

void CsTableWidget::showEvent(QShowEvent*)
{
    if (QWidget* parent = parentWidget()) {
        setGeometry(0, 0, parent->width(), parent->height());
        m_table.setGeometry(0, 0, parent->width(), parent->height());
    }
    // Loads the picture again, for a header cell created before SetSkinPath was called.
    if (m_table.item(0, 0) && m_checkMap.value(0) == 0) SetCellIcon(0, false);
}

// The table always fills this widget: the size a layout or the holder gives it later than
// the show (a page's layout settles after its first show) reaches the table too.
void CsTableWidget::resizeEvent(QResizeEvent*)
{
    m_table.setGeometry(rect());
}

// Without a layout of the holder's placing it, this widget takes the holder's whole size
// whenever the holder changes size.
void CsTableWidget::FollowHolder()
{
    QWidget* parent = parentWidget();
    // indexOf gives -1 for a widget the layout does not place; one that it does place must keep
    // the layout's geometry.
    if (!parent || (parent->layout() && parent->layout()->indexOf(this) >= 0)) return;
    setGeometry(0, 0, parent->width(), parent->height());
}

bool CsTableWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_table && event->type() == QEvent::FocusOut) m_table.clearSelection();
    if (watched == parentWidget() && event->type() == QEvent::Resize) FollowHolder();
    return QWidget::eventFilter(watched, event);
}
