#include "Common/CFileEFS.h"

#include "Common/CEFSGlobal.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"
#include "Tools/EfsFile.h"

#include <cstring>

namespace klplay {

using Tarvo::FrameSift::EfsPathParts;

std::string CFileEFS::LoggablePath(const char* path)
{
    if (path == nullptr) {
        return std::string();
    }
    const std::string text(path);
    const size_t scheme = text.find("efs://");
    const size_t at = text.rfind('@');
    if (scheme == std::string::npos || at == std::string::npos || at < scheme) {
        return text;
    }
    return text.substr(0, scheme + 6) + text.substr(at + 1);
}

int CFileEFS::Open(const char* path, int mode)
{
    SF_LOG(5, "Filename=%s, filemode=%d\n", LoggablePath(path).c_str(), mode);
    EfsPathParts parts;
    if (!Tarvo::FrameSift::SplitEfsPath(path, parts) || parts.file.empty() || parts.port <= 0 ||
        parts.port > 65535) {
        SF_LOG(2, "Parse url fail\n");
        return 0;
    }
    m_host = parts.host;
    m_user = parts.user;
    m_password = parts.password;
    m_file = parts.file;
    m_port = uint16_t(parts.port);
    CEFSGlobal& efs = CEFSGlobal::Instance();
    if (!efs.IsLoaded()) {
        SF_LOG(2, "EFS load symbol fail\n");
        return 0;
    }
    Tarvo::FrameSift::EFS_CONNECT_INFO login{};
    login.host = m_host.c_str();
    login.port = m_port;
    login.user = m_user.c_str();
    login.password = m_password.c_str();
    m_session = efs.efsCreate(&login);
    if (!efs.isEFSHandleValid(m_session)) {
        SF_LOG(2, "EFS create fail.errorno=%d\n", efs.efsGetLastError());
        return 0;
    }
    m_handle = efs.efsOpenFile(m_session, m_file.c_str(), mode);
    if (!efs.isEFSFileHandleValid(m_handle)) {
        SF_LOG(2, "EFS open file fail.errorno=%d\n", efs.efsGetLastError());
        return 0;
    }
    SF_LOG(4, "EFS initfile success\n");
    return 1;
}

void CFileEFS::Close()
{
    CEFSGlobal& efs = CEFSGlobal::Instance();
    if (!efs.IsLoaded()) {
        return;
    }
    efs.efsCloseFile(m_handle);
    efs.efsClose(m_session);
    m_handle = 0;
    m_session = 0;
    SF_LOG(5, "EFS close file\n");
}

uint32_t CFileEFS::Read(void* buffer, uint32_t count)
{
    CEFSGlobal& efs = CEFSGlobal::Instance();
    if (!efs.IsLoaded() || buffer == nullptr || count == 0) {
        return 0;
    }
    const int32_t ask = int32_t(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count);
    int32_t n = 0;
    // The library may answer 0 while data is on its way: ask again a bounded number of
    // times, then take it as the end.
    for (int attempt = 0; attempt <= kZeroReadRetries; ++attempt) {
        if (attempt > 0) {
            CSFSystem::SFSleep(1);
        }
        n = efs.efsRead(m_handle, buffer, ask);
        if (n != 0) {
            break;
        }
    }
    SF_LOG(5, "EFS read success.readnum=%d\n", n);
    return n > 0 ? uint32_t(n) : 0;
}

int CFileEFS::Seek(uint32_t offsetLow, int32_t offsetHigh, int origin)
{
    CEFSGlobal& efs = CEFSGlobal::Instance();
    if (!efs.IsLoaded()) {
        return 0;
    }
    int64_t offset = JoinOffset(offsetLow, offsetHigh);
    if (origin == 2) {
        offset = -offset;
    }
    const int32_t result = efs.efsSeek(m_handle, offset, origin);
    if (result != 0) {
        SF_LOG(5, "EFS seek success=%d\n", result);
    } else {
        SF_LOG(2, "EFS seek fail.errorno=%d\n", efs.efsGetLastError());
    }
    return result;
}

int CFileEFS::GetStat(SF_FILE_STAT* stat)
{
    CEFSGlobal& efs = CEFSGlobal::Instance();
    if (!efs.IsLoaded() || stat == nullptr) {
        return 0;
    }
    EFS_FILE_STAT record{};
    const int32_t result = efs.efsGetFileStat(m_handle, &record);
    if (result == 1) {
        stat->nCreateTime = int64_t(record.nCreateTime);
        stat->nModifyTime = int64_t(record.nModifyTime);
        stat->nFileSize = uint64_t(record.nFileSize);
        SF_LOG(5, "EFS getstat ok\n");
        return 1;
    }
    SF_LOG(2, "EFS getfilestat fail.errorno=%d\n", efs.efsGetLastError());
    return 0;
}

} // namespace klplay
