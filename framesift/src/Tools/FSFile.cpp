// Local files, the null file and the choice between local and EFS files.
#include "Tools/FSFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Tools/FSLog.h"
#include "Tools/EfsFile.h"

#include "vuzaz3/CLfsFile.h"
#include "vuzaz3/IFileSystem.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\Tools\\FSFile";
// The foundation's open flags for modes 0 to 4.
constexpr unsigned kModeFlags[] = {0x80, 0x81, 0x82, 0x1082, 0x1081};

// Bytes of one view at most: one buffer, reused, small enough to stay in the processor's
// L2 cache while the kernel copies the file into it and the parser reads it.
constexpr int64_t kViewWindow = 512 << 10;

bool OpenableMode(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

// Reads up to `length` bytes at `offset`; what it got (short at the end of the file).
int64_t PreadAll(int fd, uint8_t* out, int64_t length, int64_t offset)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}
} // namespace

IFileManipulate::~IFileManipulate() = default;

int64_t IFileManipulate::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    if (offset < 0 || !Seek(offset, 0)) return 0;
    return Read(buffer, length);
}

CFSSmartPtr<IFileManipulate> IFileManipulate::Reopen() { return CreateFileManipulate(GetFileName(), FS_FILE_READ); }

const uint8_t* IFileManipulate::ReadView(int64_t, int64_t* got)
{
    if (got) *got = 0;
    return nullptr;
}

struct LocalFileImpl {
    Tarvo::Vuzaz::CLfsFile file;
    bool open(const char* path, unsigned flags) { return file.open(path, flags); }
    void close() { file.close(); }
    bool isOpen() { return file.isOpen(); }
    int64_t read(void* b, uint64_t n) { return file.read(b, n); }
    int64_t write(const void* b, uint64_t n) { return file.write(b, n); }
    void seek(int64_t offset, int origin) { file.seek(offset, origin); }
    int64_t position() { return static_cast<int64_t>(file.getPosition()); }
    int64_t length() { return static_cast<int64_t>(file.getLength()); }
};

CFSFile::CFSFile() : m_file(new LocalFileImpl) {}

CFSFile::~CFSFile()
{
    Close();
    delete m_file;
}

bool CFSFile::OpenableKind(const char* path, bool local)
{
    if (local) {
        struct stat st {};
        return ::stat(path, &st) != 0 || OpenableMode(st.st_mode);
    }
    // A hooked file system tells the kind by the mode word of its status, when it gives one.
    Tarvo::Vuzaz::FileInfo info{};
    if (Tarvo::Vuzaz::chooseFileSystem(path)->stat(path, &info) != 0) return true;
    const mode_t mode = static_cast<mode_t>(info.attributes);
    return (mode & S_IFMT) == 0 || OpenableMode(mode);
}

