/*
 * Holds the state of one open file and the stream operations on it, for both the 32-bit and the
 * 64-bit file class. open picks a file system from the path and keeps it in opt, so that later
 * stream calls and the final fclose reach the one that made the handle. position and length are
 * tracked here: reads add their count, writes and seeks ask the stream again, and length grows
 * when position passes it. load builds on open, getLength and read to bring a whole file into
 * memory. The free functions at the end choose a file system anew on each call.
 */
#include "FileCore.h"

#include "../Internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace Tarvo {
namespace Vuzaz {
namespace Detail {

namespace {
const char* const kSource = "src/vuzaz3/file";
// Largest value of a 32-bit signed int: the cap on one fread or fwrite in large mode, and on the
// size given to gets.
const uint64_t kPiece = 2147483647ull;
} // namespace

// The macro uses the name owner from its surroundings, so it works only inside FileCore's members.
// The ## drops the comma when no arguments follow the format.
#define VZ_FILE_LOG(level, fmt, ...)                                                              \
    ::Tarvo::Vuzaz::logFilter((level), "Unknown", kSource, __func__, __LINE__, "",                \
                              "[%s:%d] this:%p tid:%d, " fmt, kSource, __LINE__, owner,           \
                              ::Tarvo::Vuzaz::CThread::getCurrentThreadID(), ##__VA_ARGS__)

// opt starts at the default file system and returns to it after a close or a failed open.
FileCore::FileCore(bool isLarge, const void* who)
    : opt(FileDefaultOpt::instance()), large(isLarge), owner(who)
{
}

FileCore::~FileCore()
{
    close();
    delete[] contents;
    contents = nullptr;
}

int64_t FileCore::tell()
{
    const int64_t p = large ? opt->ftell64(handle) : int64_t(opt->ftell(handle));
    // The -1 of a failed call becomes 0; otherwise the conversion to uint64_t would turn it into a
    // huge position.
    return p < 0 ? 0 : p;
}

// Opens path after closing any earlier file, which stays closed even if the new open fails. The
// low four bits of flags choose the access (0 read, 1 write, 2 both), 0x2000 asks for appending
// and 0x1000 for truncation with access 2. So 0x1002 gives "wb+", 0x2002 gives "ab+" and plain 2
// gives "rb+", which in the default file system needs an existing file.
bool FileCore::open(const char* path, unsigned int flags)
{
    if (handle) {
        close();
    }
    if (contents) {
        unload();
    }
    if (path == nullptr) {
        return false;
    }
    opt = chooseFileSystem(path);
    std::string mode;
    switch (flags & 0xF) {
    case 0:
        mode = "rb";
        break;
    case 1:
        mode = (flags & 0x2000) ? "ab" : "wb";
        break;
    case 2:
        mode = (flags & 0x2000) ? "ab+" : ((flags & 0x1000) ? "wb+" : "rb+");
        break;
    default:
        if (large) {
            VZ_FILE_LOG(2, "CLfsFile::open(): dwFlags(%d) is invalid\n", int(flags));
        } else {
            VZ_FILE_LOG(2, "CFile::open(): dwFlags(%d) is invalid\n", int(flags));
        }
        opt = FileDefaultOpt::instance();
        return false;
    }
    // The default file system turns 'e' into O_CLOEXEC, so the descriptor is not passed on across
    // exec.
    if (flags & 0x80) {
        mode += 'e';
    }
    // This letter is meant for the file system behind opt; the default one strips it before making
    // the stream.
    if (!large && (flags & 0x10000)) {
        mode += 'd';
    }
    handle = opt->fopen(path, mode.c_str());
    if (handle == nullptr) {
        opt = FileDefaultOpt::instance();
        return false;
    }
    position = uint64_t(tell());
    // A stored length of 0, whether set here or left by a failed stat, makes getLength measure the
    // file when asked.
    if ((flags & 0x1000) && !(flags & 0x2000)) {
        length = 0;
    } else {
        FileInfo info;
        length = opt->stat(path, &info) == 0 ? info.size : 0;
    }
    return true;
}

// Does nothing when no file is open, so it can be called twice. It also frees the buffer that load
// returned, and pointers to it end here.
void FileCore::close()
{
    if (handle) {
        opt->fclose(handle);
        handle = nullptr;
        length = 0;
        delete[] contents;
        contents = nullptr;
        position = 0;
        // opt is reset only after fclose, which must reach the file system that opened the handle.
        opt = FileDefaultOpt::instance();
    }
}

void FileCore::unload()
{
    close();
    delete[] contents;
    contents = nullptr;
}

int64_t FileCore::read(void* buffer, uint64_t size)
{
    if (!handle) {
        return -1;
    }
    if (!large) {
        const size_t n = opt->fread(buffer, 1, size_t(size), handle);
        position += n;
        return int64_t(n);
    }
    uint64_t total = 0;
    while (total < size) {
        // A read of 3000000000 bytes is done as 2147483647 and then 852516353. A short but nonzero
        // count just starts another round; only 0 ends the loop early.
        const uint64_t piece = std::min<uint64_t>(size - total, kPiece);
        const size_t n = opt->fread(static_cast<char*>(buffer) + total, 1, size_t(piece), handle);
        if (n == 0) {
            // Mostly the end of the file, which is no error: a trace line only.
            VZ_FILE_LOG(5, "fread stopped,total %jd has read %jd,expected %zu return %zu\n",
                        intmax_t(size), intmax_t(total), size_t(piece), size_t(0));
            break;
        }
        total += n;
    }
    position += total;
    return int64_t(total);
}

int64_t FileCore::write(const void* buffer, uint64_t size)
{
    if (!handle) {
        return -1;
    }
    uint64_t total = 0;
    if (!large) {
        total = opt->fwrite(buffer, 1, size_t(size), handle);
        if (total < size) {
            // Saved before logging, which may change errno.
            const int e = errno;
            logFilter(3, "Unknown", kSource, __func__, __LINE__, "",
                      "fwrite failed, expected:%u, actual:%u,errno=%d, errmsg:%s\n", unsigned(size),
                      unsigned(total), e, std::strerror(e));
        }
    } else {
        while (total < size) {
            const uint64_t piece = std::min<uint64_t>(size - total, kPiece);
            const size_t n = opt->fwrite(static_cast<const char*>(buffer) + total, 1, size_t(piece), handle);
            if (n == 0) {
                VZ_FILE_LOG(3, "fwrite get error,total %jd has write %jd,expected %zu return %zu\n",
                            intmax_t(size), intmax_t(total), size_t(piece), size_t(0));
                break;
            }
            total += n;
        }
    }
    // Asked from the stream instead of added up, because an append stream writes at the end of the
    // file wherever position was before.
    position = uint64_t(tell());
    // Overwriting inside the file leaves length alone: with length 100, ending at 40 keeps 100,
    // while ending at 120 raises it to 120.
    if (position > length) {
        length = position;
    }
    return int64_t(total);
}

void FileCore::flush()
{
    if (!handle) {
        return;
    }
    opt->fflush(handle);
    position = uint64_t(tell());
    if (position > length) {
        length = position;
    }
}

uint64_t FileCore::seek(int64_t offset, int whence)
{
    if (!handle) {
        return 0;
    }
    int64_t target;
    switch (whence) {
    case 0:
        target = offset;
        break;
    case 1:
        target = int64_t(position) + offset;
        break;
    case 2:
        target = int64_t(length) + offset;
        break;
    default:
        return 0;
    }
    // A move to the current position returns without a stream call. Moves from the end are left
    // out, as length is only a tracked value and the stream has to find the real end.
    if (whence != 2 && target == int64_t(position)) {
        return uint64_t(target);
    }
    const int r = large ? opt->fseek64(handle, offset, whence) : opt->fseek(handle, long(offset), whence);
    if (r < 0) {
        return 0;
    }
    position = uint64_t(tell());
    return position;
}

// Treats a stored 0 as not yet known: it seeks to the end, takes the offset there and returns the
// stream to where it was, so position stays valid. An empty file is therefore measured on each
// call.
uint64_t FileCore::getLength()
{
    if (!handle) {
        return 0;
    }
    if (length == 0) {
        const int64_t here = tell();
        const int r = large ? opt->fseek64(handle, 0, 2) : opt->fseek(handle, 0, 2);
        if (r >= 0) {
            length = uint64_t(tell());
        }
        if (large) {
            opt->fseek64(handle, here, 0);
        } else {
            opt->fseek(handle, long(here), 0);
        }
    }
    return length;
}

char* FileCore::gets(char* buffer, int64_t size)
{
    if (!handle || buffer == nullptr || size <= 0) {
        return nullptr;
    }
    // The fgets below takes an int, so a larger size is refused instead of being narrowed.
    if (size > int64_t(kPiece)) {
        VZ_FILE_LOG(3, "Bytes need to be seeked has been over the _MAX_INT_VALUE.\n");
        return nullptr;
    }
    char* r = opt->fgets(buffer, int(size), handle);
    if (r) {
        position += std::strlen(r);
    }
    return r;
}

int64_t FileCore::puts(const char* text)
{
    if (!handle || text == nullptr) {
        return 0;
    }
    const int r = opt->fputs(text, handle);
    // fputs reports no byte count, so the length of the text is added on success.
    if (r != -1) {
        position += std::strlen(text);
    }
    if (position > length) {
        length = position;
    }
    return r;
}

int64_t FileCore::writev(const io_vec* vector, int count)
{
    if (!handle) {
        return -1;
    }
    const int r = opt->writev(fileno(static_cast<FILE*>(handle)), vector, count);
    if (r > 0) {
        position += uint64_t(r);
        if (position > length) {
            length = position;
        }
    }
    return r;
}

bool FileCore::setvbuf(char* buffer, int mode, unsigned int size)
{
    if (!handle) {
        logFilter(3, "Unknown", kSource, __func__, __LINE__, "", "CFile::setvbuf failed, file has not been opened!\n");
        return false;
    }
    if (std::setvbuf(static_cast<FILE*>(handle), buffer, mode, size) != 0) {
        logFilter(3, "Unknown", kSource, __func__, __LINE__, "", "CFile::setvbuf failed\n");
        return false;
    }
    return true;
}

// Reads the whole file into a buffer that this object owns. While a buffer is held, a further call
// returns it without looking at path, so unload comes before loading another file. On success the
// file stays open, and the pointer lasts until close, unload, the next open or destruction. An
// empty file, a failed allocation or a short read gives null.
unsigned char* FileCore::load(const char* path)
{
    if (contents) {
        return contents;
    }
    // The low four bits of 0x2000 are 0, so the mode is "rb"; the append bit matters only for
    // access 1 and 2.
    if (!open(path, 0x2000)) {
        return nullptr;
    }
    // A length of 0 may only mean that stat failed, so the end is measured before the file is
    // taken as empty.
    if (length == 0) {
        getLength();
        seek(0, 0);
    }
    if (length == 0) {
        return nullptr;
    }
    unsigned char* data = new (std::nothrow) unsigned char[size_t(length)];
    if (data == nullptr) {
        return nullptr;
    }
    if (large) {
        opt->fseek64(handle, 0, 0);
    } else {
        opt->fseek(handle, 0, 0);
    }
    position = 0;
    const int64_t got = read(data, length);
    if (got < int64_t(length)) {
        const int e = errno;
        if (large) {
            VZ_FILE_LOG(3, "CLfsFile::load(): length(%ju), ret(%jd), %s\n", uintmax_t(length), intmax_t(got),
                        std::strerror(e));
        } else {
            VZ_FILE_LOG(3, "CFile::load(): length(%d), ret(%d), %s\n", int(length), int(got), std::strerror(e));
        }
        // contents is not set until the read is complete, so unload does not know this buffer and
        // it must be freed separately.
        delete[] data;
        unload();
        return nullptr;
    }
    contents = data;
    return contents;
}

bool fileRename(const char* oldPath, const char* newPath)
{
    // The old path alone chooses the file system, which then receives both paths.
    return oldPath && newPath && chooseFileSystem(oldPath)->rename(oldPath, newPath) == 0;
}

bool fileRemove(const char* path)
{
    // A null path gives false before a file system is looked up; the functions below follow the
    // same rule.
    return path && chooseFileSystem(path)->remove(path) == 0;
}

bool fileMakeDirectory(const char* path)
{
    return path && chooseFileSystem(path)->mkdir(path) == 0;
}

bool fileRemoveDirectory(const char* path)
{
    return path && chooseFileSystem(path)->rmdir(path) == 0;
}

bool fileStatFS(const char* path, uint64_t& available, uint64_t& total, uint64_t& free)
{
    return path && chooseFileSystem(path)->statfs(path, &available, &total, &free) == 0;
}

bool fileAccess(const char* path, int mode)
{
    return path && chooseFileSystem(path)->access(path, mode) == 0;
}

bool fileStat(const char* path, FileInfo& info)
{
    return path && chooseFileSystem(path)->stat(path, &info) == 0;
}

} // namespace Detail
} // namespace Vuzaz
} // namespace Tarvo
