/*
 * Shows and edits the settings of the logged-in devices, one record per serial in m_mapDevInfo. A
 * get or set button checks its preconditions, sets m_bOperating and gives the thread a copy of the
 * record. The outcome returns in two steps: an UPDATE_PAGE_CONTENT event stores text and record
 * through SetPageContent, then sigOperatorFinish makes OnOperatorfinish read them.
 * ShowOperatorResult clears the flag and takes over what the device accepted. The button ids link
 * all these steps, so a changed id has to be changed in each switch as well.
 */
#include "CsDevInfoMgr.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cstring>

EvtShowPageContent::EvtShowPageContent()
{
    // The same name is passed to Unregister in the page's destructor, so the two strings must stay
    // equal.
    m_strName = QStringLiteral("UPDATE_PAGE_CONTENT");
    m_nCallLimit = -1;
}

void EvtShowPageContent::HandleEvent(QString strText, qint64 llParam)
{
    // Once the page has cleared its pointer, an event that still arrives does nothing.
    if (m_pPage) m_pPage->SetPageContent(strText, llParam);
}

namespace {
// The dynamic property of a line edit that holds its most characters.
constexpr char kTextLimit[] = "textLimit";
}  // namespace

CsDevInfoMgr::CsDevInfoMgr(QWidget* parent, Qt::WindowFlags flags)
    : CsMoveHelp(parent, flags), m_devInfoThread(this)
{
    // Has to come first, since the groups and connections below use the widgets it creates.
    BuildForm();
    m_btnGroupGet = new QButtonGroup(this);
    // The ids are operation numbers. Id 0 reads the whole record and 1 the device number; they
    // travel through the thread and come back in the result.
    m_btnGroupGet->addButton(m_form.btnDevInfoGet, 0);
    m_btnGroupGet->addButton(m_form.btnDevNumGet, 1);
    m_btnGroupSet = new QButtonGroup(this);
    // For writing, 0 is everything, 1 the police number, 2 the department, 3 both OSD lines, 4 the
    // entered time and 5 the computer's time.
    m_btnGroupSet->addButton(m_form.btnSetAll, 0);
    m_btnGroupSet->addButton(m_form.btnPoliceSNSet, 1);
    m_btnGroupSet->addButton(m_form.btnDepartSet, 2);
    m_btnGroupSet->addButton(m_form.btnOsd2Set, 3);
    m_btnGroupSet->addButton(m_form.btnSyncTime, 4);
    m_btnGroupSet->addButton(m_form.btnSyncPCTime, 5);
    connect(m_btnGroupGet, &QButtonGroup::idClicked, this, &CsDevInfoMgr::OnBtnGroupGetChange);
    connect(m_btnGroupSet, &QButtonGroup::idClicked, this, &CsDevInfoMgr::OnBtnGroupSetChange);
    connect(m_form.cmbDevSN, &QComboBox::currentTextChanged, this, &CsDevInfoMgr::OnDeviceSelectChange);
    connect(&m_devInfoThread, &DevInfoSetThread::sigOperatorFinish, this, &CsDevInfoMgr::OnOperatorfinish);
    // textEdited reports the user's changes and not setText, so filling the form from a record
    // does not start the length check.
    for (QLineEdit* e : {m_form.edtPoliceSN, m_form.edtDepart, m_form.edtOsd1, m_form.edtOsd2})
        connect(e, &QLineEdit::textEdited, this, [this, e] { OnTextEdited(e); });
    InitLanguageText();
    m_contentHandler = std::make_shared<EvtShowPageContent>();
    // The handler is shared with the event manager and keeps a plain pointer to this page, which
    // the destructor has to clear.
    m_contentHandler->SetPage(this);
    EventManager::GetInstance(false)->Register(m_contentHandler, 0);
}

CsDevInfoMgr::~CsDevInfoMgr()
{
    // Events are cut off first, then a running operation is waited for, and only then is the page
    // pointer cleared, since the handler may outlive the page.
    EventManager::GetInstance(false)->Unregister(QStringLiteral("UPDATE_PAGE_CONTENT"), 0);
    m_devInfoThread.WaitFinish();
    m_contentHandler->SetPage(nullptr);
}

