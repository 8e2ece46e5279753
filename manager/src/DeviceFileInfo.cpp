/*
 * Converts a listed recording into the SDK's playback record and pushes stream bytes into a play
 * port; both helpers keep nothing between calls.
 */
#include "DeviceFileInfo.h"

#include "klplay/PlayAPI.h"

#include <QThread>
#include <cstring>

DeviceFileInfo MakeDeviceFileInfo(const FileRecord& rec)
{
    DeviceFileInfo info;
    std::memset(&info, 0, sizeof(info));
    info.nChannel = rec.nDevParam1;
    QByteArray name = rec.strFileName.toUtf8();
    // One byte is left for the terminator, which the memset above supplies. name[nLen] is the
    // first byte dropped, so the loop backs up while that byte is a UTF-8 continuation byte.
    int nLen = std::min<int>(name.size(), KLNET_FILE_NAME_LEN - 1);
    while (nLen > 0 && nLen < name.size() && (uchar(name[nLen]) & 0xC0) == 0x80) --nLen;   // keep characters whole
    std::memcpy(info.szFileName, name.constData(), size_t(nLen));
    info.dwFileSize = uint32_t(uint64_t(rec.llFileSize) & 0xFFFFFFFFu);
    static_assert(sizeof(info.stStartTime) == sizeof(rec.stStartTime), "same time layout");
    std::memcpy(&info.stStartTime, &rec.stStartTime, sizeof(info.stStartTime));
    std::memcpy(&info.stEndTime, &rec.stEndTime, sizeof(info.stEndTime));
    info.nDiskPart = rec.nDevParam2;
    info.nFileId = rec.nDevParam3;
    info.byRecordType = uint8_t(rec.nRecordType & 0xFF);
    info.byReserved1 = rec.byReserved1;
    info.byReserved2 = rec.byReserved2;
    info.byFileFlag = rec.byDevParam4;
    return info;
}

int InputStreamData(int nPort, const uint8_t* pBuffer, uint32_t nSize, const std::atomic<bool>* pStop)
{
    for (;;) {
        const int nRet = PLAY_InputData(nPort, pBuffer, nSize);
        // The stop flag is looked at after an attempt, so the data is offered at least once. With
        // a null pStop a full port is retried until the result changes.
        if (nRet || PLAY_GetLastError(nPort) != 40 || (pStop && *pStop)) return nRet;
        QThread::msleep(5);
    }
}
