/*
 * Asks for the password of a fixed user name in a modal dialog and leaves the login itself to the
 * caller. The constructor builds title, fields and buttons, then connects them; OK accepts only a
 * non-empty password, while Cancel and the close button reject. The caller reads the name and
 * password after acceptance and before the next show, because showEvent resets both fields. Error
 * texts are kept in m_strMsg, which the slots fill and paintEvent draws.
 */
#include "CsDeviceLogin.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

CsDeviceLogin::CsDeviceLogin(QWidget* parent) : CsMoveHelp(parent)
{
    setObjectName(QStringLiteral("wigDeviceLogin"));
    setFixedSize(444, 246);
    QFont font(QStringLiteral("Arial"), 9);
    font.setWeight(75);
    setFont(font);
    setStyleSheet(ProgramStyleSheet());

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BuildTitle());
    // The stretch of 1 gives the fields the height left over by the title and the button row.
    layout->addWidget(BuildFields(), 1);
    layout->addWidget(BuildButtons());

    // The edits and buttons are created by the Build methods above, so the tab order and the
    // connections can only be set after those calls.
    setTabOrder(m_edtUser, m_edtPwd);
    setTabOrder(m_edtPwd, m_btnOk);
    setTabOrder(m_btnOk, m_btnCancel);
    setTabOrder(m_btnCancel, m_btnClose);

    AddMoveWidget(m_wigTitle);
    connect(m_btnClose, &QPushButton::released, this, &CsDeviceLogin::OnBtnClose);
    connect(m_btnOk, &QPushButton::released, this, &CsDeviceLogin::OnBtnConfim);
    connect(m_btnCancel, &QPushButton::released, this, &CsDeviceLogin::OnBtnCancel);
    connect(m_edtPwd, &QLineEdit::inputRejected, this, &CsDeviceLogin::OnPasswordEditChange);
    RefreshTexts();
    setModal(true);
}

CsDeviceLogin::~CsDeviceLogin() = default;

// The title bar: the dialog's name and its close button; it drags the dialog.
QWidget* CsDeviceLogin::BuildTitle()
{
    m_wigTitle = new QWidget(this);
    m_wigTitle->setObjectName(QStringLiteral("wigTitle"));
    m_wigTitle->setMaximumHeight(36);
    auto* titleLayout = new QHBoxLayout(m_wigTitle);
    m_labTitle = new QLabel(m_wigTitle);
    m_labTitle->setObjectName(QStringLiteral("labTitle"));
    m_btnClose = new QPushButton(m_wigTitle);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setFixedSize(24, 20);
    titleLayout->addWidget(m_labTitle);
    // The expanding spacer keeps the title at the left and the close button at the right edge.
    titleLayout->addItem(new QSpacerItem(282, 15, QSizePolicy::Expanding, QSizePolicy::Minimum));
    titleLayout->addWidget(m_btnClose);
    return m_wigTitle;
}

// The user (fixed) and password fields.
QWidget* CsDeviceLogin::BuildFields()
{
    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("wigCenter"));
    auto* centerLayout = new QVBoxLayout(center);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; addLayout at the end hands it to centerLayout, which then owns it.
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(12);
    grid->setContentsMargins(9, 9, 68, 9);
    // This spacer and its twin in row 3 expand equally and keep the two field rows vertically
    // centred.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    m_labUser = new QLabel(center);
    m_labUser->setObjectName(QStringLiteral("labUser"));
    m_labUser->setMinimumWidth(120);
    m_labUser->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edtUser = new QLineEdit(center);
    m_edtUser->setObjectName(QStringLiteral("edtUser"));
    m_edtUser->setMinimumHeight(28);
    m_edtUser->setMaximumWidth(280);
    m_edtUser->setMaxLength(32);
    // Read-only blocks typing but not setText, so showEvent can still fill in the name.
    m_edtUser->setReadOnly(true);
    m_labPwd = new QLabel(center);
    m_labPwd->setObjectName(QStringLiteral("labPwd"));
    m_labPwd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edtPwd = new QLineEdit(center);
    m_edtPwd->setObjectName(QStringLiteral("edtPwd"));
    m_edtPwd->setMinimumHeight(28);
    m_edtPwd->setMaximumWidth(280);
    // With no validator or input mask set, this limit is what makes the edit emit inputRejected,
    // which leads to the too-long message.
    m_edtPwd->setMaxLength(32);
    m_edtPwd->setEchoMode(QLineEdit::Password);
    // Removes only the right-click menu; keyboard shortcuts such as paste still work.
    m_edtPwd->setContextMenuPolicy(Qt::NoContextMenu);
    grid->addWidget(m_labUser, 1, 0);
    grid->addWidget(m_edtUser, 1, 1);
    grid->addWidget(m_labPwd, 2, 0);
    grid->addWidget(m_edtPwd, 2, 1);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    centerLayout->addLayout(grid);
    return center;
}

