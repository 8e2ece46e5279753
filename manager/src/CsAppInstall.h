/*
 * Holds the page's state between its controls and its workers. The chosen file is checked on
 * m_queryThread, and installs run as CsThreadPoolInstall tasks, with one AppInstallDevice for each
 * recorder. The slots OnQueryFinished, OnInstallFinish and OnSetItemText take the same parameters
 * as the workers' signals FindAppFile, SigInstallFinish and SigUpdateItemText, so install results
 * come back by serial.
 */
#pragma once
// The app install page: one chosen package installed on several logged-in recorders at
// once, one pool task per recorder, with a state and a remark per recorder row.
#include "CsAppInstallWorkers.h"
#include "CsMoveHelp.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <QThreadPool>
#include <atomic>

class CsTableWidget;
class QLabel;
class QLineEdit;
class QPushButton;

struct AppInstallDevice {
    int nRow = 0;
    bool bChecked = false;
    bool bInstalling = false;
    long lLoginId = 0;
    // Not freed with the row, which has no destructor of its own, nor by the pool, as the tasks
    // turn auto delete off.
    CsThreadPoolInstall* pInstallTask = nullptr;
};

class CsAppInstall : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsAppInstall(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsAppInstall() override;

    struct Form {
        QLabel* labSelectFile = nullptr;
        QLineEdit* editPath = nullptr;
        QPushButton* btnSelect = nullptr;
        QPushButton* btnAppInstall = nullptr;
        QLabel* labelInstallTips = nullptr;
        QWidget* wigAppNull = nullptr;
        QLabel* labNullTxt = nullptr;
        QWidget* wigAppHave = nullptr;
    };
    const Form& form() const { return m_form; }

    void SetSkinPath(QString strFolder);
    CsTableWidget* Table() const { return m_pTable; }
    // A reference to the live map, while AppFiles() returns a copy.
    const QMap<QString, AppInstallDevice>& Devices() const { return m_mapDevices; }
    QMap<QString, QString> AppFiles() const { return m_mapAppFiles; }
    bool IsFinding() const { return m_bFinding.load(); }
    int CheckedCount() const { return m_nCheckedCount; }
    QThreadPool* Pool() { return &m_installPool; }

public Q_SLOTS:
    void SwitchLanguage();
    void FileDlgSelect(const QString& strFile);
    void OnBtnSelect();
    void QueryFindAppFiles(bool bFind);
    void ItemClicked(int nRow, bool bChecked);
    void OnBtnAppInstall();
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void OnSetItemText(QString strSerial, int nColumn, QString strText, QColor txtColor);
    void OnInstallFinish(QString strSerial, bool bSuccess, QString strErrText);
    void OnQueryFinished(bool bFind, QMap<QString, QString> mapAppFiles);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();

    Form m_form;
    CsTableWidget* m_pTable = nullptr;
    QString m_strAppFile;
    QMap<QString, AppInstallDevice> m_mapDevices;
    // Atomic because QueryAppThread takes such a flag by pointer and may clear it on its own
    // thread. Declared before m_queryThread, whose destructor still writes to its flag.
    std::atomic<bool> m_bFinding{false};
    int m_nCheckedCount = 0;
    QueryAppThread m_queryThread;
    QMap<QString, QString> m_mapAppFiles;
    // Its destructor waits for running tasks, while the members declared above it still exist.
    QThreadPool m_installPool;
    QList<CsThreadPoolInstall*> m_retiredTasks;
};
