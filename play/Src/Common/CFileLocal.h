// A local file of the file layer, over CSFFile.
#pragma once

#include "Common/IFileImpl.h"
#include "SF_Platform/CSFFile.h"

namespace klplay {

class CFileLocal : public IFileImpl {
public:
    int Open(const char* path, int mode) override;
    void Close() override;
    int GetStat(SF_FILE_STAT* stat) override;
    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    int Seek(uint32_t offsetLow, int32_t offsetHigh, int origin) override;

    // Creation time (birth time where the file system keeps one, else the status change
    // time), modification time and size of a path; false when it cannot be read.
    static bool StatPath(const char* path, SF_FILE_STAT* stat);

private:
    CSFFile m_file;
    SF_FILE_STAT m_stat{};
};

} // namespace klplay