void CsDevInfoMgr::BuildForm()
{
    setObjectName(QStringLiteral("wigDevInfoMgr"));
    resize(765, 654);
    QFont font(QStringLiteral("Arial"), 9);
    font.setWeight(75);
    setFont(font);
    QString sheet = QStringLiteral(
        "#wigDevInfoMgr{background:white;}"
        "QComboBox,QLineEdit,QDateTimeEdit{border:1px solid #b3bac3;}"
        "QPushButton{color:white;background-color:rgb(0, 124, 253);border:none;padding:0 10px;}"
        "QPushButton:disabled{background-color:rgb(209, 214, 219);}"
        "QComboBox::drop-down{width:20px;background:transparent;border:none;}"
        "QComboBox::down-arrow{image:url(@SKIN@pulldown_nor.png);}"
        "QComboBox::down-arrow:on{image:url(@SKIN@pulldown_sel.png);}"
        "QComboBox QAbstractItemView::item{height:20px;}");
    // The style sheet needs real picture paths, so the placeholder is filled in before the sheet
    // is set.
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::ProgramFolder() + "/Skin/");
    setStyleSheet(sheet);

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(10);
    outer->setContentsMargins(20, 10, 20, 20);
    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("wigCenter"));
    auto* centerLayout = new QVBoxLayout(center);
    centerLayout->setSpacing(10);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(center);
    content->setObjectName(QStringLiteral("wigContent"));
    auto* grid = new QGridLayout(content);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(15);
    grid->setContentsMargins(0, 0, 0, 0);

    Form& f = m_form;
    auto label = [&](const char* name, int row, int col) {
        auto* l = new QLabel(content);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, col);
        return l;
    };
    auto button = [&](const char* name, int row, int col) {
        auto* b = new QPushButton(content);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumSize(72, 28);
        grid->addWidget(b, row, col);
        return b;
    };
    auto edit = [&](const char* name, int row, int maxLength) {
        auto* e = new QLineEdit(content);
        e->setObjectName(QString::fromLatin1(name));
        e->setMinimumHeight(30);
        // The limit is checked, never applied by cutting: a line edit's own maximum would
        // silently cut a pasted or read value, and the cut value would then be set.
        e->setProperty(kTextLimit, maxLength);
        e->setContextMenuPolicy(Qt::NoContextMenu);
        grid->addWidget(e, row, 2);
        return e;
    };
    f.labDevSn = label("labDevSn", 0, 0);
    f.cmbDevSN = new QComboBox(content);
    f.cmbDevSN->setObjectName(QStringLiteral("cmbDevSN"));
    f.cmbDevSN->setMinimumSize(250, 30);
    f.cmbDevSN->setView(new QListView(f.cmbDevSN));
    grid->addWidget(f.cmbDevSN, 0, 2);
    f.btnDevInfoGet = button("btnDevInfoGet", 0, 3);
    // The tip labels are not kept in Form. InitLanguageText finds some of them by object name, so
    // a renamed label would no longer be found there.
    label("labDevTip", 0, 4);
    f.labPoliceSN = label("labPoliceSN", 1, 0);
    f.edtPoliceSN = edit("edtPoliceSN", 1, 7);
    f.btnPoliceSNSet = button("btnPoliceSNSet", 1, 3);
    label("labPoliceSnTip", 1, 4);
    f.labDepartMent = label("labDepartMent", 2, 0);
    f.edtDepart = edit("edtDepart", 2, 13);
    f.btnDepartSet = button("btnDepartSet", 2, 3);
    label("labDepartTip", 2, 4);
    f.labOsd1 = label("labOsd1", 3, 0);
    f.edtOsd1 = edit("edtOsd1", 3, 30);
    f.labOsd2 = label("labOsd2", 4, 0);
    f.edtOsd2 = edit("edtOsd2", 4, 30);
    f.btnOsd2Set = button("btnOsd2Set", 4, 3);
    label("labOsdTip", 4, 4);
    f.labDevNum = label("labDevNum", 5, 0);
    // This field is read-only and not among those CheckTextLimits is called with, so its limit
    // plays no part in the checks.
    f.edtDevNum = edit("edtDevNum", 5, 32767);
    f.edtDevNum->setReadOnly(true);
    f.btnDevNumGet = button("btnDevNumGet", 5, 3);
    f.labSyncTime = label("labSyncTime", 6, 0);
    f.dateTimeEdit = new QDateTimeEdit(content);
    f.dateTimeEdit->setObjectName(QStringLiteral("dateTimeEdit"));
    f.dateTimeEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    f.dateTimeEdit->setMinimumHeight(30);
    f.dateTimeEdit->setContextMenuPolicy(Qt::NoContextMenu);
    grid->addWidget(f.dateTimeEdit, 6, 2);
    f.btnSyncTime = button("btnSyncTime", 6, 3);
    auto* pcWidget = new QWidget(content);
    pcWidget->setObjectName(QStringLiteral("widget"));
    auto* pcLayout = new QHBoxLayout(pcWidget);
    pcLayout->setContentsMargins(0, 0, 0, 0);
    f.btnSyncPCTime = new QPushButton(pcWidget);
    f.btnSyncPCTime->setObjectName(QStringLiteral("btnSyncPCTime"));
    f.btnSyncPCTime->setMinimumSize(72, 28);
    pcLayout->addWidget(f.btnSyncPCTime);
    pcLayout->addStretch();
    grid->addWidget(pcWidget, 6, 4);
    f.btnSetAll = button("btnSetAll", 7, 3);
    // Column 5 takes the spare width, which keeps the fields and buttons together on the left.
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 5);
    centerLayout->addWidget(content);

    auto* err = new QWidget(center);
    err->setObjectName(QStringLiteral("wigErr"));
    auto* errLayout = new QVBoxLayout(err);
    errLayout->setSpacing(0);
    errLayout->setContentsMargins(0, 0, 0, 0);
    f.labErrInfo = new QLabel(err);
    f.labErrInfo->setObjectName(QStringLiteral("labErrInfo"));
    f.labErrInfo->setMinimumHeight(30);
    f.labErrInfo->setAlignment(Qt::AlignCenter);
    errLayout->addWidget(f.labErrInfo);
    centerLayout->addWidget(err);
    centerLayout->addStretch();
    outer->addWidget(center);

    // The validator must match the whole text, so typing is limited to letters and digits. It does
    // not apply to setText, so a value read from a device is shown even if it breaks the rule.
    const QRegularExpression number(QStringLiteral("[a-zA-Z0-9]+$"));
    f.edtPoliceSN->setValidator(new QRegularExpressionValidator(number, f.edtPoliceSN));
    f.edtDepart->setValidator(new QRegularExpressionValidator(number, f.edtDepart));
    // Excludes the equals sign, comma, semicolon and double quote, along with two characters given
    // as UTF-8 bytes, which do not depend on the encoding of the source.
    const QRegularExpression osd(QString::fromUtf8("[^=,;=\xef\xbc\x8c\xef\xbc\x9b\"]+"));
    f.edtOsd1->setValidator(new QRegularExpressionValidator(osd, f.edtOsd1));
    f.edtOsd2->setValidator(new QRegularExpressionValidator(osd, f.edtOsd2));

    // Each call continues from the widget where the previous one ended. A new field must be put
    // into this chain at its place, or the Tab key reaches it out of order.
    setTabOrder(f.cmbDevSN, f.btnDevInfoGet);
    setTabOrder(f.btnDevInfoGet, f.edtPoliceSN);
    setTabOrder(f.edtPoliceSN, f.btnPoliceSNSet);
    setTabOrder(f.btnPoliceSNSet, f.edtDepart);
    setTabOrder(f.edtDepart, f.btnDepartSet);
    setTabOrder(f.btnDepartSet, f.edtOsd1);
    setTabOrder(f.edtOsd1, f.edtOsd2);
    setTabOrder(f.edtOsd2, f.btnOsd2Set);
    setTabOrder(f.btnOsd2Set, f.edtDevNum);
    setTabOrder(f.edtDevNum, f.btnDevNumGet);
    setTabOrder(f.btnDevNumGet, f.dateTimeEdit);
    setTabOrder(f.dateTimeEdit, f.btnSyncTime);
    setTabOrder(f.btnSyncTime, f.btnSyncPCTime);
    setTabOrder(f.btnSyncPCTime, f.btnSetAll);
}

