/*
 * Declares a login dialog that its owner keeps and reuses: the owner names the recorder with
 * SetDevSerial, runs the dialog, and reads GetUserName and GetPassword once it was accepted. The
 * serial it was opened for stays readable, so the owner can tell whose login is on screen.
 */
#pragma once
// The modal login dialog: the user name (fixed "admin") and the recorder's password.
#include "CsMoveHelp.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class CsDeviceLogin : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsDeviceLogin(QWidget* parent = nullptr);
    ~CsDeviceLogin() override;

    // Set before the dialog is run, since one dialog serves several tiles;
    // CsDeviceManager::DelDevice compares it to close the dialog of a recorder that is removed.
    void SetDevSerial(const QString& strSerial) { m_strDevSerial = strSerial; }
    QString GetDevSerial() const { return m_strDevSerial; }
    QString GetUserName() const;
    QString GetPassword() const;
    QString Message() const { return m_strMsg; }

    QLineEdit* UserEdit() const { return m_edtUser; }
    QLineEdit* PasswordEdit() const { return m_edtPwd; }
    QPushButton* OkButton() const { return m_btnOk; }
    QPushButton* CancelButton() const { return m_btnCancel; }
    QPushButton* CloseButton() const { return m_btnClose; }

private Q_SLOTS:
    void OnBtnClose();
    void OnBtnCancel();
    void OnBtnConfim();
    void OnPasswordEditChange();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* BuildTitle();
    QWidget* BuildFields();
    QWidget* BuildButtons();
    void RefreshTexts();

    QString m_strDevSerial;
    QString m_strMsg;
    QWidget* m_wigTitle = nullptr;
    QLabel* m_labTitle = nullptr;
    QPushButton* m_btnClose = nullptr;
    QLabel* m_labUser = nullptr;
    QLineEdit* m_edtUser = nullptr;
    QLabel* m_labPwd = nullptr;
    QLineEdit* m_edtPwd = nullptr;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnCancel = nullptr;
};
