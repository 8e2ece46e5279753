// What CFile and CLfsFile share: the open file, its file system, position and length.
#pragma once

#include "vuzaz3/IFileSystem.h"

#include <cstdint>

namespace Tarvo {
namespace Vuzaz {
namespace Detail {

struct FileCore {
    void* handle = nullptr;
    unsigned char* contents = nullptr;
    uint64_t length = 0;
    uint64_t position = 0;
    IFileSystem* opt = nullptr;
    bool large = false;       // CLfsFile: pieces and 64-bit messages
    const void* owner = nullptr;

    FileCore(bool isLarge, const void* who);
    ~FileCore();

    bool open(const char* path, unsigned int flags);
    void close();
    unsigned char* load(const char* path);
    void unload();
    int64_t read(void* buffer, uint64_t size);
    int64_t write(const void* buffer, uint64_t size);
    void flush();
    uint64_t seek(int64_t offset, int whence);
    uint64_t getLength();
    char* gets(char* buffer, int64_t size);
    int64_t puts(const char* text);
    int64_t writev(const io_vec* vector, int count);
    bool setvbuf(char* buffer, int mode, unsigned int size);
    int64_t tell();
};

// Static operations shared by both classes.
bool fileRename(const char* oldPath, const char* newPath);
bool fileRemove(const char* path);
bool fileMakeDirectory(const char* path);
bool fileRemoveDirectory(const char* path);
bool fileStatFS(const char* path, uint64_t& available, uint64_t& total, uint64_t& free);
bool fileAccess(const char* path, int mode);
bool fileStat(const char* path, FileInfo& info);

} // namespace Detail
} // namespace Vuzaz
} // namespace Tarvo
