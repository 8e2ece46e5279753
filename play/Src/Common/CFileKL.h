// A recording on a recorder disk, read through the disk file system. A recording may
// begin with a "KLII" header that points to a ready-made frame index (handed to the
// index listener while opening) and to where the media data starts.
#pragma once

#include "Common/IFileImpl.h"

#include <cstdint>

namespace klplay {

#pragma pack(push, 4)
struct KLII_INDEX_ITEM {
    uint32_t nType;    // 1 frame index, 4 event records
    int32_t nOffset;
    uint32_t nLength;
};
#pragma pack(pop)

struct KLII_HEADER {
    static constexpr uint32_t kBytes = 76;
    static constexpr int kItems = 5;
    bool bValid = false;  // the magic "KLII"
    int32_t nDataOffset = 0;
    KLII_INDEX_ITEM items[kItems] = {};

    // Reads the header from the first 76 bytes of a file (missing bytes read as zero).
    static KLII_HEADER Parse(const uint8_t* bytes, uint32_t length);
    // The first item of a type, or null.
    const KLII_INDEX_ITEM* Find(uint32_t type) const;
};

class CFileKL : public IFileImpl {
public:
    ~CFileKL() override;
    int Open(const char*, int) override { return 0; }
    void Close() override;
    int GetStat(SF_FILE_STAT* stat) override;
    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int Seek(uint32_t offsetLow, int32_t offsetHigh, int origin) override;
    int OpenEx(const char* path, int mode, IFileIndexListener* listener) override;

    uint64_t GetFileSize() const { return m_fileSize; }
    // Reads an item whose bytes lie wholly inside the file into a new buffer (delete[]);
    // null, with nothing allocated, for an item outside the file.
    uint8_t* ReadItem(const KLII_INDEX_ITEM& item, uint32_t* length);

    // Registers the class with the instance factory (PLAY_CreateInstance).
    static void RegisterClass();

private:
    void* m_handle = nullptr;
    uint64_t m_fileSize = 0;
};

} // namespace klplay
