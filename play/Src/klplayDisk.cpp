// The exported recorder-disk functions: start the disk file system on the disks that
// hold recorder volumes, report their space, search recordings, read the tag and channel
// items of the reserved areas and format a disk; and the event records of an indexed
// container file. They take no port; every call into the
// file system holds the process-wide disk lock of the file system, the same lock its
// own hooks and its file-system object's reads take.
#include "CInstanceFactory.h"
#include "Common/CFileKL.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "klfs/klfs.h"
#include "klplay/PlayAPI.h"
#include "utils/ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::WriteLe32;

namespace {

// Every call into the file system holds its one disk lock (klfs), which the file
// system's hooks and its file-system object take as well.
using DiskGuard = klplay::kl_disk_guard;

constexpr uint32_t kItemRoom = 10;               // reserved items asked for per partition
constexpr size_t kTagBufferBytes = 0xA00000;     // the whole "Tagex" item
constexpr size_t kTagBitmapOffset = 16;          // 1024 words, one bit per tag slot
constexpr uint32_t kTagSlots = 32768;
constexpr size_t kTagHeadOffset = 0x100000;      // 32-byte head per slot
constexpr size_t kTagBodyOffset = 0x200000;      // 256-byte body per slot
constexpr size_t kTagRecordBytes = 420;
constexpr size_t kTagPartitionOffset = 416;
constexpr size_t kChannelBufferBytes = 0x100000; // the whole "chinfo" item
constexpr int kChannelRecords = 2048;
constexpr size_t kChannelRecordBytes = 512;

// Item names are stored in 8 bytes, zero-padded: only the exact name matches.
bool ItemNamed(const klplay::kl_rev_item_info& item, const char* name)
{
    const size_t n = std::strlen(name);
    return n <= sizeof item.name && std::memcmp(item.name, name, n) == 0 &&
           (n == sizeof item.name || item.name[n] == '\0');
}

// Reads the named reserved-area item of a partition into buf (at most its size; the rest
// stays zero). False when the partition has no such item or it cannot be read.
bool ReadItem(int disk, int part, const char* name, uint8_t* buf, size_t size)
{
    klplay::kl_rev_item_info items[kItemRoom]{};
    uint32_t count = kItemRoom;
    if (klplay::rev_manager_read_items(disk, part, items, &count) != 0) {
        return false;
    }
    for (uint32_t i = 0; i < std::min(count, kItemRoom); ++i) {
        if (!ItemNamed(items[i], name)) {
            continue;
        }
        const uint32_t sectors = uint32_t(std::min<uint64_t>(items[i].sectors, size / 512));
        return sectors > 0 && klplay::rev_manager_read_content(disk, part, items[i].offset, sectors, buf) == 0;
    }
    return false;
}

// The work behind PLAY_InitDisk: the settings file beside the library may also list
// disks; then the file system's own disk initialisation. The disk count, 0 on failure.
int KLInitDisk()
{
    DiskGuard guard;
    char folder[1024];
    klplay::CSFSystem::SFGetModulePath(reinterpret_cast<const void*>(&KLInitDisk), folder, sizeof folder);
    klplay::ide_set_config_file(std::string(folder) + "PlayConfig.ini");
    return klplay::KLInitDisk();
}

} // namespace

