#pragma once
// The device information page: reads a logged-in recorder's officer and unit numbers,
// on-screen text lines and device number, and sets them and the recorder's clock. Every
// message appears in the page's own message line.
#include "CsMoveHelp.h"
#include "DevInfoSetThread.h"
#include "EventManager.h"

#include <QMap>
#include <QString>
#include <initializer_list>
#include <memory>

class CsDevInfoMgr;
class QButtonGroup;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class EvtShowPageContent : public EventHandler {
public:
    EvtShowPageContent();
    void HandleEvent(QString strText, qint64 llParam) override;
    void SetPage(CsDevInfoMgr* pPage) { m_pPage = pPage; }

private:
    CsDevInfoMgr* m_pPage = nullptr;
};

class CsDevInfoMgr : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsDevInfoMgr(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsDevInfoMgr() override;

    struct Form {
        QLabel* labDevSn = nullptr;
        QComboBox* cmbDevSN = nullptr;
        QPushButton* btnDevInfoGet = nullptr;
        QLabel* labPoliceSN = nullptr;
        QLineEdit* edtPoliceSN = nullptr;
        QPushButton* btnPoliceSNSet = nullptr;
        QLabel* labDepartMent = nullptr;
        QLineEdit* edtDepart = nullptr;
        QPushButton* btnDepartSet = nullptr;
        QLabel* labOsd1 = nullptr;
        QLineEdit* edtOsd1 = nullptr;
        QLabel* labOsd2 = nullptr;
        QLineEdit* edtOsd2 = nullptr;
        QPushButton* btnOsd2Set = nullptr;
        QLabel* labDevNum = nullptr;
        QLineEdit* edtDevNum = nullptr;
        QPushButton* btnDevNumGet = nullptr;
        QLabel* labSyncTime = nullptr;
        QDateTimeEdit* dateTimeEdit = nullptr;
        QPushButton* btnSyncTime = nullptr;
        QPushButton* btnSyncPCTime = nullptr;
        QPushButton* btnSetAll = nullptr;
        QLabel* labErrInfo = nullptr;
    };
    const Form& form() const { return m_form; }

    void SetSkinPath(QString strFolder);
    // Called on the worker's thread during its report.
    void SetPageContent(QString strMsg, qint64 llData);
    bool IsOperating() const { return m_bOperating; }
    QStringList ListedSerials() const { return m_mapDevInfo.keys(); }
    DevInfoRecord StoredRecord(const QString& strSerial) const { return m_mapDevInfo.value(strSerial); }
    DevInfoSetThread* Worker() { return &m_devInfoThread; }

public Q_SLOTS:
    void OnBtnGroupGetChange(int nIndex);
    void OnBtnGroupSetChange(int nIndex);
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void SwitchLanguage();
    void OnDeviceSelectChange(const QString& strDevSerial);
    void OnOperatorfinish();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void InitLanguageText();
    void ClearDevInfo();
    void ShowDevInfo(const DevInfoRecord& record);
    void ShowOperatorResult(const QString& strSerial, int nOperType, int nIndex, const DevInfoRecord& record, bool bOk);
    void ShowMessage(const QString& strTextId);
    // The caption beside an edit, its most characters, and the check of edits against their
    // limits: false (with a message naming the field and its limit) when one holds more.
    QLabel* CaptionOf(const QLineEdit* pEdit) const;
    static int TextLimit(const QLineEdit* pEdit);
    bool CheckTextLimits(std::initializer_list<QLineEdit*> edits);
    void OnTextEdited(QLineEdit* pEdit);

    Form m_form;
    DevInfoSetThread m_devInfoThread;
    QMap<QString, DevInfoRecord> m_mapDevInfo;
    QButtonGroup* m_btnGroupGet = nullptr;
    QButtonGroup* m_btnGroupSet = nullptr;
    bool m_bOperating = false;
    bool m_bLimitShown = false;   // labErrInfo shows a too-long message
    DevInfoRecord m_stContent;
    QString m_strContent;
    std::shared_ptr<EvtShowPageContent> m_contentHandler;
};
