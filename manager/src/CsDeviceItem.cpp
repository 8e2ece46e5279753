/*
 * Shows one recorder as a fixed-width tile made of nested buttons: a checkable button fills it,
 * and the labels and the login button are that button's children. Clicks only become signals
 * carrying the tile's own pointer; selection and login state come back through SetChecked and
 * SetLoginHandle, which set the look to match. The login handle alone decides the login button's
 * style and caption, with zero meaning logged out. Apart from this, a countdown of 300 one-second
 * ticks runs on m_nLockSeconds, and each access to that counter takes m_lockMutex.
 */
#include "CsDeviceItem.h"

#include "CsCommon.h"
#include "CsSessionMgr.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const char kLoggedOutStyle[] =
    "QPushButton{border:1px solid #007cfd;background-color: rgb(0, 124, 253);color: rgb(255, 255, 255); }";
const char kLoggedInStyle[] = "QPushButton{border:1px solid #ff0000;color: rgb(255, 0, 0); }";

// Both the fixed width and the smallest height of the tile; only the height may grow.
constexpr int kTileSize = 168;

QLabel* MakeLabel(QWidget* parent, const char* name, int pointSize, bool bold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Arial"), pointSize);
    font.setBold(bold);
    if (!bold) font.setWeight(QFont::Normal);
    label->setFont(font);
    // Wrapping makes a label's height depend on its width, which is why FitHeight asks the layout
    // for a height at a given width.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
}  // namespace

CsDeviceItem::CsDeviceItem(QWidget* parent, Qt::WindowFlags flags) : CsMoveHelp(parent, flags)
{
    setObjectName(QStringLiteral("wigDeviceItem"));
    setWindowTitle(QStringLiteral("Form"));
    setFixedSize(kTileSize, kTileSize);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    QFont font(QStringLiteral("Arial"), 9);
    font.setWeight(75);
    setFont(font);
    // The selectors match object names, so renaming wigDeviceItem or btnItem in code silently
    // drops these rules.
    setStyleSheet(QStringLiteral("#wigDeviceItem{border:none;}"
                                 "#btnItem{background-color:rgb(57, 61, 87);border-radius:2px;border:none;}"
                                 "#btnItem:checked{background-color:rgb(255, 255, 255);border-radius:2px;}"));
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_btnItem = new QPushButton(this);
    m_btnItem->setObjectName(QStringLiteral("btnItem"));
    m_btnItem->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_btnItem->setCheckable(true);
    m_btnItem->setAutoRepeat(true);
    m_btnItem->setAutoExclusive(true);
    layout->addWidget(m_btnItem);
    connect(m_btnItem, &QPushButton::clicked, this, &CsDeviceItem::OnBtnItemClicked);

    // The texts stand in a layout, so each line is as tall as its font needs (other fonts,
    // a higher DPI); the tile grows when they need more than its usual square.
    m_labSerialCaption = MakeLabel(m_btnItem, "labSerialCaption", 9, false);
    m_labSerial = MakeLabel(m_btnItem, "labSerial", 13, true);
    m_labUserCaption = MakeLabel(m_btnItem, "labUserCaption", 9, false);
    m_labUser = MakeLabel(m_btnItem, "labUser", 13, true);
    m_btnLogin = new QPushButton(m_btnItem);
    m_btnLogin->setObjectName(QStringLiteral("btnLogin"));
    // The button stays at least 28 high and grows with its font: a font height of 14 gives 28, one
    // of 22 gives 32.
    m_btnLogin->setFixedSize(140, std::max(28, m_btnLogin->fontMetrics().height() + 10));
    auto* content = new QVBoxLayout(m_btnItem);
    // The side margins leave 168 - 12 - 4 = 152 pixels for the texts, enough for the 140-wide
    // login button.
    content->setContentsMargins(12, 20, 4, 16);
    content->setSpacing(0);
    content->addWidget(m_labSerialCaption);
    content->addWidget(m_labSerial);
    content->addSpacing(4);
    content->addWidget(m_labUserCaption);
    content->addWidget(m_labUser);
    // The stretch pushes the login button to the bottom when the texts are short; the fixed 8
    // pixels after it keep a gap when they fill the tile.
    content->addStretch(1);
    content->addSpacing(8);
    content->addWidget(m_btnLogin, 0, Qt::AlignLeft);
    m_btnLogin->setCheckable(true);
    connect(m_btnLogin, &QPushButton::clicked, this, &CsDeviceItem::OnBtnLoginClicked);
    connect(&m_lockTimer, &QTimer::timeout, this, &CsDeviceItem::OnUpdateLockTime);

    // The captions must be set before FitHeight, or it would measure empty labels.
    Retranslate();
    ApplyColours(false);
    FitHeight();
    m_btnLogin->setStyleSheet(QString::fromLatin1(kLoggedOutStyle));
}

void CsDeviceItem::FitHeight()
{
    // The square, or taller when the texts in their fonts need more (never cut).
    if (!m_btnItem || !m_btnItem->layout()) return;   // still being built
    // The outer layout has no margins, so the button is exactly kTileSize wide and that width can
    // be used here. A needed height of 150 gives 168 x 168, one of 190 gives 168 x 190.
    const int needed = m_btnItem->layout()->totalHeightForWidth(kTileSize);
    setFixedSize(kTileSize, std::max(kTileSize, needed));
}

bool CsDeviceItem::event(QEvent* event)
{
    // The base class handles the change first, and the height is measured after it. The
    // constructor's own setFont already sends such an event before m_btnItem exists, hence the
    // null check in FitHeight.
    const bool handled = CsMoveHelp::event(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::StyleChange) FitHeight();
    return handled;
}

