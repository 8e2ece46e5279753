// Files on EFS storage through the outside EFS access library.
#include "Tools/EfsFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Tools/FSLog.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\Tools\\EfsFlile";
const char kScheme[] = "efs://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
} // namespace

const char* const kEfsAccessLibrary = "libEfsAccess.so";

bool SplitEfsPath(const char* path, EfsPathParts& parts)
{
    parts = EfsPathParts{};
    if (!path || std::strncmp(path, kScheme, kSchemeLength) != 0) return false;
    const std::string p(path);
    const size_t userEnd = p.find(':', kSchemeLength);
    const size_t at = p.rfind('@');
    if (userEnd == std::string::npos || at == std::string::npos || at < userEnd) return false;
    const size_t portColon = p.rfind(':');
    if (portColon == std::string::npos || portColon < at) return false;
    const size_t slash = p.find('/', portColon);
    if (slash == std::string::npos) return false;
    EfsPathParts out;
    out.user = p.substr(kSchemeLength, userEnd - kSchemeLength);
    out.password = p.substr(userEnd + 1, at - userEnd - 1);
    out.host = p.substr(at + 1, portColon - at - 1);
    const std::string port = p.substr(portColon + 1, slash - portColon - 1);
    if (out.user.empty() || out.password.empty() || out.host.empty() || port.empty()) return false;
    out.port = std::atoi(port.c_str());
    out.file = p.substr(slash + 1);
    parts = std::move(out);
    return true;
}

CEFSFile::CEFSFile(const EfsPathParts& parts)
{
    m_module = LoadFromOwnFolder(kEfsAccessLibrary);
    if (!m_module) {
        FS_LOG(FS_LOG_ERROR, kSource, "Load EfsAccess library fail");
        return;
    }
    auto bind = [this](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetEntry(m_module, name));
    };
    bind(m_api.efsCreate, "efsCreate");
    bind(m_api.efsClose, "efsClose");
    bind(m_api.efsOpenFile, "efsOpenFile");
    bind(m_api.efsRead, "efsRead");
    bind(m_api.efsSeek, "efsSeek");
    bind(m_api.efsTell, "efsTell");
    bind(m_api.efsCloseFile, "efsCloseFile");
    bind(m_api.isEFSHandleValid, "isEFSHandleValid");
    bind(m_api.isEFSFileHandleValid, "isEFSFileHandleValid");
    bind(m_api.efsGetLastError, "efsGetLastError");
    bind(m_api.efsGetErrorMsg, "efsGetErrorMsg");
    StartSession(parts);
}

CEFSFile::CEFSFile(const EfsAccessApi& api, const EfsPathParts& parts) : m_api(api) { StartSession(parts); }

void CEFSFile::StartSession(const EfsPathParts& parts)
{
    if (!m_api.efsCreate) {
        FS_LOG(FS_LOG_ERROR, kSource, "EfsAccess library has no efsCreate");
        return;
    }
    m_host = parts.host;
    m_user = parts.user;
    m_password = parts.password;
    EFS_CONNECT_INFO info{};
    info.host = m_host.c_str();
    info.port = parts.port;
    info.user = m_user.c_str();
    info.password = m_password.c_str();
    m_session = m_api.efsCreate(&info);
    m_initialised = true;
}

CEFSFile::~CEFSFile()
{
    Close();
    if (m_initialised && m_api.efsClose && m_api.isEFSHandleValid && m_api.isEFSHandleValid(m_session))
        m_api.efsClose(m_session);
    FreeCompanion(m_module);
}

bool CEFSFile::FileValid() const { return m_api.isEFSFileHandleValid && m_api.isEFSFileHandleValid(m_file) == 1; }

bool CEFSFile::Open(const char* path, int mode)
{
    if (!m_initialised || !m_api.efsOpenFile || !m_api.isEFSFileHandleValid || !m_api.isEFSHandleValid ||
        !m_api.isEFSHandleValid(m_session) || mode != FS_FILE_READ)
        return false;
    if (FileValid()) Close();
    m_path = path ? path : "";
    m_length = -1;
    EfsPathParts parts;
    SplitEfsPath(path, parts);
    m_file = m_api.efsOpenFile(m_session, parts.file.c_str(), 1);
    return FileValid();
}

bool CEFSFile::Close()
{
    if (!m_initialised) return false;
    CFSAutoMutexLock lock(m_mutex);
    m_length = -1;  // a later Open may name another file
    if (!m_api.efsCloseFile) return true;
    if (FileValid()) {
        m_api.efsCloseFile(m_file);
        m_file = 0;
    }
    return true;
}

bool CEFSFile::IsOpen() { return m_initialised && FileValid(); }

int64_t CEFSFile::Write(const void*, int64_t) { return 0; }

int64_t CEFSFile::Read(void* buffer, int64_t length)
{
    if (!m_initialised || !m_api.efsRead || !FileValid() || !buffer || length <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < length) {
        const int32_t ask = static_cast<int32_t>(std::min<int64_t>(length - done, INT_MAX));
        const int32_t got = m_api.efsRead(m_file, out + done, ask);
        if (got > 0) {
            done += std::min(got, ask);
            continue;
        }
        if (got == -1) Close();
        break;  // 0: nothing more to read now; other negatives: an error
    }
    return done;
}

int64_t CEFSFile::GetLength()
{
    if (!m_initialised) return -1;
    if (m_length != -1) return m_length;
    if (!m_api.efsSeek || !m_api.efsTell || !FileValid()) return -1;
    const int64_t here = m_api.efsTell(m_file);
    m_api.efsSeek(m_file, 0, 2);
    const int64_t length = m_api.efsTell(m_file);
    m_api.efsSeek(m_file, here, 0);
    if (length < 0) return -1;
    m_length = length;
    return m_length;
}

bool CEFSFile::Seek(int64_t offset, int origin)
{
    if (!m_initialised || !m_api.efsSeek || !FileValid()) return false;
    return m_api.efsSeek(m_file, offset, origin) == 1;
}

const char* CEFSFile::GetFileName() { return m_path.c_str(); }

} // namespace FrameSift
} // namespace Tarvo
