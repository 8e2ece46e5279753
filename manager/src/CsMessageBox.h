/*
 * Extends CsMoveHelp into a box with a text, a title and an optional cancel button, run modally by
 * callers such as ShowNoticeBox.
 */
#pragma once
// The program's modal question and notice box in its frameless style.
#include "CsMoveHelp.h"

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

class CsMessageBox : public CsMoveHelp {
    Q_OBJECT
public:
    CsMessageBox(const QString& strText, const QString& strTitle, bool bShowCancel, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsMessageBox() override;

    struct Form {
        QWidget* wigTitle = nullptr;
        QLabel* labTitle = nullptr;
        QPushButton* btnClose = nullptr;
        QWidget* wigCenter = nullptr;
        QLabel* llabTipText = nullptr;
        QWidget* wiBottom = nullptr;
        QPushButton* btnOk = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    // The pointers belong to the box: a caller may use the widgets while the box lives, but cannot
    // swap them through this reference.
    const Form& form() const { return m_form; }
    QString text() const { return m_strText; }

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void OnBtnClose();
    void OnBtnCancel();
    void OnBtnConfim();

private:
    Form m_form;
    QString m_strText;
    QString m_strTitle;
    bool m_bShowCancel = false;
};