CsDeviceItem::~CsDeviceItem()
{
    m_lockTimer.stop();
    // Waits for whoever holds the mutex at this moment before the members are destroyed.
    std::lock_guard<std::mutex> lock(m_lockMutex);
    m_nLockSeconds = 0;
}

void CsDeviceItem::SetSerial(const QString& strSerial)
{
    m_strSerial = strSerial;
    m_labSerial->setText(strSerial);
    // A longer serial can wrap onto another line, so the height is worked out again.
    FitHeight();
}

void CsDeviceItem::SetUser(const QString& strUser)
{
    m_strUser = strUser;
    m_labUser->setText(strUser);
    FitHeight();
}

void CsDeviceItem::SetLoginHandle(long lHandle)
{
    m_lLoginHandle = lHandle;
    m_btnLogin->setStyleSheet(QString::fromLatin1(lHandle != 0 ? kLoggedInStyle : kLoggedOutStyle));
    m_btnLogin->setText(GetLanguageText(lHandle != 0 ? QStringLiteral("Btn_devlogout") : QStringLiteral("Btn_devlogin")));
}

// Changes colours only, not the checked state. The window colours repeat the button backgrounds in
// the constructor's style sheet, so the two must be changed together.
void CsDeviceItem::ApplyColours(bool bChecked)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, bChecked ? QColor(255, 255, 255) : QColor(57, 61, 87));
    setPalette(pal);
    const QString value = bChecked ? QStringLiteral("color: rgb(0, 0, 0);") : QStringLiteral("color: rgb(255, 255, 255);");
    m_labSerial->setStyleSheet(value);
    m_labUser->setStyleSheet(value);
    m_labSerialCaption->setStyleSheet(bChecked ? QStringLiteral("color: rgb(181, 188, 197);")
                                               : QStringLiteral("color: rgb(135, 141, 158);"));
    m_labUserCaption->setStyleSheet(bChecked ? QStringLiteral("color: rgb(181, 188, 197);")
                                             : QStringLiteral("color:  rgb(135, 141, 158);"));
    update();
}

void CsDeviceItem::SetChecked(bool bChecked)
{
    ApplyColours(bChecked);
    // The button is auto-exclusive inside its own tile only; unchecking needs that off.
    m_btnItem->setAutoExclusive(false);
    // setChecked does not emit clicked, so selecting a tile from code sends no ItemClickedPage.
    m_btnItem->setChecked(bChecked);
    m_btnItem->setAutoExclusive(true);
}

bool CsDeviceItem::IsChecked() const
{
    return m_btnItem->isChecked();
}

void CsDeviceItem::Retranslate()
{
    m_labSerialCaption->setText(GetLanguageText(QStringLiteral("T_devseriel")));
    m_labUserCaption->setText(GetLanguageText(QStringLiteral("T_devuser")));
    m_btnLogin->setText(
        GetLanguageText(m_lLoginHandle != 0 ? QStringLiteral("Btn_devlogout") : QStringLiteral("Btn_devlogin")));
}

void CsDeviceItem::OnBtnItemClicked(bool bCheck)
{
    CsSessionMgr* session = CsSessionMgr::instance();
    // While page 3 is exporting a log the selection must not change. The button has already
    // toggled when clicked arrives, so !bCheck puts back the state it had before, and no signal
    // goes out.
    if (session->GetCurrentPage() == 3 && session->IsLogExporting()) {
        m_btnItem->setAutoExclusive(false);
        m_btnItem->setChecked(!bCheck);
        m_btnItem->setAutoExclusive(true);
        ShowTipText(GetLanguageText(QStringLiteral("T_debuglogloadingnochange")));
        return;
    }
    Q_EMIT ItemClickedPage(this, bCheck, false);
}

void CsDeviceItem::OnBtnLoginClicked(bool)
{
    // The button only carries the request; its look follows the login handle.
    m_btnLogin->setChecked(m_lLoginHandle != 0);
    Q_EMIT DeviceLogin(this, m_lLoginHandle);
}

void CsDeviceItem::OnSetDevLoginState(CsDeviceItem* pItem, long lLoginId)
{
    // The pointer check lets one signal be connected to many tiles: each one ignores what is meant
    // for another.
    if (pItem == this) SetLoginHandle(lLoginId);
}

void CsDeviceItem::OnSetLoginDevUser(CsDeviceItem* pItem, QString strUser)
{
    if (pItem == this) SetUser(strUser);
}

void CsDeviceItem::StartLockTimer()
{
    std::lock_guard<std::mutex> lock(m_lockMutex);
    // A start during a running countdown is ignored, so repeated calls neither extend nor restart
    // the 300 seconds.
    if (m_nLockSeconds != 0) return;
    m_nLockSeconds = 300;
    m_lockTimer.start(1000);
}

void CsDeviceItem::OnUpdateLockTime()
{
    std::lock_guard<std::mutex> lock(m_lockMutex);
    --m_nLockSeconds;
    // Stopping at zero also makes StartLockTimer usable again, since it starts only from zero.
    if (m_nLockSeconds <= 0) {
        m_nLockSeconds = 0;
        m_lockTimer.stop();
    }
}

int CsDeviceItem::GetLockSeconds()
{
    // Never blocks the caller. A result of -1 means the value is unknown just now, not that the
    // countdown is over; 0 means that none is running.
    if (!m_lockMutex.try_lock()) return -1;
    const int seconds = m_nLockSeconds;
    m_lockMutex.unlock();
    return seconds;
}

// Left empty so that the base class paints nothing; the tile shows its auto-filled background and
// its child widgets.
void CsDeviceItem::paintEvent(QPaintEvent*) {}
