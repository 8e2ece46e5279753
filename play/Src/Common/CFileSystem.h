// The foundation's file-system interface over the recorder disk file system, so that code
// which opens files by path (the built-in parser) reaches recorder-disk recordings. Only
// reading is served.
#pragma once

#include "vuzaz3/IFileSystem.h"

namespace klplay {

class CFileSystem : public Tarvo::Vuzaz::IFileSystem {
public:
    static CFileSystem* Instance();

    void* fopen(const char* path, const char* mode) override;
    int fclose(void* file) override;
    size_t fread(void* buffer, size_t size, size_t count, void* file) override;
    size_t fwrite(const void*, size_t, size_t, void*) override { return 0; }
    int fflush(void*) override { return 0; }
    int fseek(void* file, long offset, int whence) override;
    long ftell(void* file) override;
    char* fgets(char*, int, void*) override { return nullptr; }
    int fputs(const char*, void*) override { return -1; }
    int rename(const char*, const char*) override { return -1; }
    int remove(const char*) override { return -1; }
    long findfirst(const char*, Tarvo::Vuzaz::FileInfo*) override { return -1; }
    int findnext(long, Tarvo::Vuzaz::FileInfo*) override { return -1; }
    int findclose(long) override { return -1; }
    int mkdir(const char*) override { return -1; }
    int rmdir(const char*) override { return -1; }
    int statfs(const char*, uint64_t*, uint64_t*, uint64_t*) override { return -1; }
    int access(const char*, int) override { return -1; }
    int stat(const char*, Tarvo::Vuzaz::FileInfo*) override { return -1; }
    int fseek64(void* file, int64_t offset, int whence) override;
    int64_t ftell64(void* file) override;
    // Binds a recorder-disk path's partition (or the path) to this file system, once.
    void Hook(const char* path);
};

} // namespace klplay
