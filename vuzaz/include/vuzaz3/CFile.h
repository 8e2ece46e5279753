// File object with 32-bit positions and lengths, over the file system chosen for its path.
#pragma once

#include "infracore_export.h"
#include "vuzaz3/IFileSystem.h"

#include <cstdint>

namespace Tarvo {
namespace Vuzaz {

// Gives callers stream-style access through one object, whose state sits behind a pointer to a
// type left incomplete here, so that state can change without altering the size of CFile. Instance
// methods work on that state, while the static ones take paths and need no object.
struct FileInternal;

class INFRACORE_EXPORT CFile {
public:
    // The values 0, 1 and 2 are alternatives, not bits: modeRead is 0, so masking with it proves
    // nothing. The larger values are separate bits to be OR-ed in, as in modeWrite | modeCreate =
    // 0x1001.
    enum OpenFlags : unsigned int {
        modeRead = 0x0,
        modeWrite = 0x1,
        modeReadWrite = 0x2,
        modeNoInherit = 0x80,
        modeCreate = 0x1000,
        modeAppend = 0x2000,
        modeDirect = 0x10000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };
    enum IOMode { ioFull = 0, ioLine = 1, ioNone = 2 };

    CFile();
    virtual ~CFile();
    // A copy would leave two objects holding the same m_internal pointer.
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    virtual bool open(const char* path, unsigned int flags = modeRead);
    virtual void close();
    virtual unsigned char* load(const char* path);
    virtual void unload();
    // The signed result cannot express a count above 2147483647, although size can.
    virtual int32_t read(void* buffer, uint32_t size);
    virtual int32_t write(void const* buffer, uint32_t size);
    virtual void flush();
    // The signed offset reaches at most 2147483647 from begin, while the result can express
    // positions up to 4294967295.
    virtual uint32_t seek(int32_t offset, SeekPosition whence);
    virtual uint32_t getPosition();
    virtual uint32_t getLength();
    virtual char* gets(char* buffer, int32_t size);
    virtual int32_t puts(const char* text);
    virtual bool isOpen();
    virtual int32_t writev(const io_vec* vector, int32_t count);
    virtual bool setvbuf(char* buffer, IOMode mode, unsigned int size);
    // These occupy vtable slots, so removing or reordering virtuals breaks callers already built
    // against this class.
    virtual bool resv1();
    virtual bool resv2();
    virtual bool resv3();
    virtual bool resv4();

    static bool rename(const char* oldPath, const char* newPath);
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    // The three results share one type, so swapped arguments still compile.
    static bool statFS(const char* path, uint64_t& available, uint64_t& total, uint64_t& free);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo& info);
    static bool makeDirectoryRecursively(const char* path);
    static bool removeDirectoryRecursively(const char* path, bool removeSelf);

private:
    FileInternal* m_internal;
};

} // namespace Vuzaz
} // namespace Tarvo
