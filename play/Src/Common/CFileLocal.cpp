#include "Common/CFileLocal.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace klplay {

bool CFileLocal::StatPath(const char* path, SF_FILE_STAT* out)
{
    if (path == nullptr || out == nullptr) {
        return false;
    }
    struct statx sx;
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        out->nCreateTime = (sx.stx_mask & STATX_BTIME) ? int64_t(sx.stx_btime.tv_sec) : int64_t(sx.stx_ctime.tv_sec);
        out->nModifyTime = int64_t(sx.stx_mtime.tv_sec);
        out->nFileSize = sx.stx_size;
        return true;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        return false;
    }
    out->nCreateTime = int64_t(st.st_ctime);
    out->nModifyTime = int64_t(st.st_mtime);
    out->nFileSize = uint64_t(st.st_size);
    return true;
}

int CFileLocal::Open(const char* path, int mode)
{
    if (path == nullptr) {
        return 0;
    }
    StatPath(path, &m_stat); // the record stays as it was when there is no status
    int ok = 0;
    if (mode == kModeRead) {
        ok = m_file.SFCreateFile(path, CSFFile::kGenericRead, 1, CSFFile::kOpenExisting, 0x80);
    } else if (mode == kModeWrite) {
        ok = m_file.SFCreateFile(path, CSFFile::kGenericWrite, 2, CSFFile::kCreateAlways, 0x80);
    }
    return ok ? 1 : 0;
}

void CFileLocal::Close()
{
    m_file.SFCloseFile();
}

int CFileLocal::GetStat(SF_FILE_STAT* stat)
{
    if (stat == nullptr) {
        return 0;
    }
    *stat = m_stat;
    return 1;
}

uint32_t CFileLocal::Read(void* buffer, uint32_t count)
{
    return m_file.SFReadFile(buffer, count);
}

uint32_t CFileLocal::Write(const void* buffer, uint32_t count)
{
    return m_file.SFWriteFile(buffer, count);
}

int CFileLocal::Seek(uint32_t offsetLow, int32_t offsetHigh, int origin)
{
    if (origin != 1 && origin != 2) {
        origin = 0;
    }
    return m_file.SFSeekFile(JoinOffset(offsetLow, offsetHigh), origin) ? 1 : 0;
}

} // namespace klplay