// Nothing is loaded here, because BuildForm has already put the skin folder into the style sheet.
void CsDevInfoMgr::SetSkinPath(QString) {}

void CsDevInfoMgr::showEvent(QShowEvent* event)
{
    if (parentWidget()) setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
    CsMoveHelp::showEvent(event);
}

void CsDevInfoMgr::SwitchLanguage()
{
    InitLanguageText();
}

// Serves the constructor and each language switch. Besides the captions it clears the message and
// sets the time editor to now, so a switch also drops a time the user had entered.
void CsDevInfoMgr::InitLanguageText()
{
    const Form& f = m_form;
    f.labDevSn->setText(GetLanguageText(QStringLiteral("T_upserial")));
    f.btnDevInfoGet->setText(GetLanguageText(QStringLiteral("btn_getInfo")));
    f.labPoliceSN->setText(GetLanguageText(QStringLiteral("T_policeSn")));
    f.btnPoliceSNSet->setText(GetLanguageText(QStringLiteral("btn_setInfo")));
    f.labDepartMent->setText(GetLanguageText(QStringLiteral("T_depat")));
    f.btnDepartSet->setText(GetLanguageText(QStringLiteral("btn_setInfo")));
    f.labOsd1->setText(GetLanguageText(QStringLiteral("T_osd1")));
    f.labOsd2->setText(GetLanguageText(QStringLiteral("T_osd2")));
    f.btnOsd2Set->setText(GetLanguageText(QStringLiteral("btn_setInfo")));
    f.labDevNum->setText(GetLanguageText(QStringLiteral("T_DevNum")));
    f.btnDevNumGet->setText(GetLanguageText(QStringLiteral("btn_getInfo")));
    f.labSyncTime->setText(GetLanguageText(QStringLiteral("T_synctime")));
    f.btnSyncTime->setText(GetLanguageText(QStringLiteral("btn_setInfo")));
    f.btnSyncPCTime->setText(GetLanguageText(QStringLiteral("T_syncPCtime")));
    f.btnSetAll->setText(GetLanguageText(QStringLiteral("btn_setAll")));
    for (const char* name : {"labPoliceSnTip", "labDepartTip", "labOsdTip"})
        if (auto* l = findChild<QLabel*>(QString::fromLatin1(name))) l->setText(QString());
    f.labErrInfo->clear();
    f.dateTimeEdit->setDateTime(QDateTime::currentDateTime());
}

