#pragma once
// The firmware upgrade page: one package, pushed to every checked, logged-in recorder at
// once (one pool task each), progress and result per row; a pushed package is then
// installed by the link library. SigDeviceUpgradeState tells the recordings page which
// recorders are being upgraded.
#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QThreadPool>

class CsTableWidget;
class CsThreadPoolUpgrade;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

struct UpgradeDeviceRecord {
    bool bChecked = false;
    long lLoginId = 0;
    QString strVersion;
    int nRow = 0;
    bool bUpgrading = false;
    CsThreadPoolUpgrade* pUpgradeTask = nullptr;
    // The row's status cells as language ids, so they follow a language switch: the push
    // state (column 4) and the remark (column 5: its id, a text after it, its colour).
    QString strStateId;
    QString strRemarkId;
    QString strRemarkArg;
    bool bRemarkRed = false;
};

class CsUpgrade : public QDialog {
    Q_OBJECT
public:
    explicit CsUpgrade(QWidget* parent = nullptr);
    ~CsUpgrade() override;

    struct Form {
        QLabel* labUpModel = nullptr;
        QComboBox* cmbUpmodel = nullptr;
        QLabel* labSelectUp = nullptr;
        QLineEdit* edtUpPath = nullptr;
        QPushButton* btnSelect = nullptr;
        QPushButton* btnUpgrade = nullptr;
        QLabel* labUpVersion = nullptr;
    };
    const Form& form() const { return m_form; }

    void SetSkinPath(QString strFolder);
    CsTableWidget* Table() const { return m_pTable; }
    QString UpVersion() const { return m_strUpVersion; }
    QString UpFile() const { return m_strUpFile; }
    int CheckedCount() const { return m_nCheckedCount; }
    const QMap<QString, UpgradeDeviceRecord>& Devices() const { return m_mapDevices; }
    QThreadPool* Pool() { return &m_upgradePool; }
    // The text the tip label holds in full (its tool tip).
    QString UpgradeTip() const;

Q_SIGNALS:
    void SigDeviceUpgradeState(QString strSerial, bool bUpgradeing);

public Q_SLOTS:
    void OnBtnSelect();
    void OnBtnUpgrade();
    void OnUpgradeProgressBySerial(QString strSerial, int nPos);
    void FileDlgSelect(QString strFile);
    void ItemClicked(int nRow, bool bChecked);
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void SwitchLanguage();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildForm();
    void ShowUpgradeTip(const QString& strText);
    void SetPackagePath(const QString& strPath);
    void RetireTask(CsThreadPoolUpgrade* pTask);
    // Sets and draws a row's status cells from their language ids.
    void SetRowStatus(UpgradeDeviceRecord& record, const QString& strStateId, const QString& strRemarkId,
                      const QString& strRemarkArg = QString(), bool bRemarkRed = false);
    void DrawRowStatus(const UpgradeDeviceRecord& record);
    // Widens the version column to its longest text when the table has the room.
    void FitVersionColumn();
    void DeleteFinishedTasks();

    Form m_form;
    int m_nModelIndex = 0;
    QString m_strUpVersion;
    CsTableWidget* m_pTable = nullptr;
    QMap<QString, UpgradeDeviceRecord> m_mapDevices;
    QString m_strUpFile;
    int m_nCheckedCount = 0;
    QThreadPool m_upgradePool;
    // Tasks replaced while their run may still be under way; deleted once it has returned.
    QList<CsThreadPoolUpgrade*> m_retiredTasks;
};
