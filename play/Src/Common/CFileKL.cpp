#include "Common/CFileKL.h"

#include "CInstanceFactory.h"
#include "Common/CFileSystem.h"
#include "Common/SFLog.h"
#include "utils/ByteOrder.h"

#include <cstring>
#include <new>

namespace klplay {

using Tarvo::Utils::ReadLe32;

KLII_HEADER KLII_HEADER::Parse(const uint8_t* bytes, uint32_t length)
{
    KLII_HEADER h;
    uint8_t raw[kBytes] = {};
    if (bytes != nullptr) {
        std::memcpy(raw, bytes, length < kBytes ? length : kBytes);
    }
    h.bValid = std::memcmp(raw, "KLII", 4) == 0;
    h.nDataOffset = int32_t(ReadLe32(raw + 4));
    for (int i = 0; i < kItems; ++i) {
        const uint8_t* e = raw + 12 + 12 * i;
        h.items[i].nType = ReadLe32(e);
        h.items[i].nOffset = int32_t(ReadLe32(e + 4));
        h.items[i].nLength = ReadLe32(e + 8);
    }
    return h;
}

const KLII_INDEX_ITEM* KLII_HEADER::Find(uint32_t type) const
{
    for (const KLII_INDEX_ITEM& item : items) {
        if (item.nType == type) {
            return &item;
        }
    }
    return nullptr;
}

CFileKL::~CFileKL()
{
    Close();
}

void CFileKL::Close()
{
    if (m_handle != nullptr) {
        CFileSystem::Instance()->fclose(m_handle);
        m_handle = nullptr;
    }
}

int CFileKL::GetStat(SF_FILE_STAT* stat)
{
    if (stat == nullptr || m_fileSize == 0) {
        return 0;
    }
    stat->nCreateTime = 0;
    stat->nModifyTime = 0;
    stat->nFileSize = m_fileSize;
    return 1;
}

uint32_t CFileKL::Read(void* buffer, uint32_t count)
{
    if (m_handle == nullptr || buffer == nullptr) {
        return 0;
    }
    return uint32_t(CFileSystem::Instance()->fread(buffer, 1, count, m_handle));
}

int CFileKL::Seek(uint32_t offsetLow, int32_t /*offsetHigh*/, int origin)
{
    if (m_handle == nullptr) {
        return 0;
    }
    long offset = long(int32_t(offsetLow));
    if (origin == 2) {
        offset = -offset;
    }
    return CFileSystem::Instance()->fseek(m_handle, offset, origin) == 0 ? 1 : 0;
}

uint8_t* CFileKL::ReadItem(const KLII_INDEX_ITEM& item, uint32_t* length)
{
    *length = 0;
    // An item outside the file is damage: nothing is read or allocated for it.
    if (item.nOffset < 0 || item.nLength == 0 || uint64_t(item.nOffset) + item.nLength > m_fileSize) {
        return nullptr;
    }
    if (!Seek(uint32_t(item.nOffset), 0, 0)) {
        return nullptr;
    }
    uint8_t* bytes = new (std::nothrow) uint8_t[item.nLength];
    if (bytes == nullptr) {
        SF_LOG(2, "not enough memory\n");
        return nullptr;
    }
    *length = Read(bytes, item.nLength);
    return bytes;
}

int CFileKL::OpenEx(const char* path, int mode, IFileIndexListener* listener)
{
    if (path == nullptr) {
        return 0;
    }
    CFileSystem::Instance()->Hook(path);
    if (mode != kModeRead) {
        return 1;
    }
    Close();
    m_handle = CFileSystem::Instance()->fopen(path, "rb");
    if (m_handle == nullptr) {
        return 0;
    }
    // The disk opens a recording behind its header sectors: where a plain recording's
    // media data begins.
    const long dataStart = CFileSystem::Instance()->ftell(m_handle);
    uint8_t raw[KLII_HEADER::kBytes] = {};
    if (!Seek(0, 0, 0)) {
        return 0;
    }
    const uint32_t got = Read(raw, sizeof raw);
    if (got == 0) {
        return 0;
    }
    CFileSystem::Instance()->fseek(m_handle, 0, 2);
    const int64_t size = CFileSystem::Instance()->ftell64(m_handle);
    m_fileSize = size > 0 ? uint64_t(size) : 0;
    const KLII_HEADER header = KLII_HEADER::Parse(raw, got);
    if (!header.bValid) {
        return Seek(dataStart > 0 ? uint32_t(dataStart) : 0, 0, 0);
    }
    if (listener != nullptr) {
        const KLII_INDEX_ITEM* item = header.Find(1);
        if (item != nullptr) {
            uint32_t length = 0;
            uint8_t* bytes = ReadItem(*item, &length);
            if (bytes != nullptr && length > 0) {
                listener->OnIndexDataInfo(bytes, length, m_fileSize);
            }
            delete[] bytes;
        }
    }
    return Seek(uint32_t(header.nDataOffset), 0, 0);
}

namespace {

// The class is creatable by identifier as soon as the library is loaded.
struct FileKLRegistrar {
    FileKLRegistrar() { CFileKL::RegisterClass(); }
} g_fileKLRegistrar;

} // namespace

void CFileKL::RegisterClass()
{
    CInstanceFactory::Register(
        CInstanceFactory::kFileKLClassId, []() -> void* { return new (std::nothrow) CFileKL(); },
        [](void* object) { delete static_cast<CFileKL*>(object); });
}

} // namespace klplay