bool CFSFile::Open(const char* path, int mode)
{
    Close();
    m_path = path ? path : "";
    if (!path || mode < 0 || mode > 4) return false;
    const bool local = Tarvo::Vuzaz::chooseFileSystem(path) == Tarvo::Vuzaz::FileDefaultOpt::instance();
    if (!OpenableKind(path, local)) {
        FS_LOG(FS_LOG_ERROR, kSource, "[Open] %s is neither a regular file nor a block device", path);
        return false;
    }
    int fd = -1;
    if (local && mode == FS_FILE_READ) {
        // Opened without blocking and checked by what was opened, so that a pipe put in the
        // file's place meanwhile never stalls the open.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !OpenableMode(st.st_mode)) {
            FS_LOG(FS_LOG_ERROR, kSource, "[Open] %s is neither a regular file nor a block device", path);
            ::close(fd);
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    m_file->open(path, kModeFlags[mode]);
    if (!m_file->isOpen()) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    CFSAutoMutexLock lock(m_mutex);
    m_readFd = fd;
    m_readPos = 0;
    return true;
}

bool CFSFile::Close()
{
    m_path.clear();
    CFSAutoMutexLock lock(m_mutex);
    m_view.reset();
    m_readPos = 0;
    if (m_readFd >= 0) {
        ::close(m_readFd);
        m_readFd = -1;
    }
    if (!m_file->isOpen()) return false;
    m_file->close();
    return true;
}

bool CFSFile::IsOpen() { return m_file->isOpen(); }

int64_t CFSFile::Write(const void* buffer, int64_t length)
{
    if (!m_file->isOpen() || !buffer || length <= 0) return 0;
    const int64_t n = m_file->write(buffer, static_cast<uint64_t>(length));
    return n > 0 ? n : 0;
}

int64_t CFSFile::Read(void* buffer, int64_t length)
{
    if (!m_file->isOpen() || !buffer || length <= 0) return 0;
    {
        // A local file opened for reading: positioned reads, and the end of the file is no
        // error to report.
        CFSAutoMutexLock lock(m_mutex);
        if (m_readFd >= 0) {
            const int64_t n = PreadAll(m_readFd, static_cast<uint8_t*>(buffer), length, m_readPos);
            if (n > 0) m_readPos += n;
            return n;
        }
    }
    const int64_t n = m_file->read(buffer, static_cast<uint64_t>(length));
    return n > 0 ? n : 0;
}

int64_t CFSFile::GetLength()
{
    if (!m_file->isOpen()) return 0;
    return m_file->length();
}

bool CFSFile::Seek(int64_t offset, int origin)
{
    if (!m_file->isOpen()) return false;
    if (origin < 0 || origin > 2) return true;
    CFSAutoMutexLock lock(m_mutex);
    if (m_readFd >= 0) {
        // The read position is kept here; the file's own follows it only when sought.
        if (origin == 1) {
            offset += m_readPos;
            origin = 0;
        }
        m_file->seek(offset, origin);
        m_readPos = m_file->position();
        return true;
    }
    m_file->seek(offset, origin);
    return true;
}

const char* CFSFile::GetFileName() { return m_path.c_str(); }

const uint8_t* CFSFile::ReadView(int64_t length, int64_t* got)
{
    if (got) *got = 0;
    CFSAutoMutexLock lock(m_mutex);
    if (!got || length <= 0 || m_readFd < 0 || !m_file->isOpen()) return nullptr;
    // The buffer is made once at its full size, so that it never moves: at the end of the
    // file nothing is read into it and the last view stays readable.
    if (!m_view.resize(static_cast<size_t>(kViewWindow))) return nullptr;
    const int64_t want = length < kViewWindow ? length : kViewWindow;
    // One positioned read: the end of the file (or of a file cut meanwhile) gives fewer
    // bytes or none, and a file that grows is followed by the next call.
    const int64_t n = PreadAll(m_readFd, m_view.data(), want, m_readPos);
    if (n <= 0) return nullptr;
    m_readPos += n;
    *got = n;
    return m_view.data();
}

int64_t CFSFile::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    if (offset < 0 || !buffer || length <= 0) return 0;
    CFSAutoMutexLock lock(m_mutex);
    if (!m_file->isOpen()) return 0;
    // Positioned reads: the stream position of the object stays where it was.
    if (m_readFd >= 0) return PreadAll(m_readFd, static_cast<uint8_t*>(buffer), length, offset);
    // Through the file system that serves the path; the position is put back.
    const int64_t here = m_file->position();
    m_file->seek(offset, 0);
    const int64_t n = m_file->read(buffer, static_cast<uint64_t>(length));
    m_file->seek(here, 0);
    return n > 0 ? n : 0;
}

CFSMemFile::CFSMemFile(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string name)
    : m_bytes(bytes ? std::move(bytes) : std::make_shared<const std::vector<uint8_t>>()), m_name(std::move(name))
{
}

CFSMemFile::CFSMemFile(const uint8_t* data, size_t length, std::string name)
    : m_bytes(std::make_shared<const std::vector<uint8_t>>(data, data + (data ? length : 0))), m_name(std::move(name))
{
}