void CsDevInfoMgr::ShowMessage(const QString& strTextId)
{
    // The new text replaces a length message. If the flag stayed set, the next fitting edit would
    // wipe this text in OnTextEdited.
    m_bLimitShown = false;
    m_form.labErrInfo->setText(strTextId.isEmpty() ? QString() : GetLanguageText(strTextId));
}

// Gives the label whose text names the field in a length message, or null for a field without a
// limit message.
QLabel* CsDevInfoMgr::CaptionOf(const QLineEdit* pEdit) const
{
    if (pEdit == m_form.edtPoliceSN) return m_form.labPoliceSN;
    if (pEdit == m_form.edtDepart) return m_form.labDepartMent;
    if (pEdit == m_form.edtOsd1) return m_form.labOsd1;
    if (pEdit == m_form.edtOsd2) return m_form.labOsd2;
    return nullptr;
}

int CsDevInfoMgr::TextLimit(const QLineEdit* pEdit)
{
    const QVariant limit = pEdit->property(kTextLimit);
    // A field without the property falls back to the line edit's own maximum.
    return limit.isValid() ? limit.toInt() : pEdit->maxLength();
}

// Stops at the first field that is too long and names it together with its limit. With a limit of
// 7, "1234567" passes and "12345678" is reported. Nothing is cut, so the user decides what to
// remove.
bool CsDevInfoMgr::CheckTextLimits(std::initializer_list<QLineEdit*> edits)
{
    for (QLineEdit* e : edits) {
        const int limit = TextLimit(e);
        if (e->text().size() <= limit) continue;
        const QLabel* caption = CaptionOf(e);
        // Each arg call fills the lowest marker left, so the caption comes first and the limit
        // second.
        m_form.labErrInfo->setText(GetLanguageText(QStringLiteral("Msg_textTooLong"))
                                       .arg(caption ? caption->text() : QString())
                                       .arg(limit));
        // Marks the message as a length message, the kind OnTextEdited may remove.
        m_bLimitShown = true;
        return false;
    }
    return true;
}

