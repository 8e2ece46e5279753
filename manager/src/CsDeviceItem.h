#pragma once
// One recorder in the device list: a 168 x 168 tile with the serial, the logged-in user and
// a login button. A click selects it; the login button asks the list to log in or out.
#include "CsMoveHelp.h"

#include <mutex>
#include <QString>
#include <QTimer>
#include <cstdint>

class QLabel;
class QPushButton;

class CsDeviceItem : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsDeviceItem(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsDeviceItem() override;

    void SetDeviceId(int32_t nDeviceId) { m_nDeviceId = nDeviceId; }
    int32_t GetDeviceId() const { return m_nDeviceId; }
    void SetPort(uint16_t usPort) { m_usPort = usPort; }
    uint16_t GetPort() const { return m_usPort; }
    void SetSerial(const QString& strSerial);
    QString GetSerial() const { return m_strSerial; }
    void SetUser(const QString& strUser);
    QString GetUser() const { return m_strUser; }
    void SetLoginHandle(long lHandle);
    long GetLoginHandle() const { return m_lLoginHandle; }
    void SetChecked(bool bChecked);
    bool IsChecked() const;
    void Retranslate();
    // Sizes the tile to its texts: 168 x 168, taller when the fonts need it.
    void FitHeight();
    // Remaining seconds of the lock countdown; -1 when the lock is held at this instant.
    int GetLockSeconds();

    QPushButton* ItemButton() const { return m_btnItem; }
    QPushButton* LoginButton() const { return m_btnLogin; }
    QLabel* SerialLabel() const { return m_labSerial; }
    QLabel* UserLabel() const { return m_labUser; }
    QTimer* LockTimer() { return &m_lockTimer; }
    std::mutex* LockMutex() { return &m_lockMutex; }

Q_SIGNALS:
    void ItemClickedPage(CsDeviceItem* pItem, bool bChcked, bool bLogin = false);
    void DeviceLogin(CsDeviceItem* pItem, long lLoinID);

public Q_SLOTS:
    void OnBtnItemClicked(bool bCheck);
    void OnBtnLoginClicked(bool bCheck);
    void OnUpdateLockTime();
    void OnSetDevLoginState(CsDeviceItem* pItem, long lLoginId);
    void OnSetLoginDevUser(CsDeviceItem* pItem, QString strUser);
    void StartLockTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ApplyColours(bool bChecked);

    int32_t m_nDeviceId = 0;
    uint16_t m_usPort = 0;
    QString m_strSerial;
    QString m_strUser;
    long m_lLoginHandle = 0;
    QTimer m_lockTimer;
    std::mutex m_lockMutex;
    int32_t m_nLockSeconds = 0;

    QPushButton* m_btnItem = nullptr;
    QLabel* m_labSerialCaption = nullptr;
    QLabel* m_labSerial = nullptr;
    QLabel* m_labUserCaption = nullptr;
    QLabel* m_labUser = nullptr;
    QPushButton* m_btnLogin = nullptr;
};
