/*
 * Gives the program its small shared services: counting processes, looking up texts, converting
 * device times to text and back, sending tips and loading the style sheet. The functions keep no
 * state between them, apart from a flag that registers the style sheet's resource once. Language
 * texts and the skin folder come from CsSessionMgr, while tips leave as an event through
 * EventManager.
 */
#include "CsCommon.h"

#include "CsSessionMgr.h"
#include "EventManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/ProcessList.h"

namespace {

// The executable name of a process: the file name of its executable when it can be read,
// otherwise its command name.
QString ExecutableName(const std::string& exe, const std::string& comm)
{
    if (!exe.empty()) {
        QString path = QString::fromStdString(exe);
        // Linux adds this mark to the link of a running executable whose file was removed or
        // replaced. It is 10 characters long, so "/opt/app (deleted)" becomes "/opt/app" and still
        // matches by name.
        if (path.endsWith(QLatin1String(" (deleted)"))) path.chop(10);
        return QFileInfo(path).fileName();
    }
    return QString::fromStdString(comm);
}

}  // namespace

int GetProcessCount(QString sName, quint32* pProcessId)
{
    int count = 0;
    for (const auto& info : vqr::platform::listOwnProcesses()) {
        if (ExecutableName(info.exe, info.name) == sName) {
            if (pProcessId) *pProcessId = static_cast<quint32>(info.pid);
            ++count;
        }
    }
    return count;
}

QString GetLanguageText(const QString& strTextId)
{
    return CsSessionMgr::instance()->GetText(strTextId);
}

QByteArray Utf8ToLocal(const QByteArray& strUtf8)
{
    const int nul = strUtf8.indexOf('\0');
    return nul < 0 ? strUtf8 : strUtf8.left(nul);
}

QByteArray LocalToUtf8(const char* pLocal)
{
    return pLocal ? QByteArray(pLocal) : QByteArray();
}

QString FormatDateTime(DeviceTime time)
{
    return QString::asprintf("%4d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day,
                             time.hour, time.minute, time.second);
}

DeviceTime ParseDateTime(QString strText)
{
    DeviceTime result;
    // Date and time are read apart so that a local-time gap (a clock change) cannot
    // invalidate a well-formed text.
    const QDateTime parsed = QDateTime::fromString(strText, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QDate date = parsed.date();
    QTime time = parsed.time();
    // The length 19 is 10 for the date, 1 for the space and 8 for the time, so the time starts at
    // position 11.
    if (!parsed.isValid() && strText.size() == 19 && strText[10] == QLatin1Char(' ')) {
        date = QDate::fromString(strText.left(10), QStringLiteral("yyyy-MM-dd"));
        time = QTime::fromString(strText.mid(11), QStringLiteral("hh:mm:ss"));
    }
    if (!date.isValid() || !time.isValid()) {
        // The date fields stay 0 and the time fields become -1, which tells a failed read from
        // midnight, where the hour is 0.
        result.hour = result.minute = result.second = -1;
        return result;
    }
    result.year = date.year();
    result.month = date.month();
    result.day = date.day();
    result.hour = time.hour();
    result.minute = time.minute();
    result.second = time.second();
    return result;
}

void ShowTipText(QString strText)
{
    EventManager::GetInstance(false)->Dispatch(QStringLiteral("SHOW_TIP_TEXT"), strText, 0);
}

QString ProgramStyleSheet()
{
    // The resource sits in the program's static library: registered on first use.
    static const bool registered = [] {
        Q_INIT_RESOURCE(manager);
        return true;
    }();
    (void)registered;
    QFile file(QStringLiteral(":/VQRManager.qss"));
    QString sheet;
    if (file.open(QIODevice::ReadOnly)) {
        sheet = QString::fromUtf8(file.readAll());
    }
    // The sheet names its pictures relative to a placeholder, because the folder is known only at
    // run time. If the resource cannot be opened, the sheet is empty and so is the result.
    sheet.replace(QStringLiteral("@SKIN@"), CsSessionMgr::ProgramFolder() + "/Skin/");
    return sheet;
}
