// A file over a POSIX descriptor. Access and creation take the Windows values the
// callers use (GENERIC_READ/WRITE, CREATE_ALWAYS, OPEN_EXISTING, ...).
#pragma once

#include <cstdint>

namespace klplay {

class CSFFile {
public:
    static constexpr uint32_t kGenericRead = 0x80000000u;
    static constexpr uint32_t kGenericWrite = 0x40000000u;
    static constexpr uint32_t kCreateNew = 1;
    static constexpr uint32_t kCreateAlways = 2;
    static constexpr uint32_t kOpenExisting = 3;
    static constexpr uint32_t kOpenAlways = 4;
    static constexpr uint32_t kTruncateExisting = 5;

    CSFFile();
    virtual ~CSFFile();
    CSFFile(const CSFFile&) = delete;
    CSFFile& operator=(const CSFFile&) = delete;

    int SFCreateFile(const char* path, uint32_t access, uint32_t shareMode, uint32_t creation, uint32_t flags);
    void SFCloseFile();
    uint32_t SFReadFile(void* buffer, uint32_t count);
    uint32_t SFWriteFile(const void* buffer, uint32_t count);
    // origin 0 begin, 1 current, 2 end (offset counted backwards from the end).
    int SFSeekFile(int64_t offset, int origin);
    int SFGetFileSize(uint32_t* high, uint32_t* low);
    int SFIsInvalid() const;

    static int SFCreateDirectory(const char* path);
    // 0 with the size and modification time filled, -1 when the path cannot be read.
    static int SFStat(const char* path, int64_t* size, int64_t* modified);
    static int SFAccess(const char* path, int mode);

private:
    int m_fd = -1;
};

} // namespace klplay