void CsDevInfoMgr::OnTextEdited(QLineEdit* pEdit)
{
    // Told while typing; the message goes once the text fits again.
    if (CheckTextLimits({pEdit}) && m_bLimitShown) {
        m_form.labErrInfo->clear();
        m_bLimitShown = false;
    }
}

void CsDevInfoMgr::ClearDevInfo()
{
    for (QLineEdit* e : {m_form.edtPoliceSN, m_form.edtDepart, m_form.edtOsd1, m_form.edtOsd2, m_form.edtDevNum}) {
        e->clear();
        e->setToolTip(QString());
    }
    m_form.labErrInfo->clear();
    // Belongs to clearing the label: no length message is on display any more.
    m_bLimitShown = false;
}

void CsDevInfoMgr::ShowDevInfo(const DevInfoRecord& record)
{
    auto show = [](QLineEdit* e, const QString& text) {
        e->setText(text);
        // The tooltip shows the full value when the field is too narrow for it.
        e->setToolTip(text);
    };
    show(m_form.edtPoliceSN, ZfyField(record.stZfyInfo.policeno));
    show(m_form.edtDepart, ZfyField(record.stZfyInfo.unitno));
    show(m_form.edtOsd1, record.strOsd1);
    show(m_form.edtOsd2, record.strOsd2);
    show(m_form.edtDevNum, record.strDevNum);
    // The editor starts at the current time; the record's strTime is not shown.
    m_form.dateTimeEdit->setDateTime(QDateTime::currentDateTime());
}

// Keeps the list and the map in step with the devices: a logged-in device gets an entry in both,
// and one that has lost its login leaves both. Status 4 changes nothing.
void CsDevInfoMgr::OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus)
{
    const bool known = m_mapDevInfo.contains(strSerial);
    // A device that is neither listed nor logged in has nothing to remove and cannot be added.
    if (!known && lLoginId == 0) return;
    if (nDevStatus == 4) return;
    if (nDevStatus == 0 || nDevStatus == 2 || nDevStatus == 3 || lLoginId == 0) {
        // Goes backwards, because a removal shifts the items after it and a forward loop would
        // skip one.
        for (int i = m_form.cmbDevSN->count() - 1; i >= 0; --i)
            if (m_form.cmbDevSN->itemText(i) == strSerial) m_form.cmbDevSN->removeItem(i);
        m_mapDevInfo.remove(strSerial);
        ClearDevInfo();
    } else {
        if (!known) {
            DevInfoRecord record;
            record.lLoginId = lLoginId;
            // The record has to be in the map before addItem. The first item of an empty combo box
            // becomes current at once, and OnDeviceSelectChange then looks the serial up.
            m_mapDevInfo.insert(strSerial, record);
            m_form.cmbDevSN->addItem(strSerial);
        }
        // A known device may have logged in again, so its id is renewed while the values read so
        // far are kept.
        m_mapDevInfo[strSerial].lLoginId = lLoginId;
    }
    update();
}

void CsDevInfoMgr::OnDeviceSelectChange(const QString& strDevSerial)
{
    // Cleared first, so that values of the former device do not stay when the new serial has no
    // record, for instance when the list is empty.
    ClearDevInfo();
    if (m_mapDevInfo.contains(strDevSerial)) ShowDevInfo(m_mapDevInfo.value(strDevSerial));
}

