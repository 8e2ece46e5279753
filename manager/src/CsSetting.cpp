/*
 * Builds the modal settings dialog in code and edits a pending copy of two settings, the download
 * folder and the Covert switch. The constructor creates the widgets, wires them and shows the
 * storage page; LoadValues then fills in texts and current values. The folder chooser and the
 * check box change only m_strPath and m_bCovert, and OnBtnOk alone hands differing values to
 * CsSessionMgr. The path field shows a shortened text, so the real path is taken from m_strPath.
 * The help page is built as well, but its button is hidden.
 */
#include "CsSetting.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Counted in QChar units; a path of exactly 200 passes.
const int kMaxPathLength = 200;

// Returns an empty string when the user cancels. DontResolveSymlinks keeps a linked folder's path
// as picked instead of its target.
QString SystemFolderChooser(QWidget* parent, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// Shared by all dialogs in the process. SetFolderChooser puts the system dialog back when given
// null, so OnBtnPathSelect can call this without a check.
CsSetting::FolderChooser g_folderChooser = SystemFolderChooser;

// Turned into a QString with fromLatin1, so characters outside Latin-1 would come out wrong.
const char kTroubleshooting[] =
    "<p><b>If no recorder shows up:</b></p><ol>"
    "<li>Close other mobile-device management software.</li>"
    "<li>Try disabling the antivirus program.</li>"
    "<li>The program uses TCP port 5037; no other process may hold it.</li>"
    "<li>Restart the program after closing the conflicting software.</li></ol>";

}  // namespace

void CsSetting::SetFolderChooser(FolderChooser chooser)
{
    g_folderChooser = chooser ? chooser : SystemFolderChooser;
}

