#include "Common/CFileSystem.h"

#include "klfs/klfs.h"

#include <string>

namespace klplay {

CFileSystem* CFileSystem::Instance()
{
    static CFileSystem instance;
    return &instance;
}

void* CFileSystem::fopen(const char* path, const char* /*mode*/)
{
    return kl_get_file_system_ops()->open(path, "rb");
}

int CFileSystem::fclose(void* file)
{
    return file ? kl_get_file_system_ops()->close(file) : -1;
}

size_t CFileSystem::fread(void* buffer, size_t size, size_t count, void* file)
{
    if (file == nullptr || buffer == nullptr || size == 0) {
        return 0;
    }
    return kl_get_file_system_ops()->read(buffer, 1, size * count, file) / size;
}

int CFileSystem::fseek(void* file, long offset, int whence)
{
    return file ? kl_get_file_system_ops()->seek(file, offset, whence) : -1;
}

long CFileSystem::ftell(void* file)
{
    return file ? kl_get_file_system_ops()->tell(file) : -1;
}

int CFileSystem::fseek64(void* file, int64_t offset, int whence)
{
    return file ? kl_get_file_system_ops()->seek64(file, offset, whence) : -1;
}

int64_t CFileSystem::ftell64(void* file)
{
    return file ? kl_get_file_system_ops()->tell64(file) : -1;
}

void CFileSystem::Hook(const char* path)
{
    if (path == nullptr) {
        return;
    }
    // The foundation keeps a small table (31 bindings): bind the partition's prefix
    // ("/mnt/ide" + disk letter + partition number + "/") once, or else the path once.
    std::string prefix(path);
    static const char kDisk[] = "/mnt/ide";
    if (prefix.compare(0, sizeof kDisk - 1, kDisk) == 0) {
        const size_t slash = prefix.find('/', sizeof kDisk - 1);
        if (slash != std::string::npos) {
            prefix.resize(slash + 1);
        }
    }
    if (Tarvo::Vuzaz::chooseFileSystem(prefix.c_str()) != this) {
        Tarvo::Vuzaz::hookFileSystem(prefix.c_str(), this);
    }
}

} // namespace klplay
