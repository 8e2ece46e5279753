/*
 * Declares a page that remembers one device, checks whether its logs can be exported and lets a
 * worker fetch them. Signals from outside select the device, and the worker's report returns
 * through the same public slots.
 */
#pragma once
// The debug-log page: exports the selected, logged-in recorder's debug logs into a
// time-stamped folder under the download folder.
#include "CsMoveHelp.h"
#include "DownLoadLogThread.h"

#include <QString>

class QLabel;
class QPushButton;

class CsDebug : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsDebug(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsDebug() override;

    // Plain pointers to widgets that the page owns as their Qt parent; they must not be deleted
    // through this struct.
    struct Form {
        QLabel* labDevText = nullptr;
        QLabel* labDevSn = nullptr;
        QPushButton* btnLog = nullptr;
        QLabel* labPathTip = nullptr;
        QLabel* labIco = nullptr;
        QLabel* labText = nullptr;
    };
    const Form& form() const { return m_form; }

    void SetSkinPath(QString strFolder);
    bool IsExporting() const { return m_bExporting; }
    QString Serial() const { return m_strSerial; }
    long LoginId() const { return m_lLoginId; }
    QString LastSaveDir() const { return m_strLastSaveDir; }
    DownLoadLogThread* Worker() { return &m_worker; }
    // The export's space check (public for tests).
    bool CheckLogSpace();

public Q_SLOTS:
    void OnBtnDownloadLog();
    // Takes 0 for success and any other value for failure.
    void DownLogState(int nState);
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void SwitchLanguage();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool IsSavePathSupported();
    void ShowResult(const QString& strIcon, const QString& strTextId);

    Form m_form;
    QString m_strSerial;
    // 0 while the device has no login, which blocks the export.
    long m_lLoginId = 0;
    QString m_strSuccessIcon;
    QString m_strPromptIcon;
    bool m_bExporting = false;
    // The id, not the text, so that SwitchLanguage can translate a shown result.
    QString m_strResultTextId;
    QString m_strLastSaveDir;
    // Declared last and so destroyed first, before the fields above.
    DownLoadLogThread m_worker;
};