bool CFSMemFile::Open(const char*, int mode)
{
    m_open = mode == FS_FILE_READ;
    m_position = 0;
    return m_open;
}

bool CFSMemFile::Close()
{
    const bool was = m_open;
    m_open = false;
    return was;
}

int64_t CFSMemFile::Write(const void*, int64_t) { return 0; }

int64_t CFSMemFile::Read(void* buffer, int64_t length)
{
    const int64_t n = ReadAt(m_position, buffer, length);
    m_position += n;
    return n;
}

int64_t CFSMemFile::GetLength() { return m_open ? static_cast<int64_t>(m_bytes->size()) : 0; }

bool CFSMemFile::Seek(int64_t offset, int origin)
{
    if (!m_open) return false;
    int64_t base = 0;
    if (origin == 1) base = m_position;
    else if (origin == 2) base = static_cast<int64_t>(m_bytes->size());
    else if (origin != 0) return false;
    if (base + offset < 0) return false;
    m_position = base + offset;
    return true;
}

int64_t CFSMemFile::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    const int64_t size = static_cast<int64_t>(m_bytes->size());
    if (!m_open || !buffer || length <= 0 || offset < 0 || offset >= size) return 0;
    const int64_t n = length < size - offset ? length : size - offset;
    std::memcpy(buffer, m_bytes->data() + offset, static_cast<size_t>(n));
    return n;
}

const uint8_t* CFSMemFile::ReadView(int64_t length, int64_t* got)
{
    if (got) *got = 0;
    const int64_t size = static_cast<int64_t>(m_bytes->size());
    if (!got || !m_open || length <= 0 || m_position < 0 || m_position >= size) return nullptr;
    const int64_t n = length < size - m_position ? length : size - m_position;
    const uint8_t* view = m_bytes->data() + m_position;
    m_position += n;
    *got = n;
    return view;
}

CFSSmartPtr<IFileManipulate> CFSMemFile::Reopen()
{
    return CFSSmartPtr<IFileManipulate>(new CFSMemFile(m_bytes, m_name));
}

bool CNullFileManip::Open(const char*, int) { return false; }
bool CNullFileManip::Close() { return false; }
bool CNullFileManip::IsOpen() { return false; }
int64_t CNullFileManip::Write(const void*, int64_t) { return 0; }
int64_t CNullFileManip::Read(void*, int64_t) { return 0; }
int64_t CNullFileManip::GetLength() { return 1; }
bool CNullFileManip::Seek(int64_t, int) { return false; }
const char* CNullFileManip::GetFileName() { return "Null"; }
CFSSmartPtr<IFileManipulate> CNullFileManip::Reopen() { return CFSSmartPtr<IFileManipulate>(new CNullFileManip); }

CFSSmartPtr<IFileManipulate> CreateFileManipulate(const char* path, int mode)
{
    if (!path) return CFSSmartPtr<IFileManipulate>(new CNullFileManip);
    if (std::strncmp(path, "efs://", 6) == 0) {
        if (mode != FS_FILE_READ) {
            // Never the path itself: it holds the user's password.
            FS_LOG(FS_LOG_ERROR, kSource, "[CreateFileManipulate] EFS files open for reading only, mode %d", mode);
            return CFSSmartPtr<IFileManipulate>(new CNullFileManip);
        }
        EfsPathParts parts;
        SplitEfsPath(path, parts);  // on failure the parts stay empty and the EFS library decides
        auto* efs = new CEFSFile(parts);
        CFSSmartPtr<IFileManipulate> file(efs);
        if (efs->Open(path, FS_FILE_READ)) return file;
        FS_LOG(FS_LOG_ERROR, kSource, "[CreateFileManipulate] EFS file could not be opened");
        return CFSSmartPtr<IFileManipulate>(new CNullFileManip);
    }
    auto* local = new CFSFile;
    CFSSmartPtr<IFileManipulate> file(local);
    if (local->Open(path, mode)) return file;
    return CFSSmartPtr<IFileManipulate>(new CNullFileManip);
}

} // namespace FrameSift
} // namespace Tarvo