// The OK and Cancel row at the bottom.
QWidget* CsDeviceLogin::BuildButtons()
{
    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("wiBottom"));
    bottom->setFixedHeight(53);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 17, 0);
    bottomLayout->addItem(new QSpacerItem(291, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnOk = new QPushButton(bottom);
    m_btnOk->setObjectName(QStringLiteral("btnOk"));
    m_btnOk->setMinimumSize(73, 28);
    m_btnCancel = new QPushButton(bottom);
    m_btnCancel->setObjectName(QStringLiteral("btnCancel"));
    m_btnCancel->setMinimumSize(73, 28);
    bottomLayout->addWidget(m_btnOk);
    bottomLayout->addWidget(m_btnCancel);
    return bottom;
}

// Empty until the dialog has been shown once, since the name is filled in by showEvent.
QString CsDeviceLogin::GetUserName() const
{
    return m_edtUser->text();
}

// The text survives closing, even after Cancel, so the caller must go by the dialog's result and
// not by whether a password is present.
QString CsDeviceLogin::GetPassword() const
{
    return m_edtPwd->text();
}

// Runs in the constructor and again at each show, so a language change made while the dialog is
// hidden appears the next time it opens.
void CsDeviceLogin::RefreshTexts()
{
    QFont titleFont = font();
    titleFont.setBold(true);
    titleFont.setPointSize(12);
    m_labTitle->setFont(titleFont);
    m_labTitle->setText(GetLanguageText(QStringLiteral("Btn_login")));
    setWindowTitle(m_labTitle->text());
    m_labUser->setText(GetLanguageText(QStringLiteral("T_user")));
    m_labPwd->setText(GetLanguageText(QStringLiteral("T_pwd")));
    m_btnCancel->setText(GetLanguageText(QStringLiteral("Btn_cancel")));
    m_btnOk->setText(GetLanguageText(QStringLiteral("Btn_ok")));
}

void CsDeviceLogin::showEvent(QShowEvent* event)
{
    RefreshTexts();
    // Each show starts afresh: no password or error message from the previous use remains, and the
    // cursor waits in the one field that can be edited.
    m_edtUser->clear();
    m_edtPwd->clear();
    m_edtUser->setText(QStringLiteral("admin"));
    m_edtPwd->setFocus();
    m_strMsg.clear();
    CsMoveHelp::showEvent(event);
}

void CsDeviceLogin::paintEvent(QPaintEvent* event)
{
    CsMoveHelp::paintEvent(event);
    if (m_strMsg.isEmpty()) return;
    QPainter painter(this);
    QFont f = painter.font();
    // A pixel size keeps the text in step with the strip below, which is also given in pixels.
    f.setPixelSize(14);
    painter.setFont(f);
    painter.setPen(Qt::red);
    // The strip covers y 160 to 186 and so ends above the button row, which starts at 246 - 53 =
    // 193. It is 444 - 30 = 414 wide from x 10, leaving 20 pixels free at the right.
    painter.drawText(QRect(10, 160, width() - 30, 26), Qt::AlignRight | Qt::AlignVCenter, m_strMsg);
}

void CsDeviceLogin::OnBtnConfim()
{
    // Only a completely empty password is refused; one made of spaces passes. The dialog stays
    // open, and update() is needed because m_strMsg is a plain string whose change triggers no
    // repaint.
    if (m_edtPwd->text().isEmpty()) {
        m_strMsg = GetLanguageText(QStringLiteral("Msg_pwdisempty"));
        update();
        return;
    }
    accept();
}

void CsDeviceLogin::OnBtnCancel()
{
    reject();
}

void CsDeviceLogin::OnBtnClose()
{
    // Ends with the same result as Cancel, so the caller has a single refusal case to handle.
    reject();
}

void CsDeviceLogin::OnPasswordEditChange()
{
    // Reached when the edit refuses input, for example a 33rd character. The first 32 stay in the
    // field and can still be confirmed, and the message remains until another replaces it or the
    // dialog is shown again.
    m_strMsg = GetLanguageText(QStringLiteral("Msg_pwdoutlength"));
    update();
}
