// The common file interface of the playback library's file systems (local files, EFS
// paths, recorder-disk recordings) and the status record they fill.
#pragma once

#include <cstdint>

namespace klplay {

#pragma pack(push, 4)
struct SF_FILE_STAT {
    int64_t nCreateTime;  // seconds since 1970
    int64_t nModifyTime;  // seconds since 1970
    uint64_t nFileSize;
};
#pragma pack(pop)
static_assert(sizeof(SF_FILE_STAT) == 24, "SF_FILE_STAT is 24 bytes");

// Receives the ready-made index of an indexed container while it opens; the bytes are
// freed when the call returns.
class IFileIndexListener {
public:
    virtual ~IFileIndexListener() = default;
    virtual void OnIndexDataInfo(const uint8_t* records, uint32_t length, uint64_t fileSize) = 0;
};

class IFileImpl {
public:
    static constexpr int kModeRead = 1;
    static constexpr int kModeWrite = 2;

    virtual ~IFileImpl() = default;
    // 1 opened, 0 not.
    virtual int Open(const char* path, int mode) = 0;
    virtual void Close() = 0;
    virtual int GetStat(SF_FILE_STAT* stat) = 0;
    // Bytes read, 0 on failure or at the end.
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
    // origin 0 start, 1 current, 2 end (the offset counts backwards); non-zero on success.
    virtual int Seek(uint32_t offsetLow, int32_t offsetHigh, int origin) = 0;
    virtual int OpenEx(const char* path, int mode, IFileIndexListener* /*listener*/) { return Open(path, mode); }
};

inline int64_t JoinOffset(uint32_t low, int32_t high)
{
    return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

} // namespace klplay
