/*
 * Builds the dump's name and path pattern and hands the pattern to the platform's crash report,
 * which gets the time fields still open.
 */
#include "CsCrashDump.h"

#include <cstdio>
#include <string>

#include "platform/CrashReport.h"

#include <QFile>

namespace {


}  // namespace

QString CrashDumpFileName(const std::tm& localTime)
{
    // tm_year counts from 1900 and tm_mon from 0, so 70 gives 1970 and January's 0 gives 01.
    return QString::asprintf("AppDump_%04d%02d%02d-%02d%02d%02d.dmp", localTime.tm_year + 1900,
                             localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                             localTime.tm_sec);
}

QString CrashDumpPattern(const QString& strFolder)
{
    QString folder = strFolder;
    folder.replace(QLatin1Char('%'), QStringLiteral("%%"));   // the folder's own '%' stay as they are
    return folder + QStringLiteral("/AppDump_%04d%02d%02d-%02d%02d%02d.dmp");
}

bool InstallAppCrashFilter(const QString& strFolder)
{
    // Without this, the pattern would start at the root folder.
    if (strFolder.isEmpty()) return false;
    return vqr::platform::installCrashReport(QFile::encodeName(CrashDumpPattern(strFolder)).toStdString());
}
