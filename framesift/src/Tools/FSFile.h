// Files of the stream parser: one small interface for local files and files on EFS
// storage ("efs://user:password@host:port/file"), chosen from the path by
// CreateFileManipulate and held through a reference-counting pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tools/FSMutex.h"
#include "memory/CPageBuffer.h"

namespace Tarvo {
namespace FrameSift {

// Open modes: 0 read, 1 write, 2 read and write, 3 read and write (created or emptied),
// 4 write (created or emptied).
enum FS_FILE_MODE : int {
    FS_FILE_READ = 0,
    FS_FILE_WRITE = 1,
    FS_FILE_READ_WRITE = 2,
    FS_FILE_CREATE_READ_WRITE = 3,
    FS_FILE_CREATE_WRITE = 4,
};

template <typename T>
class CFSSmartPtr;

class IFileManipulate {
public:
    virtual ~IFileManipulate();
    virtual bool Open(const char* path, int mode) = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual int64_t Write(const void* buffer, int64_t length) = 0;
    virtual int64_t Read(void* buffer, int64_t length) = 0;
    virtual int64_t GetLength() = 0;
    // origin: 0 begin, 1 current, 2 end.
    virtual bool Seek(int64_t offset, int origin) = 0;
    // The path given to Open.
    virtual const char* GetFileName() = 0;
    // Reads at an absolute offset; bytes read. Readers that share one object with others
    // call this (the default seeks and reads; local files do both under their own lock).
    virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t length);
    // A second object on the same file, opened for reading, with a position of its own
    // (the read-back of the file analyzers). The default opens GetFileName() again.
    virtual CFSSmartPtr<IFileManipulate> Reopen();
    // Up to `length` bytes from the current position without copying them: a read-only
    // view that stays valid until the next ReadView that gives a view, or Close, with the
    // position moved past it; *got gives its length. Null (and *got 0) when the object
    // offers no view here or the position is at the end: the caller then reads instead.
    virtual const uint8_t* ReadView(int64_t length, int64_t* got);
};

// Reference-counting pointer: the object is deleted with its last reference.
template <typename T>
class CFSSmartPtr {
public:
    CFSSmartPtr() = default;
    explicit CFSSmartPtr(T* object) : m_ptr(object) {}
    template <typename U>
    CFSSmartPtr(const CFSSmartPtr<U>& other) : m_ptr(other.Shared())
    {
    }
    T* Get() const { return m_ptr.get(); }
    T* operator->() const { return m_ptr.get(); }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    long UseCount() const { return m_ptr.use_count(); }
    void Reset() { m_ptr.reset(); }
    const std::shared_ptr<T>& Shared() const { return m_ptr; }

private:
    std::shared_ptr<T> m_ptr;
};

struct LocalFileImpl;

// A local file over the foundation's large-file class, so that paths bound to another file
// system by the foundation's hook are read through it. Only regular files and block devices
// open (a pipe or a folder is refused without blocking).
class CFSFile : public IFileManipulate {
public:
    CFSFile();
    ~CFSFile() override;
    CFSFile(const CFSFile&) = delete;
    CFSFile& operator=(const CFSFile&) = delete;

    bool Open(const char* path, int mode) override;
    bool Close() override;
    bool IsOpen() override;
    int64_t Write(const void* buffer, int64_t length) override;
    int64_t Read(void* buffer, int64_t length) override;
    int64_t GetLength() override;
    bool Seek(int64_t offset, int origin) override;
    const char* GetFileName() override;
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override;
    // A file of the default file system opened for reading is read window by window into
    // one buffer of the object's own, one positioned read a view (a file cut short by
    // someone else ends the reading instead of faulting; a growing file is followed).
    // Hooked paths give no view: callers read through the hook.
    const uint8_t* ReadView(int64_t length, int64_t* got) override;

private:
    // Whether the path may be opened: false for what exists and is neither a regular file
    // nor a block device (a pipe would block the open).
    static bool OpenableKind(const char* path, bool local);

    std::string m_path;
    CFSMutex m_mutex;
    LocalFileImpl* m_file;
    int m_readFd = -1;  // positioned reads (pread) of a file of the default file system opened for reading
    int64_t m_readPos = 0;              // position of Read and ReadView on m_readFd
    Tarvo::Memory::CPageBuffer m_view;  // the bytes of the last view
};

// A read-only file over bytes in memory (shared by every object Reopen gives), so that
// analyzers run on data that never was a file. GetFileName gives the name it was made with.
class CFSMemFile : public IFileManipulate {
public:
    CFSMemFile(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string name);
    CFSMemFile(const uint8_t* data, size_t length, std::string name = "memory");
    bool Open(const char* path, int mode) override;
    bool Close() override;
    bool IsOpen() override { return m_open; }
    int64_t Write(const void* buffer, int64_t length) override;
    int64_t Read(void* buffer, int64_t length) override;
    int64_t GetLength() override;
    bool Seek(int64_t offset, int origin) override;
    const char* GetFileName() override { return m_name.c_str(); }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t length) override;
    CFSSmartPtr<IFileManipulate> Reopen() override;
    const uint8_t* ReadView(int64_t length, int64_t* got) override;

private:
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    std::string m_name;
    int64_t m_position = 0;
    bool m_open = true;
};

// Stands in when nothing could be opened: every operation fails, GetLength gives 1 and
// GetFileName "Null", so callers stop cleanly.
class CNullFileManip : public IFileManipulate {
public:
    bool Open(const char* path, int mode) override;
    bool Close() override;
    bool IsOpen() override;
    int64_t Write(const void* buffer, int64_t length) override;
    int64_t Read(void* buffer, int64_t length) override;
    int64_t GetLength() override;
    bool Seek(int64_t offset, int origin) override;
    const char* GetFileName() override;
    CFSSmartPtr<IFileManipulate> Reopen() override;
};

// A null path gives a CNullFileManip; a path beginning "efs://" an EFS file (read mode
// only); any other path a local file. What cannot be opened gives a CNullFileManip.
CFSSmartPtr<IFileManipulate> CreateFileManipulate(const char* path, int mode);

} // namespace FrameSift
} // namespace Tarvo
