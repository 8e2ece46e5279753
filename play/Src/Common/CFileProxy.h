// The file front of a source: picks the file system by the path, owns its file object and
// passes the file operations on.
#pragma once

#include "Common/IFileImpl.h"

namespace klplay {

class CFileProxy {
public:
    CFileProxy() = default;
    ~CFileProxy() { Close(); }
    CFileProxy(const CFileProxy&) = delete;
    CFileProxy& operator=(const CFileProxy&) = delete;

    // 0 when a file object is held already, the path is null or its kind has none;
    // otherwise the file object's OpenEx. A failed file object stays held until Close.
    int Open(const char* path, int mode, IFileIndexListener* listener);
    void Close();
    int GetStat(SF_FILE_STAT* stat);
    uint32_t Read(void* buffer, uint32_t count);
    int Seek(uint32_t offsetLow, int32_t offsetHigh, int origin);
    bool IsOpen() const { return m_bOpen; }
    // SF_PATH_TYPE of the path given to Open (0 before).
    int GetType() const { return m_type; }

private:
    IFileImpl* m_impl = nullptr;
    bool m_bOpen = false;
    int m_type = 0;
};

} // namespace klplay
