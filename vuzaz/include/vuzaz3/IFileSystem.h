// The file-system interface under every file access of the library, modelled on the C
// library's stream functions, and the table of path prefixes bound to other file systems.
#pragma once

#include "infracore_export.h"

#include <cstddef>
#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

// Filled by the search and status operations.
struct FileInfo {
    char name[260];        // file name (search) or the path asked for (status)
    uint32_t attributes;   // search: find attributes below; status: the file mode word
    int64_t creationTime;  // seconds since 1970
    int64_t accessTime;
    int64_t modificationTime;
    uint64_t size;
};
static_assert(sizeof(FileInfo) == 296, "FileInfo is 296 bytes");

enum FileAttribute : uint32_t {
    fileAttrReadOnly = 0x01,
    fileAttrHidden = 0x02,
    fileAttrSystem = 0x04,
    fileAttrDirectory = 0x10,
    fileAttrArchive = 0x20,
};

// One piece of a vectored write (same layout as struct iovec).
struct io_vec {
    void* iov_base;
    size_t iov_len;
};

class INFRACORE_EXPORT IFileSystem {
public:
    virtual ~IFileSystem();
    virtual void* fopen(const char* path, const char* mode) = 0;
    virtual int fclose(void* file) = 0;
    virtual size_t fread(void* buffer, size_t size, size_t count, void* file) = 0;
    virtual size_t fwrite(const void* buffer, size_t size, size_t count, void* file) = 0;
    virtual int fflush(void* file) = 0;
    virtual int fseek(void* file, long offset, int whence) = 0;
    virtual long ftell(void* file) = 0;
    virtual char* fgets(char* buffer, int size, void* file) = 0;
    virtual int fputs(const char* text, void* file) = 0;
    virtual int rename(const char* oldPath, const char* newPath) = 0;
    virtual int remove(const char* path) = 0;
    virtual long findfirst(const char* pattern, FileInfo* info) = 0;
    virtual int findnext(long handle, FileInfo* info) = 0;
    virtual int findclose(long handle) = 0;
    virtual int mkdir(const char* path) = 0;
    virtual int rmdir(const char* path) = 0;
    virtual int statfs(const char* path, uint64_t* available, uint64_t* total, uint64_t* free) = 0;
    virtual int access(const char* path, int mode) = 0;
    virtual int stat(const char* path, FileInfo* info) = 0;
    virtual int writev(int fd, const io_vec* vector, int count);
    virtual int fseek64(void* file, int64_t offset, int whence);
    virtual int64_t ftell64(void* file);
};

// The default file system over the C library and the operating system.
class INFRACORE_EXPORT FileDefaultOpt : public IFileSystem {
public:
    static FileDefaultOpt* instance();

    void* fopen(const char* path, const char* mode) override;
    int fclose(void* file) override;
    size_t fread(void* buffer, size_t size, size_t count, void* file) override;
    size_t fwrite(const void* buffer, size_t size, size_t count, void* file) override;
    int fflush(void* file) override;
    int fseek(void* file, long offset, int whence) override;
    long ftell(void* file) override;
    char* fgets(char* buffer, int size, void* file) override;
    int fputs(const char* text, void* file) override;
    int rename(const char* oldPath, const char* newPath) override;
    int remove(const char* path) override;
    long findfirst(const char* pattern, FileInfo* info) override;
    int findnext(long handle, FileInfo* info) override;
    int findclose(long handle) override;
    int mkdir(const char* path) override;
    int rmdir(const char* path) override;
    int statfs(const char* path, uint64_t* available, uint64_t* total, uint64_t* free) override;
    int access(const char* path, int mode) override;
    int stat(const char* path, FileInfo* info) override;
    int writev(int fd, const io_vec* vector, int count) override;
    int fseek64(void* file, int64_t offset, int whence) override;
    int64_t ftell64(void* file) override;
};

// Binds fs to paths beginning with prefix (at most 255 characters); a null fs unbinds the
// first entry with that prefix. 31 bindings at most; the first matching prefix wins.
INFRACORE_EXPORT void hookFileSystem(const char* prefix, IFileSystem* fs);
// The file system that serves path.
INFRACORE_EXPORT IFileSystem* chooseFileSystem(const char* path);

} // namespace Vuzaz
} // namespace Tarvo
