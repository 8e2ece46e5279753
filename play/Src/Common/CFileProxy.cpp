#include "Common/CFileProxy.h"

#include "Common/CFileEFS.h"
#include "Common/CFileKL.h"
#include "Common/CFileLocal.h"
#include "Common/FilePath.h"

#include <new>

namespace klplay {

int CFileProxy::Open(const char* path, int mode, IFileIndexListener* listener)
{
    if (m_impl != nullptr || path == nullptr) {
        return 0;
    }
    m_type = GetPathType(path);
    switch (m_type) {
    case kPathLocal:
        m_impl = new (std::nothrow) CFileLocal();
        break;
    case kPathEFS:
        m_impl = new (std::nothrow) CFileEFS();
        break;
    case kPathRecorderDisk:
        m_impl = new (std::nothrow) CFileKL();
        break;
    default:
        break;
    }
    if (m_impl == nullptr) {
        return 0;
    }
    const int result = m_impl->OpenEx(path, mode, listener);
    if (result) {
        m_bOpen = true;
    }
    return result;
}

void CFileProxy::Close()
{
    if (m_impl != nullptr) {
        m_impl->Close();
        delete m_impl;
        m_impl = nullptr;
    }
    m_bOpen = false;
}

int CFileProxy::GetStat(SF_FILE_STAT* stat)
{
    return m_impl ? m_impl->GetStat(stat) : 0;
}

uint32_t CFileProxy::Read(void* buffer, uint32_t count)
{
    return m_impl ? m_impl->Read(buffer, count) : 0;
}

int CFileProxy::Seek(uint32_t offsetLow, int32_t offsetHigh, int origin)
{
    return m_impl ? m_impl->Seek(offsetLow, offsetHigh, origin) : 0;
}

} // namespace klplay
