#include "Common/CFileSystem.h"

#include "klfs/klfs.h"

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
    // The foundation keeps a small table: bind each path once.
    if (path != nullptr && Tarvo::Vuzaz::chooseFileSystem(path) != this) {
        Tarvo::Vuzaz::hookFileSystem(path, this);
    }
}

} // namespace klplay