void CsDevInfoMgr::OnBtnGroupGetChange(int nIndex)
{
    // One operation runs at a time. ShowOperatorResult clears the flag when the thread's result
    // arrives.
    if (m_bOperating) {
        ShowMessage(QStringLiteral("Msg_waitnowopt"));
        return;
    }
    const QString serial = m_form.cmbDevSN->currentText();
    // With an empty list the serial is empty as well and is not found, which gives the same
    // message as a missing login.
    if (!m_mapDevInfo.contains(serial) || m_mapDevInfo.value(serial).lLoginId == 0) {
        ShowMessage(QStringLiteral("Msg_searchfailednodev"));
        return;
    }
    m_bOperating = true;
    // The 0 means reading, as opposed to the 1 in OnBtnGroupSetChange, and returns as the
    // operation type in the result.
    m_devInfoThread.StartOperator(serial, 0, nIndex, m_mapDevInfo.value(serial));
}

// Checks everything first, then fills a copy of the record with the values this button writes and
// starts the thread. The stored record stays as it is until the device has accepted the change.
void CsDevInfoMgr::OnBtnGroupSetChange(int nIndex)
{
    if (m_bOperating) {
        ShowMessage(QStringLiteral("Msg_waitnowopt"));
        return;
    }
    const QString serial = m_form.cmbDevSN->currentText();
    if (!m_mapDevInfo.contains(serial) || m_mapDevInfo.value(serial).lLoginId == 0) {
        ShowMessage(QStringLiteral("Msg_searchfailednodev"));
        return;
    }
    // Only the operations that write the police number require it; the department and OSD lines
    // may be empty.
    if ((nIndex == 0 || nIndex == 1) && m_form.edtPoliceSN->text().isEmpty()) {
        ShowMessage(QStringLiteral("Msg_policeSnEmpty"));
        return;
    }
    const Form& f = m_form;
    // Checks just the fields the pressed button writes, so a text too long elsewhere does not
    // block it. The time buttons 4 and 5 have no text to check.
    switch (nIndex) {
    case 0:
        if (!CheckTextLimits({f.edtPoliceSN, f.edtDepart, f.edtOsd1, f.edtOsd2})) return;
        break;
    case 1:
        if (!CheckTextLimits({f.edtPoliceSN})) return;
        break;
    case 2:
        if (!CheckTextLimits({f.edtDepart})) return;
        break;
    case 3:
        if (!CheckTextLimits({f.edtOsd1, f.edtOsd2})) return;
        break;
    default: break;
    }
    if (!CsSessionMgr::instance()->CheckToolDirWritable()) return;
    // Set after the last early return. A return below this line would leave the flag set with no
    // operation running to clear it.
    m_bOperating = true;
    // Starts from the stored values, so fields this button does not touch are passed on unchanged.
    DevInfoRecord copy = m_mapDevInfo.value(serial);
    const QString timeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    switch (nIndex) {
    case 0:
        SetZfyField(copy.stZfyInfo.policeno, m_form.edtPoliceSN->text());
        SetZfyField(copy.stZfyInfo.unitno, m_form.edtDepart->text());
        copy.strOsd1 = m_form.edtOsd1->text();
        copy.strOsd2 = m_form.edtOsd2->text();
        copy.strTime = m_form.dateTimeEdit->dateTime().toString(timeFormat);
        break;
    case 1: SetZfyField(copy.stZfyInfo.policeno, m_form.edtPoliceSN->text()); break;
    case 2: SetZfyField(copy.stZfyInfo.unitno, m_form.edtDepart->text()); break;
    case 3:
        copy.strOsd1 = m_form.edtOsd1->text();
        copy.strOsd2 = m_form.edtOsd2->text();
        break;
    // Here the time comes from the editor, while 5 below takes the computer's clock at the moment
    // of the click.
    case 4: copy.strTime = m_form.dateTimeEdit->dateTime().toString(timeFormat); break;
    case 5: copy.strTime = QDateTime::currentDateTime().toString(timeFormat); break;
    default: break;
    }
    m_devInfoThread.StartOperator(serial, 1, nIndex, copy);
}