extern "C" {

int PLAY_InitDisk(void)
{
    SF_LOG(5, "Enter PLAY_InitDisk\n");
    return KLInitDisk();
}

int PLAY_GetDriveSpaceInfo(uint32_t* pTotal, uint32_t* pFree)
{
    klplay::kl_fs_info info{};
    {
        DiskGuard guard;
        klplay::kl_get_fs_info(&info);
    }
    if (pTotal != nullptr) {
        *pTotal = info.total_mb;
    }
    if (pFree != nullptr) {
        *pFree = info.free_mb;
    }
    return 1;
}

int PLAY_QueryFileList(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7,
                       intptr_t a8)
{
    SF_LOG(5, "Enter PLAY_QueryFileList\n");
    DiskGuard guard;
    return klplay::kl_file_search_all(uint32_t(a1), klplay::kl_time(a2), klplay::kl_time(a3), reinterpret_cast<int*>(a4),
                                      reinterpret_cast<klplay::kl_file_info*>(a5), uint8_t(a6), uint8_t(a7),
                                      uint32_t(a8));
}

int PLAY_QueryTagInfo(int nDisk, void* pTags, uint32_t nCount)
{
    SF_LOG(5, "Enter PLAY_QueryTagInfo\n");
    if (pTags == nullptr || nCount == 0) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> holder(new (std::nothrow) uint8_t[kTagBufferBytes]);
    uint8_t* buf = holder.get();
    if (buf == nullptr) {
        SF_LOG(2, "not enough memory\n");
        return 0;
    }
    auto* out = static_cast<uint8_t*>(pTags);
    uint32_t filled = 0;
    {
        DiskGuard guard;
        for (int part = 0; part < 4 && filled < nCount; ++part) {
            std::memset(buf, 0, kTagBufferBytes);
            if (!ReadItem(nDisk, part, "Tagex", buf, kTagBufferBytes)) {
                continue;
            }
            for (uint32_t slot = 0; slot < kTagSlots && filled < nCount; ++slot) {
                const uint32_t word = ReadLe32(buf + kTagBitmapOffset + (slot / 32) * 4);
                if ((word >> (slot % 32) & 1u) == 0) {
                    continue;
                }
                uint8_t* rec = out + size_t(filled) * kTagRecordBytes;
                std::memcpy(rec, buf + kTagHeadOffset + size_t(slot) * 32, 32);
                std::memcpy(rec + 32, buf + kTagBodyOffset + size_t(slot) * 256, 256);
                WriteLe32(rec + kTagPartitionOffset, uint32_t(part));
                ++filled;
            }
        }
    }
    return int(filled);
}

int PLAY_QueryChannelInfo(int nDisk, uint8_t* pData)
{
    SF_LOG(5, "Enter PLAY_QueryChannelInfo\n");
    if (pData == nullptr) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChannelBufferBytes]);
    if (buf == nullptr) {
        SF_LOG(2, "not enough memory\n");
        return 0;
    }
    std::memset(buf.get(), 0, kChannelBufferBytes);
    {
        DiskGuard guard;
        if (!ReadItem(nDisk, 0, "chinfo", buf.get(), kChannelBufferBytes)) {
            return 0;
        }
    }
    std::memcpy(pData, buf.get(), size_t(kChannelRecords) * kChannelRecordBytes);
    return kChannelRecords;
}

int PLAY_FormatDisk(int disk, int mode)
{
    SF_LOG(5, "Enter PLAY_FormatDisk\n");
    DiskGuard guard;
    if (mode == 0) {
        return klplay::kl_format_disk(disk) == 0 ? 1 : 0;
    }
    if (mode == 1) {
        return klplay::kl_format_clean(disk) == 0 ? 1 : 0;
    }
    return 0;
}

int PLAY_QueryEventRecord(const char* sFileName, void* pEventRecords)
{
    SF_LOG(5, "Enter PLAY_QueryEventRecord\n");
    // The event records of an indexed container (its item of type 4), copied into the
    // caller's 524288-byte block; anything that is not such a container leaves the block.
    constexpr uint32_t kEventBlockBytes = 524288;
    auto* file = static_cast<klplay::CFileKL*>(klplay::CInstanceFactory::Create(klplay::CInstanceFactory::kFileKLClassId));
    if (file == nullptr) {
        return 1;
    }
    if (sFileName != nullptr && pEventRecords != nullptr && file->OpenEx(sFileName, 1, nullptr) && file->Seek(0, 0, 0)) {
        uint8_t raw[klplay::KLII_HEADER::kBytes] = {};
        const uint32_t got = file->Read(raw, sizeof raw);
        const klplay::KLII_HEADER header = klplay::KLII_HEADER::Parse(raw, got);
        const klplay::KLII_INDEX_ITEM* item = header.bValid ? header.Find(4) : nullptr;
        if (item != nullptr) {
            uint32_t length = 0;
            uint8_t* bytes = file->ReadItem(*item, &length);
            if (bytes != nullptr && length > 0) {
                std::memcpy(pEventRecords, bytes, std::min(length, kEventBlockBytes));
            }
            delete[] bytes;
        }
    }
    file->Close();
    klplay::CInstanceFactory::Destroy(file);
    return 1;
}

} // extern "C"
