/*
 * Builds a modal message box in code, with a draggable title bar, a wrapped text and an OK button
 * with an optional Cancel. The constructor creates the widgets, the style and the fade-in, while
 * the final title, text and button captions are set in showEvent. OK ends the dialog as accepted;
 * Cancel and the close button both end it as rejected, so a caller can't tell those two apart by
 * the result.
 */
#include "CsMessageBox.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

CsMessageBox::CsMessageBox(const QString& strText, const QString& strTitle, bool bShowCancel, QWidget* parent,
                           Qt::WindowFlags flags)
    : CsMoveHelp(parent, flags), m_strText(strText), m_strTitle(strTitle), m_bShowCancel(bShowCancel)
{
    setObjectName(QStringLiteral("wigMessageBox"));
    setWindowTitle(QStringLiteral("MessageBox"));
    resize(380, 179);
    // The selectors match object names, so each name set below must stay equal to its selector
    // here or that widget loses its style. @SKIN@ stands for the skin folder and is replaced in
    // both image paths before the sheet is applied.
    QString sheet = QStringLiteral(
        "#wigMessageBox{background:white;border:1px solid #e0e0e0;border-radius:2px;}"
        "#btnClose{border:none;border-image:url(@SKIN@close_nor.png);}"
        "#btnClose:hover{border-image:url(@SKIN@close_sel.png);}"
        "#btnOk{color:white;background-color:rgb(0,124,253);border:1px solid rgb(0,124,253);"
        "min-width:72px;min-height:26px;padding:0 10px;}"
        "#btnOk:hover{background-color:rgb(0,104,223);}"
        "#btnCancel{color:rgb(0,124,253);background:white;border:1px solid rgb(0,124,253);"
        "min-width:72px;min-height:26px;padding:0 10px;}"
        "#btnCancel:hover{background:rgb(232,241,255);}");
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::ProgramFolder() + "/Skin/");
    setStyleSheet(sheet);

    auto* layout = new QVBoxLayout(this);
    // The margin of one pixel leaves room for the box's own 1px border, which the child widgets
    // would otherwise cover.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_form.wigTitle = new QWidget(this);
    m_form.wigTitle->setObjectName(QStringLiteral("wigTitle"));
    m_form.wigTitle->setFixedHeight(36);
    auto* titleLayout = new QHBoxLayout(m_form.wigTitle);
    // This caption and those of the two buttons only last until the first show, when showEvent
    // replaces them.
    m_form.labTitle = new QLabel(QString::fromUtf8("\xe6\x8f\x90\xe7\xa4\xba"), m_form.wigTitle);
    m_form.labTitle->setObjectName(QStringLiteral("labTitle"));
    m_form.btnClose = new QPushButton(m_form.wigTitle);
    m_form.btnClose->setObjectName(QStringLiteral("btnClose"));
    m_form.btnClose->setFixedSize(24, 20);
    titleLayout->addWidget(m_form.labTitle);
    titleLayout->addStretch();
    titleLayout->addWidget(m_form.btnClose);
    layout->addWidget(m_form.wigTitle);

    m_form.wigCenter = new QWidget(this);
    m_form.wigCenter->setObjectName(QStringLiteral("wigCenter"));
    auto* centerLayout = new QVBoxLayout(m_form.wigCenter);
    m_form.llabTipText = new QLabel(m_form.wigCenter);
    m_form.llabTipText->setObjectName(QStringLiteral("llabTipText"));
    m_form.llabTipText->setWordWrap(true);
    centerLayout->addWidget(m_form.llabTipText);
    // The stretch factor gives spare height to the text area, so the button row keeps to the
    // bottom.
    layout->addWidget(m_form.wigCenter, 1);

    m_form.wiBottom = new QWidget(this);
    m_form.wiBottom->setObjectName(QStringLiteral("wiBottom"));
    auto* bottomLayout = new QHBoxLayout(m_form.wiBottom);
    m_form.btnOk = new QPushButton(QString::fromUtf8("\xe7\xa1\xae\xe5\xae\x9a"), m_form.wiBottom);
    m_form.btnOk->setObjectName(QStringLiteral("btnOk"));
    m_form.btnCancel = new QPushButton(QString::fromUtf8("\xe5\x8f\x96\xe6\xb6\x88"), m_form.wiBottom);
    m_form.btnCancel->setObjectName(QStringLiteral("btnCancel"));
    bottomLayout->addStretch();
    bottomLayout->addWidget(m_form.btnOk);
    bottomLayout->addWidget(m_form.btnCancel);
    bottomLayout->addStretch();
    layout->addWidget(m_form.wiBottom);

    AddMoveWidget(m_form.wigTitle);

    connect(m_form.btnClose, &QPushButton::released, this, &CsMessageBox::OnBtnClose);
    connect(m_form.btnOk, &QPushButton::released, this, &CsMessageBox::OnBtnConfim);
    connect(m_form.btnCancel, &QPushButton::released, this, &CsMessageBox::OnBtnCancel);

    // A hidden widget takes no room in its layout, so the stretches on both sides then centre OK
    // alone.
    if (!m_bShowCancel) {
        m_form.btnCancel->hide();
        m_form.btnCancel->setMinimumWidth(0);
        m_form.btnCancel->setMaximumWidth(0);
    }

    // Fade in; the animation belongs to the box.
    auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
    animation->setDuration(100);
    animation->setStartValue(0);
    animation->setEndValue(1);
    // The animation deletes itself when it has finished; if the box goes first, it is deleted as
    // the box's child.
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    setModal(true);
}

// Each widget was created with the box or one of its children as parent, so Qt frees them and
// nothing is left to do here.
CsMessageBox::~CsMessageBox() = default;

void CsMessageBox::showEvent(QShowEvent* event)
{
    CsMoveHelp::showEvent(event);
    m_form.labTitle->setText(m_strTitle);
    // The length counts UTF-16 units, not displayed width: a text of 23 is centred, one of 24 is
    // aligned left.
    if (m_strText.size() >= 24) {
        m_form.llabTipText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_strText.insert(0, QStringLiteral("  "));
    } else {
        m_form.llabTipText->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    }
    m_form.llabTipText->setText(m_strText);
    // Captions are looked up at show time, so they follow a language change made after the box was
    // constructed.
    m_form.btnOk->setText(GetLanguageText(QStringLiteral("Btn_ok")));
    m_form.btnCancel->setText(GetLanguageText(QStringLiteral("Btn_cancel")));
}

void CsMessageBox::OnBtnClose()
{
    reject();
}

void CsMessageBox::OnBtnCancel()
{
    reject();
}

void CsMessageBox::OnBtnConfim()
{
    accept();
}
