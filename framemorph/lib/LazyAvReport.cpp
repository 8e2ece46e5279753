#define FM_SOURCE_NAME "lib/LazyAvReport"
// The converter's log line for an FFmpeg library that could not be opened on first use.
#include "LazyAv.h"
#include "engine/FMTools.h"

void LazyAvReportMissing(const char* file)
{
    FM_LOG_STATIC(2, "Load %s failed.\n", file);
}