CsSetting::CsSetting(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags)
{
    setObjectName(QStringLiteral("wigSetting"));
    resize(600, 373);
    setStyleSheet(ProgramStyleSheet());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(BuildTitle());
    layout->addWidget(BuildContent(), 1);
    layout->addWidget(BuildButtons());

    AddMoveWidget(m_form.wigTitle);
    // These flags replace the ones given to the constructor.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    // Creates m_btnGroup, so the addButton calls must come after it.
    ConnectSignals();
    setModal(true);
    // The ids 0 and 1 are the page numbers OnBtnGroupChange gets from idClicked.
    m_btnGroup->addButton(m_form.btnStorage, 0);
    m_btnGroup->addButton(m_form.btnHelp, 1);

    for (QTextEdit* edit : {m_form.textEdit, m_form.textEditRUS}) {
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->verticalScrollBar()->setValue(0);
    }
    m_form.btnHelp->hide();
    // With one page there is nothing to choose: the page list goes and the page's heading
    // names it.
    m_form.wigBtn->hide();
    // Called directly because no button was clicked. It hides the help page first, so the height
    // below is measured for the storage page alone; 200 is the least height, and the width stays
    // 600.
    OnBtnGroupChange(0);
    // As high as its one page needs, not more.
    resize(width(), qMax(minimumSizeHint().height(), 200));

    auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
    animation->setDuration(100);
    animation->setStartValue(0);
    animation->setEndValue(1);
    // DeleteWhenStopped frees the animation after its 100 ms; were the dialog to go first, it
    // would delete the animation as its child.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

CsSetting::~CsSetting() = default;

// The title bar: the dialog's name and its close button; it drags the dialog.
QWidget* CsSetting::BuildTitle()
{
    m_form.wigTitle = new QWidget(this);
    m_form.wigTitle->setObjectName(QStringLiteral("wigTitle"));
    m_form.wigTitle->setFixedHeight(40);
    auto* titleLayout = new QHBoxLayout(m_form.wigTitle);
    m_form.labSetTxt = new QLabel(m_form.wigTitle);
    m_form.labSetTxt->setObjectName(QStringLiteral("labSetTxt"));
    m_form.btnClose = new QPushButton(m_form.wigTitle);
    m_form.btnClose->setObjectName(QStringLiteral("btnClose"));
    m_form.btnClose->setFixedSize(24, 20);
    titleLayout->addWidget(m_form.labSetTxt);
    titleLayout->addStretch();
    titleLayout->addWidget(m_form.btnClose);
    return m_form.wigTitle;
}

// The page list on the left (storage, help) and the pages beside it.
QWidget* CsSetting::BuildContent()
{
    m_form.wigContent = new QWidget(this);
    m_form.wigContent->setObjectName(QStringLiteral("wigContent"));
    auto* contentLayout = new QHBoxLayout(m_form.wigContent);
    m_form.wigBtn = new QWidget(m_form.wigContent);
    m_form.wigBtn->setObjectName(QStringLiteral("wigBtn"));
    auto* btnLayout = new QVBoxLayout(m_form.wigBtn);
    m_form.btnStorage = new QPushButton(m_form.wigBtn);
    m_form.btnStorage->setObjectName(QStringLiteral("btnStorage"));
    m_form.btnStorage->setCheckable(true);
    m_form.btnStorage->setChecked(true);
    // Works among checkable buttons with the same parent, so both must sit directly in wigBtn.
    m_form.btnStorage->setAutoExclusive(true);
    m_form.btnHelp = new QPushButton(m_form.wigBtn);
    m_form.btnHelp->setObjectName(QStringLiteral("btnHelp"));
    m_form.btnHelp->setCheckable(true);
    m_form.btnHelp->setAutoExclusive(true);
    btnLayout->addWidget(m_form.btnStorage);
    btnLayout->addWidget(m_form.btnHelp);
    btnLayout->addStretch();
    contentLayout->addWidget(m_form.wigBtn);

    m_form.wigRight = new QWidget(m_form.wigContent);
    m_form.wigRight->setObjectName(QStringLiteral("wigRight"));
    auto* rightLayout = new QVBoxLayout(m_form.wigRight);
    m_form.wigStorage = new QWidget(m_form.wigRight);
    m_form.wigStorage->setObjectName(QStringLiteral("wigStorage"));
    auto* storageLayout = new QVBoxLayout(m_form.wigStorage);
    m_form.label = new QLabel(m_form.wigStorage);
    m_form.label->setObjectName(QStringLiteral("label"));
    storageLayout->addWidget(m_form.label);
    m_form.wigSaveMgr = new QWidget(m_form.wigStorage);
    m_form.wigSaveMgr->setObjectName(QStringLiteral("wigSaveMgr"));
    auto* saveLayout = new QGridLayout(m_form.wigSaveMgr);
    m_form.labSavePath = new QLabel(m_form.wigSaveMgr);
    m_form.labSavePath->setObjectName(QStringLiteral("labSavePath"));
    m_form.editSavePath = new QLineEdit(m_form.wigSaveMgr);
    m_form.editSavePath->setObjectName(QStringLiteral("editSavePath"));
    // Typing must stay off: the text is shortened for display and is not read back into m_strPath.
    m_form.editSavePath->setReadOnly(true);
    // Lets eventFilter see the field's resizes; while m_strPath is empty they are ignored there.
    m_form.editSavePath->installEventFilter(this);
    m_form.btnSelect = new QPushButton(m_form.wigSaveMgr);
    m_form.btnSelect->setObjectName(QStringLiteral("btnSelect"));
    m_form.chbCovert = new QCheckBox(m_form.wigSaveMgr);
    m_form.chbCovert->setObjectName(QStringLiteral("chbCovert"));
    saveLayout->setHorizontalSpacing(8);
    saveLayout->setVerticalSpacing(12);
    saveLayout->addWidget(m_form.labSavePath, 0, 0);
    saveLayout->addWidget(m_form.editSavePath, 0, 1);
    saveLayout->addWidget(m_form.btnSelect, 0, 2);
    saveLayout->addWidget(m_form.chbCovert, 1, 1);
    storageLayout->addWidget(m_form.wigSaveMgr);
    storageLayout->addStretch();
    rightLayout->addWidget(m_form.wigStorage);
    m_form.wigHelp = new QWidget(m_form.wigRight);
    m_form.wigHelp->setObjectName(QStringLiteral("wigHelp"));
    auto* helpLayout = new QVBoxLayout(m_form.wigHelp);
    m_form.textEdit = new QTextEdit(m_form.wigHelp);
    m_form.textEdit->setObjectName(QStringLiteral("textEdit"));
    m_form.textEdit->setReadOnly(true);
    m_form.textEditRUS = new QTextEdit(m_form.wigHelp);
    m_form.textEditRUS->setObjectName(QStringLiteral("textEditRUS"));
    m_form.textEditRUS->setReadOnly(true);
    m_form.textEditRUS->setHtml(QString::fromLatin1(kTroubleshooting));
    helpLayout->addWidget(m_form.textEdit);
    helpLayout->addWidget(m_form.textEditRUS);
    rightLayout->addWidget(m_form.wigHelp);
    contentLayout->addWidget(m_form.wigRight, 1);
    return m_form.wigContent;
}

// The OK and Cancel row at the bottom.
QWidget* CsSetting::BuildButtons()
{
    m_form.wigBottom = new QWidget(this);
    m_form.wigBottom->setObjectName(QStringLiteral("wigBottom"));
    auto* bottomLayout = new QHBoxLayout(m_form.wigBottom);
    m_form.btnOk = new QPushButton(m_form.wigBottom);
    m_form.btnOk->setObjectName(QStringLiteral("btnOk"));
    m_form.btnCancel = new QPushButton(m_form.wigBottom);
    m_form.btnCancel->setObjectName(QStringLiteral("btnCancel"));
    bottomLayout->setContentsMargins(12, 10, 12, 12);
    bottomLayout->setSpacing(10);
    bottomLayout->addStretch();
    bottomLayout->addWidget(m_form.btnOk);
    bottomLayout->addWidget(m_form.btnCancel);
    return m_form.wigBottom;
}

void CsSetting::ConnectSignals()
{
    m_btnGroup = new QButtonGroup(this);
    connect(m_form.btnClose, &QPushButton::released, this, &CsSetting::OnBtnClose);
    connect(m_form.btnCancel, &QPushButton::released, this, &CsSetting::OnBtnCancel);
    connect(m_form.btnSelect, &QPushButton::released, this, &CsSetting::OnBtnPathSelect);
    connect(m_form.btnOk, &QPushButton::released, this, &CsSetting::OnBtnOk);
    // Also fires when LoadValues changes the box, where it only stores the value already held.
    connect(m_form.chbCovert, &QCheckBox::stateChanged, this, &CsSetting::OnChkBoxStateChange);
    connect(m_btnGroup, &QButtonGroup::idClicked, this, &CsSetting::OnBtnGroupChange);
}

void CsSetting::SetLanguageTexts()
{
    m_form.btnSelect->setToolTip(GetLanguageText(QStringLiteral("T_savapathtooltip")));
    m_form.labSetTxt->setText(GetLanguageText(QStringLiteral("Btn_setting")));
    setWindowTitle(m_form.labSetTxt->text());
    m_form.label->setText(GetLanguageText(QStringLiteral("Btn_storagemgr")));
    m_form.labSavePath->setText(GetLanguageText(QStringLiteral("T_dloadpath")));
    m_form.chbCovert->setText(GetLanguageText(QStringLiteral("T_covertMp")));
    m_form.btnSelect->setText(GetLanguageText(QStringLiteral("Btn_select")));
    m_form.btnOk->setText(GetLanguageText(QStringLiteral("Btn_ok")));
    m_form.btnCancel->setText(GetLanguageText(QStringLiteral("Btn_cancel")));
    m_form.btnStorage->setText(GetLanguageText(QStringLiteral("Btn_storagemgr")));
    m_form.btnHelp->setText(GetLanguageText(QStringLiteral("T_btnHelp")));

    const bool english = CsSessionMgr::instance()->GetLanguage() == 1;
    // Language 1 reads helpEng.htm, any other number helpChn.htm, both beside the program. When
    // the file cannot be opened, textEdit keeps its former content.
    QFile help(CsSessionMgr::ProgramFolder() + (english ? "/helpEng.htm" : "/helpChn.htm"));
    if (help.exists() && help.open(QIODevice::ReadOnly | QIODevice::Text))
        m_form.textEdit->setHtml(QString::fromUtf8(help.readAll()));
}

// Call before showing the dialog: the constructor sets neither texts nor values. Calling it again
// drops unsaved changes, since pending and old values are both read afresh.
void CsSetting::LoadValues()
{
    SetLanguageTexts();
    CsSessionMgr* session = CsSessionMgr::instance();
    m_strPath = session->GetSavePath();
    m_strOldPath = m_strPath;
    SetPathText(m_strPath);
    m_bCovert = session->GetCovert();
    m_bOldCovert = m_bCovert;
    m_form.chbCovert->setChecked(m_bCovert);
}

void CsSetting::SetPathText(const QString& strPath)
{
    // Elided to the room the field has for text (inside its frame and margins) as it is laid
    // out now: a path that fits is shown whole. A resize elides again.
    QLineEdit* edit = m_form.editSavePath;
    QStyleOptionFrame option;
    option.initFrom(edit);
    // A field without a frame gets line width 0, so no room is taken off for one.
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect text = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // A field with 300 pixels of contents and no margins leaves 296. A negative result is raised
    // to 0 below.
    const int room = text.width() - margins.left() - margins.right() - 4;   // the line edit's own 2 + 2
    const QString elided = edit->fontMetrics().elidedText(strPath, Qt::ElideMiddle, std::max(room, 0));
    // With hardly any room, elision can leave nothing; the field then keeps its former text and
    // tooltip. A bare / is passed over the same way.
    if (elided == QLatin1String("/") || elided.isEmpty()) return;
    edit->setText(elided);
    // Brings the start of the path into view; setText leaves the cursor at the end.
    edit->setCursorPosition(0);
    QString tip = strPath;
    // A tip of 120 characters is broken once, at index 60; m_strPath itself is not changed.
    if (tip.size() > 100) tip.insert(tip.size() / 2, QLatin1Char('\n'));
    m_form.editSavePath->setToolTip(tip);
}

bool CsSetting::eventFilter(QObject* watched, QEvent* event)
{
    // The path field's room changes with the layout: elide the path again for it.
    if (watched == m_form.editSavePath && event->type() == QEvent::Resize && !m_strPath.isEmpty())
        SetPathText(m_strPath);
    return CsMoveHelp::eventFilter(watched, event);
}

void CsSetting::OnBtnClose()
{
    // Ends with the same result code as OK, so exec() does not tell them apart. Nothing is stored,
    // because only OnBtnOk writes to the session.
    accept();
}

void CsSetting::OnBtnCancel()
{
    // As for the close button: the pending values are dropped, not stored.
    accept();
}

void CsSetting::OnBtnPathSelect()
{
    QString folder = g_folderChooser(this, GetLanguageText(QStringLiteral("T_dloadpath")),
                                     CsSessionMgr::instance()->GetSavePath());
    if (folder.isEmpty()) return;
    if (folder.size() > kMaxPathLength) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_outMaxPath")).arg(kMaxPathLength));
        return;
    }
    if (CsSessionMgr::HasInvalidPathSymbol(folder)) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_ContainInvalidSumbol")));
        return;
    }
    ShowTipText(QString());
    // GetSavePath returns its path with a closing slash; without one here, picking the current
    // folder again would look like a change in OnBtnOk.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    FileDlgSelect(folder);
}

