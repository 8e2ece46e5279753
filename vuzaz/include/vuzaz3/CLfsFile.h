// File object with 64-bit positions and lengths (large files).
#pragma once

#include "infracore_export.h"
#include "vuzaz3/IFileSystem.h"

#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

struct LfsFileInternal;

class INFRACORE_EXPORT CLfsFile {
public:
    // Flags of open: low four bits 0 read ("rb"), 1 write ("wb", "ab" with modeAppend),
    // 2 read and write ("rb+"; "wb+" with modeCreate; "ab+" with both); modeNoInherit keeps
    // the descriptor from child processes.
    enum OpenFlags : unsigned int {
        modeRead = 0x0,
        modeWrite = 0x1,
        modeReadWrite = 0x2,
        modeNoInherit = 0x80,
        modeCreate = 0x1000,
        modeAppend = 0x2000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };
    enum IOMode { ioFull = 0, ioLine = 1, ioNone = 2 };

    CLfsFile();
    virtual ~CLfsFile();
    // Copying would share one open file between two owners: not allowed.
    CLfsFile(const CLfsFile&) = delete;
    CLfsFile& operator=(const CLfsFile&) = delete;

    virtual bool open(const char* path, unsigned int flags = modeRead);
    virtual void close();
    virtual unsigned char* load(const char* path);
    virtual void unload();
    virtual int64_t read(void* buffer, uint64_t size);
    virtual int64_t write(void const* buffer, uint64_t size);
    virtual void flush();
    virtual uint64_t seek(int64_t offset, int whence);
    virtual uint64_t getPosition();
    virtual uint64_t getLength();
    virtual char* gets(char* buffer, int64_t size);
    virtual int64_t puts(const char* text);
    virtual bool isOpen();
    virtual int64_t writev(const io_vec* vector, int32_t count);
    virtual bool setvbuf(char* buffer, IOMode mode, unsigned int size);
    virtual bool resv1();
    virtual bool resv2();
    virtual bool resv3();
    virtual bool resv4();

    static bool rename(const char* oldPath, const char* newPath);
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t& available, uint64_t& total, uint64_t& free);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo& info);

private:
    LfsFileInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
