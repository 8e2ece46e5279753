#pragma once
// What the device list and the device pages share: the recorder-serial rule, the tool
// folder and adb, the notice box, and the pure rules that read adb's and the recorder's
// replies (progress marks, "du -k" replies, package versions, install results) and build
// the login failure notices.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// A recorder serial may hold letters, digits, '.', '_', ':' and '-', 1 to 64 characters.
bool IsValidSerial(const QString& strSerial);
// Whether the path, once "." and ".." are resolved, lies below the folder (not the folder
// itself): every file an export writes stays inside the folder the operator chose.
bool IsInsideFolder(const QString& strPath, const QString& strFolder);

// The folder the pages run adb in and write their temporary files to: the program's
// "VQR" folder, or "VQR" in the user's data folder when the program folder is not writable.
QString PageToolFolder();
// The adb the link library runs too: "<program folder>/VQR/adb".
QString PageAdbPath();

// Shows a notice box (title "T_notice", no cancel button) on the GUI thread and returns
// when it is closed. Tests replace the box with a function of the text.
void ShowNoticeBox(const QString& strText);
void SetNoticeBoxHook(std::function<void(const QString&)> hook);

// One chunk of adb's output: returns true and the percentage when the chunk holds a
// progress mark that can be read; *pbSawMark becomes true when it holds "[" or "]".
bool ParseProgressChunk(const QByteArray& chunk, bool* pbSawMark, int* pnPos);

// The size in kilobytes of the recorder folder strRoot from a "du -k" reply.
enum class DuReplyResult { Size, NoSizeLine, ZeroSize };
DuReplyResult ParseDuReply(const QString& strReply, const QString& strRoot, qint64* pllSizeKB);

// The package version in a firmware file name ("XYZ_V1.2.3.R.210101.zip" gives "1.2.3.R").
QString ExtractPackageVersion(const QString& strPath);

// An install succeeded when adb exited with 0 and printed a line that is exactly "Success".
bool InstallSucceeded(const QByteArray& output, int nExitCode);

// The notice after a failed network login. bWorker: the login worker's path (start id
// "T_devloginNeedReboot"), else the direct check's ("Msg_loginfeiled" with the tries left).
// nLockSeconds: the tile's remaining lock seconds as read (-1 when busy).
struct LoginNotice {
    QString strText;
    bool bBox = false;        // shown as a notice box (else as a tip)
    bool bStartLock = false;  // the tile's 300-second countdown is to be started
};
LoginNotice BuildLoginNotice(bool bWorker, const QString& strSerial, int nError, uint8_t byTriesLeft,
                             int nLockSeconds, int nLanguage);

// Inserts a line break in the middle of a path longer than 100 characters (tool tips).
QString PathToolTip(const QString& strPath);
