// Local files, the null file and the choice between local and EFS files.
#include "Tools/FSFile.h"

#include <cstdio>
#include <cstring>

#include "Tools/FSLog.h"
#include "Tools/EfsFile.h"

#include "vuzaz3/CLfsFile.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\Tools\\FSFile";
// The foundation's open flags for modes 0 to 4.
constexpr unsigned kModeFlags[] = {0x80, 0x81, 0x82, 0x1082, 0x1081};
} // namespace

IFileManipulate::~IFileManipulate() = default;

int64_t IFileManipulate::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    if (offset < 0 || !Seek(offset, 0)) return 0;
    return Read(buffer, length);
}

struct LocalFileImpl {
    Tarvo::Vuzaz::CLfsFile file;
    bool open(const char* path, unsigned flags) { return file.open(path, flags); }
    void close() { file.close(); }
    bool isOpen() { return file.isOpen(); }
    int64_t read(void* b, uint64_t n) { return file.read(b, n); }
    int64_t write(const void* b, uint64_t n) { return file.write(b, n); }
    void seek(int64_t offset, int origin) { file.seek(offset, origin); }
    int64_t length() { return static_cast<int64_t>(file.getLength()); }
};

CFSFile::CFSFile() : m_file(new LocalFileImpl) {}

CFSFile::~CFSFile()
{
    Close();
    delete m_file;
}

bool CFSFile::Open(const char* path, int mode)
{
    m_path = path ? path : "";
    if (m_file->isOpen()) m_file->close();
    if (!path || mode < 0 || mode > 4) return false;
    m_file->open(path, kModeFlags[mode]);
    return IsOpen();
}

bool CFSFile::Close()
{
    m_path.clear();
    CFSAutoMutexLock lock(m_mutex);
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
    if (origin >= 0 && origin <= 2) m_file->seek(offset, origin);
    return true;
}

const char* CFSFile::GetFileName() { return m_path.c_str(); }

int64_t CFSFile::ReadAt(int64_t offset, void* buffer, int64_t length)
{
    if (offset < 0 || !buffer || length <= 0) return 0;
    CFSAutoMutexLock lock(m_mutex);
    if (!m_file->isOpen()) return 0;
    m_file->seek(offset, 0);
    const int64_t n = m_file->read(buffer, static_cast<uint64_t>(length));
    return n > 0 ? n : 0;
}

bool CNullFileManip::Open(const char*, int) { return false; }
bool CNullFileManip::Close() { return false; }
bool CNullFileManip::IsOpen() { return false; }
int64_t CNullFileManip::Write(const void*, int64_t) { return 0; }
int64_t CNullFileManip::Read(void*, int64_t) { return 0; }
int64_t CNullFileManip::GetLength() { return 1; }
bool CNullFileManip::Seek(int64_t, int) { return false; }
const char* CNullFileManip::GetFileName() { return "Null"; }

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
