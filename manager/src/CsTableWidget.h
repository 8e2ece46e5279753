/*
 * Declares a list widget that owns its inner table and a separate map of check states, so rows are
 * best changed through its methods: changes made directly through table() do not reach the map.
 */
#pragma once
// The program's list table: row 0 is drawn as the header with a check-all box, every data
// row has a check picture in its first cell, and a map keeps the check states.
#include <QColor>
#include <QList>
#include <QMap>
#include <QTableWidget>
#include <QWidget>

class CsTableWidget : public QWidget {
    Q_OBJECT
public:
    explicit CsTableWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsTableWidget() override;

    void SetSkinPath(const QString& strPath);
    void SetColumnCount(int nCount);
    void SetHeaderItem(int nColumn, const QString& strText, int nWidth);
    void SetItem(int nRow, int nColumn, const QString& strText);
    void SetItemText(int nRow, int nColumn, const QString& strText, const QColor& color);
    QList<int> GetCheckedRows() const;
    QList<int> GetCheckedIndexes() const;
    // Counts data rows without the header; gives -1 before the first SetItem, when the map is
    // empty.
    int RowCount() const { return m_checkMap.size() - 1; }
    void RemoveRow(int nRow);
    void RemoveCheckedRows();
    void Clear();
    void ToggleRow(int nRow, int nFlag = 0);

    QTableWidget* table() { return &m_table; }
    // 0 is unchecked, 1 checked, and -1 means the row has no entry.
    int CheckState(int nRow) const { return m_checkMap.value(nRow, -1); }
    QString UncheckedPath() const { return m_strUncheckedPath; }
    QString CheckedPath() const { return m_strCheckedPath; }

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // nIndex counts data rows from 0; -1 reports a click on the header box.
    void ItemChecked(int nIndex, bool bCheckd);

private Q_SLOTS:
    void OnBtnItemClicked(QTableWidgetItem* pItem);
    void OnItemPressed(QTableWidgetItem*) {}

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FollowHolder();
    void RenumberRows();
    void ResetHeaderCheck();
    void SetCellIcon(int nRow, bool bChecked);

    // Held by value although this widget is its parent: it is destroyed before the QWidget base
    // and then leaves the child list, so it is not deleted twice.
    QTableWidget m_table;
    QString m_strUncheckedPath;
    QString m_strCheckedPath;
    QMap<int, int> m_checkMap;
};