void CsDevInfoMgr::SetPageContent(QString strMsg, qint64 llData)
{
    m_strContent = strMsg;
    // The number carries the address of a DevInfoRecord, or 0 for none. The record is copied
    // during the call, so the page does not depend on how long the sender keeps it.
    if (llData != 0)
        m_stContent = *reinterpret_cast<const DevInfoRecord*>(static_cast<intptr_t>(llData));
    else
        m_stContent = DevInfoRecord();
}

void CsDevInfoMgr::OnOperatorfinish()
{
    // The text has the form serial|type|index|ok. For example, "A1|1|3|1" says that writing the
    // OSD lines of A1 succeeded. Text with another number of parts is ignored.
    const QStringList parts = m_strContent.split(QLatin1Char('|'));
    if (parts.size() != 4) return;
    ShowOperatorResult(parts[0], parts[1].toInt(), parts[2].toInt(), m_stContent, parts[3].toInt() != 0);
}

void CsDevInfoMgr::ShowOperatorResult(const QString& strSerial, int nOperType, int nIndex,
                                      const DevInfoRecord& record, bool bOk)
{
    // Cleared before the lookup, so that the page is usable again even if the device was removed
    // during the operation.
    m_bOperating = false;
    if (!m_mapDevInfo.contains(strSerial)) return;
    // A reference into the map, so the assignments below change the stored record itself.
    DevInfoRecord& stored = m_mapDevInfo[strSerial];
    QString message;
    if (nOperType == 0) {
        if (nIndex == 0) {
            message = bOk ? "Msg_getdevinfoallsuccess" : "Msg_getdevinfoallerr";
            if (bOk) {
                // The returned record started as a copy and may carry an older login id. The
                // device can have logged in again meanwhile, so the current id is put back after
                // the copy.
                const long login = stored.lLoginId;
                stored = record;
                stored.lLoginId = login;
            }
        } else if (nIndex == 1) {
            message = bOk ? "Msg_getdevnumsuccess" : "Msg_getdevnumerr";
            // Takes over the number alone; the other stored values were not read by this
            // operation.
            if (bOk) stored.strDevNum = record.strDevNum;
        } else if (!bOk) {
            message = "Msg_getdevnumerr";
        }
        if (bOk) ShowDevInfo(stored);
    } else if (nOperType == 1) {
        // A single-field write takes over just that field, so the rest of the stored record keeps
        // what was last read or set. After a failure nothing is stored.
        switch (nIndex) {
        case 0:
            message = bOk ? "Msg_setdevinfosuccess" : "Msg_setdevinfoerr";
            if (bOk) {
                const long login = stored.lLoginId;
                stored = record;
                stored.lLoginId = login;
            }
            break;
        case 1:
            message = bOk ? "Msg_setdevpolicenosuccess" : "Msg_setdevpolicenoerr";
            // Copies the whole fixed-size field, so no rest of a longer former value remains
            // behind the new one.
            if (bOk) std::memcpy(stored.stZfyInfo.policeno, record.stZfyInfo.policeno, sizeof(stored.stZfyInfo.policeno));
            break;
        case 2:
            message = bOk ? "Msg_setdevdepartsuccess" : "Msg_setdevdeparterr";
            if (bOk) std::memcpy(stored.stZfyInfo.unitno, record.stZfyInfo.unitno, sizeof(stored.stZfyInfo.unitno));
            break;
        case 3:
            message = bOk ? "Msg_setdevosdinfosuccess" : "Msg_setdevosdinfoerr";
            if (bOk) {
                stored.strOsd1 = record.strOsd1;
                stored.strOsd2 = record.strOsd2;
            }
            break;
        // Both time buttons share messages and storage, since they differ only in where the time
        // came from.
        case 4:
        case 5:
            message = bOk ? "Msg_setdevtimesuccess" : "Msg_setdevtimeerr";
            if (bOk) stored.strTime = record.strTime;
            break;
        default: break;
        }
    } else {
        return;
    }
    // Shown last, after the form has been refilled. A case without a message leaves the text
    // empty, which clears the line.
    ShowMessage(message);
}
