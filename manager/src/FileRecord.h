#pragma once
// One recording as the recordings pages list it: from the PC's database or from a recorder.
#include "CsCommon.h"

#include <QString>
#include <QVector>
#include <cstdint>

// Record type codes (Records.RecordType); -1 as a search filter means every type.
enum { RECORD_TYPE_VIDEO = 0, RECORD_TYPE_PICTURE = 9, RECORD_TYPE_AUDIO = 18, RECORD_TYPE_ALL = -1 };

struct FileRecord {
    int32_t nDevParam1 = 0;
    QString strFileName;
    int64_t llFileSize = 0;
    DeviceTime stStartTime;
    DeviceTime stEndTime;
    int32_t nDevParam2 = 0;
    int32_t nDevParam3 = 0;
    int32_t nRecordType = 0;
    uint8_t byReserved1 = 0;
    uint8_t byReserved2 = 0;
    uint8_t byDevParam4 = 0;
    QString strFilePath;
    QString strUserName;
    bool bBackedUp = false;
    QString strDevPath;
};

typedef QVector<FileRecord> FileRecordList;
