// The process-wide binding of the outside EFS access library, loaded on first use from the
// playback library's folder and never unloaded.
#pragma once

#include <cstdint>

namespace Tarvo::FrameSift {
struct EFS_CONNECT_INFO;
}

namespace klplay {

// What efsGetFileStat fills: 32-bit times at bytes 4 and 8, the 64-bit size at byte 16.
#pragma pack(push, 4)
struct EFS_FILE_STAT {
    uint32_t reserved0;
    uint32_t nCreateTime;
    uint32_t nModifyTime;
    uint32_t reserved12;
    int64_t nFileSize;
    uint8_t reserved[40];
};
#pragma pack(pop)
static_assert(sizeof(EFS_FILE_STAT) == 64, "EFS_FILE_STAT is 64 bytes");

class CEFSGlobal {
public:
    typedef int32_t (*GetLastErrorFn)();
    typedef int32_t (*HandleValidFn)(int64_t handle);
    typedef int64_t (*CreateFn)(const Tarvo::FrameSift::EFS_CONNECT_INFO* info);
    typedef void (*CloseFn)(int64_t handle);
    typedef int64_t (*OpenFileFn)(int64_t session, const char* path, int mode);
    typedef int32_t (*ReadFn)(int64_t file, void* buffer, int32_t length);
    typedef int32_t (*SeekFn)(int64_t file, int64_t offset, int32_t origin);
    typedef int32_t (*GetFileStatFn)(int64_t file, EFS_FILE_STAT* stat); // 1 on success

    static CEFSGlobal& Instance();

    bool IsLoaded() const { return m_loaded; }

    GetLastErrorFn efsGetLastError = nullptr;
    HandleValidFn isEFSHandleValid = nullptr;
    HandleValidFn isEFSFileHandleValid = nullptr;
    CreateFn efsCreate = nullptr;
    CloseFn efsClose = nullptr;
    OpenFileFn efsOpenFile = nullptr;
    CloseFn efsCloseFile = nullptr;
    ReadFn efsRead = nullptr;
    SeekFn efsSeek = nullptr;
    GetFileStatFn efsGetFileStat = nullptr;

private:
    CEFSGlobal();
    bool m_loaded = false;
};

} // namespace klplay