void CsSetting::FileDlgSelect(QString strPath)
{
    if (strPath.isEmpty()) return;
    m_strPath = strPath;
    SetPathText(m_strPath);
}

void CsSetting::OnBtnOk()
{
    // Covers paths that did not pass the chooser's check, such as one loaded from the settings.
    // The dialog stays open on refusal.
    if (m_strPath.size() > kMaxPathLength) {
        ShowTipText(GetLanguageText(QStringLiteral("Msg_outMaxPath")).arg(kMaxPathLength));
        return;
    }
    CsSessionMgr* session = CsSessionMgr::instance();
    // Each setter writes and syncs all settings, so unchanged values are skipped.
    if (m_strPath != m_strOldPath) session->SetSavePath(m_strPath);
    if (m_bCovert != m_bOldCovert) session->SetCovert(m_bCovert);
    accept();
}

void CsSetting::OnChkBoxStateChange(int nState)
{
    // A partly checked state counts as off.
    m_bCovert = nState == Qt::Checked;
}

void CsSetting::HideWidget(QWidget* widget)
{
    // Caps the height as well; ShowWidget must lift the cap, or the widget would be shown with no
    // height.
    widget->setMaximumHeight(0);
    widget->setVisible(false);
}

void CsSetting::ShowWidget(QWidget* widget)
{
    // Qt's default maximum, which lifts the cap set by HideWidget.
    widget->setMaximumHeight(16777215);
    widget->setVisible(true);
}

void CsSetting::OnBtnGroupChange(int nIndex)
{
    // Hiding all four first means an index other than 0 or 1 shows no page rather than the
    // previous one.
    for (QWidget* w : {m_form.wigStorage, m_form.wigHelp, static_cast<QWidget*>(m_form.textEdit),
                       static_cast<QWidget*>(m_form.textEditRUS)})
        HideWidget(w);
    if (nIndex == 0) {
        ShowWidget(m_form.wigStorage);
    } else if (nIndex == 1) {
        // The editor inside the help page is shown along with the page itself, since both were
        // hidden above.
        ShowWidget(CsSessionMgr::instance()->GetLanguage() == 1 ? m_form.textEdit : m_form.textEditRUS);
        ShowWidget(m_form.wigHelp);
    }
}
