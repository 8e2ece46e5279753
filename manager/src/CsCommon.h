#pragma once
// Helpers every window and worker of the program uses: process count, language texts,
// code-page conversion for C-library file names, the date-time text form and tips.
#include <QByteArray>
#include <QString>
#include <cstdint>

struct DeviceTime {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};
static_assert(sizeof(DeviceTime) == 24, "DeviceTime is six 32-bit fields");

// Counts the running processes whose executable name equals sName (case-sensitive) and
// writes the id of the last match to *pProcessId (untouched when none matches).
int GetProcessCount(QString sName, quint32* pProcessId);

// The text of the id in the current language; empty when the language file lacks it.
QString GetLanguageText(const QString& strTextId);

// The system's narrow code page is UTF-8 here: both return the text up to its first NUL.
QByteArray Utf8ToLocal(const QByteArray& strUtf8);
QByteArray LocalToUtf8(const char* pLocal);

// "%4d-%02d-%02d %02d:%02d:%02d"
QString FormatDateTime(DeviceTime time);
// Reads "yyyy-MM-dd hh:mm:ss"; text that does not match gives 0, 0, 0, -1, -1, -1.
DeviceTime ParseDateTime(QString strText);

// Shows the text in the main window's tip line (empty clears it); any thread.
void ShowTipText(QString strText);

// The program's style sheet with the skin folder filled in. A window sets it on itself;
// the rules stand under the windows' object names, so each takes its own.
QString ProgramStyleSheet();
