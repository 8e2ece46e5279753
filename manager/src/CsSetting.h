/*
 * Declares a dialog that edits one path and one on/off flag and hands both out through CurrentPath
 * and CurrentCovert. Its widgets are gathered in one Form, which outside code reads through
 * form(). Private slots serve the buttons, the check box and the button group, while FileDlgSelect
 * is public and takes a path directly.
 */
#pragma once
// The settings dialog: the download folder and the convert-to-MP4 switch.
#include "CsMoveHelp.h"

#include <QString>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class CsSetting : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsSetting(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsSetting() override;

    void LoadValues();

    // Every pointer starts null, so a widget can be used only once the dialog has created it.
    struct Form {
        QWidget* wigTitle = nullptr;
        QLabel* labSetTxt = nullptr;
        QPushButton* btnClose = nullptr;
        QWidget* wigContent = nullptr;
        QWidget* wigBtn = nullptr;
        QPushButton* btnStorage = nullptr;
        QPushButton* btnHelp = nullptr;
        QWidget* wigRight = nullptr;
        QWidget* wigStorage = nullptr;
        QLabel* label = nullptr;
        QWidget* wigSaveMgr = nullptr;
        QLabel* labSavePath = nullptr;
        QLineEdit* editSavePath = nullptr;
        QPushButton* btnSelect = nullptr;
        QCheckBox* chbCovert = nullptr;
        QWidget* wigHelp = nullptr;
        QTextEdit* textEdit = nullptr;
        QTextEdit* textEditRUS = nullptr;
        QWidget* wigBottom = nullptr;
        QPushButton* btnOk = nullptr;
        QPushButton* btnCancel = nullptr;
    };
    // The const reference protects just the pointers: a caller can still change the widgets they
    // point to.
    const Form& form() const { return m_form; }
    QString CurrentPath() const { return m_strPath; }
    bool CurrentCovert() const { return m_bCovert; }

    // The folder chooser's replacement in tests: returns the folder the operator picked.
    using FolderChooser = QString (*)(QWidget* parent, const QString& caption, const QString& start);
    // Static, so the chooser is set without a dialog object; as a plain function pointer it takes
    // a free function or a lambda without captures.
    static void SetFolderChooser(FolderChooser chooser);

public Q_SLOTS:
    void FileDlgSelect(QString strPath);

private Q_SLOTS:
    void OnBtnClose();
    void OnBtnCancel();
    void OnBtnPathSelect();
    void OnBtnOk();
    void OnChkBoxStateChange(int nState);
    void OnBtnGroupChange(int nIndex);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildTitle();
    QWidget* BuildContent();
    QWidget* BuildButtons();
    void ConnectSignals();
    void SetLanguageTexts();
    void SetPathText(const QString& strPath);
    static void HideWidget(QWidget* widget);
    static void ShowWidget(QWidget* widget);

    Form m_form;
    QString m_strPath;
    QString m_strOldPath;
    bool m_bOldCovert = false;
    bool m_bCovert = false;
    QButtonGroup* m_btnGroup = nullptr;
};
