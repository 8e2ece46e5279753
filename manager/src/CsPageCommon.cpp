/*
 * Holds helpers that keep no state, apart from one replaceable notice function. The parsers take
 * text already read from a command and report failure through their return value, so they can run
 * without a device. The login notice is only composed here; showing it and starting the countdown
 * are left to the caller, guided by the returned flags.
 */
#include "CsPageCommon.h"

#include <QDir>

#include "CsCommon.h"
#include "CsMessageBox.h"
#include "CsSessionMgr.h"


bool IsValidSerial(const QString& strSerial)
{
    if (strSerial.isEmpty() || strSerial.size() > 64) return false;
    // A letter or digit first: "." and ".." never name a folder, and no serial reads as an
    // option of adb's.
    if (!strSerial[0].isDigit() && !(strSerial[0].toLower() >= QLatin1Char('a') && strSerial[0].toLower() <= QLatin1Char('z')))
        return false;
    for (QChar c : strSerial) {
        // The first character is checked again: isDigit also accepts digits of other scripts, and
        // this ASCII list refuses them.
        const ushort u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '.' ||
                        u == '_' || u == ':' || u == '-';
        if (!ok) return false;
    }
    return true;
}

bool IsInsideFolder(const QString& strPath, const QString& strFolder)
{
    if (strPath.isEmpty() || strFolder.isEmpty()) return false;
    const QString folder = QDir::cleanPath(strFolder);
    const QString path = QDir::cleanPath(strPath);
    // The added slash keeps a sibling out: for folder /out, /out2/a does not match, and
    // /out/../etc/a has already been cleaned to /etc/a.
    return path.startsWith(folder + QLatin1Char('/')) && path.size() > folder.size() + 1;
}

QString PageToolFolder()
{
    return CsSessionMgr::ToolFolder();
}

QString PageAdbPath()
{
    return CsSessionMgr::ProgramFolder() + "/VQR/adb";
}

namespace {
std::function<void(const QString&)>& NoticeHook()
{
    // Built on first use and empty until SetNoticeBoxHook fills it; setting an empty function
    // brings the box back.
    static std::function<void(const QString&)> hook;
    return hook;
}
}  // namespace

void SetNoticeBoxHook(std::function<void(const QString&)> hook)
{
    NoticeHook() = std::move(hook);
}

void ShowNoticeBox(const QString& strText)
{
    if (NoticeHook()) {
        NoticeHook()(strText);
        return;
    }
    CsMessageBox box(strText, GetLanguageText(QStringLiteral("T_notice")), false, nullptr);
    box.exec();
}

bool ParseProgressChunk(const QByteArray& chunk, bool* pbSawMark, int* pnPos)
{
    if (!chunk.contains('[') && !chunk.contains(']')) return false;
    if (pbSawMark) *pbSawMark = true;
    const int p = chunk.lastIndexOf('[');
    // At least one character must follow the six taken, so a mark cut off at the chunk's end is
    // not read. From "[ 45%] /x" the six are " 45%] ", which leaves 45; six that hold no number
    // count as 0 and still return true.
    if (p + 7 >= chunk.size()) return false;
    QByteArray text = chunk.mid(p + 1, 6);
    text.replace('%', QByteArray()).replace(']', QByteArray());
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (pnPos) *pnPos = ok ? value : 0;
    return true;
}

DuReplyResult ParseDuReply(const QString& strReply, const QString& strRoot, qint64* pllSizeKB)
{
    // Lines end in LF (CR LF from some shells): split at LF and drop the CRs.
    const QStringList lines = strReply.split(QLatin1Char('\n'));
    QString sizeText;
    bool found = false;
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        // Lines for subfolders have a slash after the root path and are passed over; the root's
        // own line has none.
        if (line.contains(strRoot + "/")) continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 2) continue;
        sizeText = fields[0].contains(strRoot) ? fields[1] : fields[0];
        found = true;
        break;
    }
    if (!found) return DuReplyResult::NoSizeLine;
    bool ok = false;
    const qint64 size = sizeText.trimmed().toLongLong(&ok, 10);
    if (!ok || size <= 0) return DuReplyResult::ZeroSize;
    if (pllSizeKB) *pllSizeKB = size;
    return DuReplyResult::Size;
}

QString ExtractPackageVersion(const QString& strPath)
{
    const QString name = strPath.mid(strPath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty()) return strPath;
    const int start = name.lastIndexOf(QLatin1String("_V")) + 2;
    int end = 0;
    for (const char* marker : {".R", ".T", "_R", "_T"}) {
        if (name.contains(QLatin1String(marker))) {
            end = name.lastIndexOf(QLatin1String(marker));
            break;
        }
    }
    if (end < start) return name;
    // In XYZ_V1.2.3.R.210101.zip the version starts at 5 and .R stands at 10, so 10 - 5 + 2 = 7
    // characters keep the marker itself. Without a marker, end stayed 0 and the whole name was
    // returned above.
    return name.mid(start, end - start + 2);
}

bool InstallSucceeded(const QByteArray& output, int nExitCode)
{
    if (nExitCode != 0) return false;
    for (QByteArray line : output.split('\n')) {
        line.replace('\r', QByteArray());
        if (line.trimmed() == "Success") return true;
    }
    return false;
}

LoginNotice BuildLoginNotice(bool bWorker, const QString& strSerial, int nError, uint8_t byTriesLeft,
                             int nLockSeconds, int nLanguage)
{
    LoginNotice notice;
    if (bWorker)
        notice.strText = GetLanguageText(QStringLiteral("T_devloginNeedReboot")).arg(strSerial);
    else
        notice.strText = GetLanguageText(QStringLiteral("Msg_loginfeiled")).arg(strSerial).arg(byTriesLeft);
    bool lockText = false;
    // With no tries left, a running lock of 120 seconds puts 120 in the lock text; without one,
    // the direct check falls back to the reboot text the worker path already has.
    if (nError == 9 && byTriesLeft == 0) {
        if (nLockSeconds > 0) {
            notice.strText = GetLanguageText(QStringLiteral("T_devconnLock")).arg(strSerial).arg(nLockSeconds);
            lockText = true;
        } else if (!bWorker) {
            notice.strText = GetLanguageText(QStringLiteral("T_devloginNeedReboot")).arg(strSerial);
        }
    }
    if (nError == 5) {
        int seconds = nLockSeconds;
        // With no lock time read, the text names the full 300 seconds and bStartLock asks the
        // caller to start the countdown.
        if (seconds == 0) {
            notice.bStartLock = true;
            seconds = 300;
        }
        notice.strText = GetLanguageText(QStringLiteral("T_devconnLock")).arg(strSerial).arg(seconds);
        lockText = true;
    }
    notice.bBox = lockText && nLanguage == 1;
    return notice;
}

QString PathToolTip(const QString& strPath)
{
    QString tip = strPath;
    if (tip.size() > 100) tip.insert(tip.size() / 2, QLatin1Char('\n'));
    return tip;
}
