// A file on EFS storage ("efs://user:password@host:port/path") through the EFS access
// library. User names and passwords never reach the log.
#pragma once

#include "Common/IFileImpl.h"

#include <string>

namespace klplay {

class CFileEFS : public IFileImpl {
public:
    // Zero-byte reads asked again before a read reports the end.
    static constexpr int kZeroReadRetries = 20;

    ~CFileEFS() override = default;
    int Open(const char* path, int mode) override;
    void Close() override;
    int GetStat(SF_FILE_STAT* stat) override;
    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int Seek(uint32_t offsetLow, int32_t offsetHigh, int origin) override;

    // The path as it may be logged: the user name and password left out.
    static std::string LoggablePath(const char* path);

private:
    std::string m_host, m_user, m_password, m_file;
    uint16_t m_port = 0;
    int64_t m_session = 0;
    int64_t m_handle = 0;
};

} // namespace klplay
