#include "CsCrashDump.h"

#include <cstdio>
#include <string>

#include "platform/CrashReport.h"

namespace {


}  // namespace

QString CrashDumpFileName(const std::tm& localTime)
{
    return QString::asprintf("AppDump_%04d%02d%02d-%02d%02d%02d.dmp", localTime.tm_year + 1900,
                             localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                             localTime.tm_sec);
}

void InstallAppCrashFilter()
{
    vqr::platform::installCrashReport(std::string("AppDump_%04d%02d%02d-%02d%02d%02d.dmp"));
}
