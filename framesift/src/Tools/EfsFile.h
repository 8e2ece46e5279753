// Files on EFS storage, read through the outside EFS access library, which is loaded at
// run time from this library's own folder only ("libEfsAccess.so"). Without it every EFS
// open fails with a log line. User names and passwords never reach a log.
#pragma once

#include <cstdint>
#include <string>

#include "Tools/FSFile.h"
#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

// Parts of "efs://user:password@host:port/file".
struct EfsPathParts {
    std::string user;
    std::string password;
    std::string host;
    int port = 0;
    std::string file;
};

// Splits an EFS path: the user runs to the first colon after "efs://", the password from
// there to the last at sign, the host from there to the last colon, the port from there to
// the first slash after it, and the file is the rest. Succeeds only when user, password,
// host and port are non-empty and that slash exists; otherwise every part is left empty.
bool SplitEfsPath(const char* path, EfsPathParts& parts);

// The connection record given to efsCreate.
struct EFS_CONNECT_INFO {
    const char* host;
    int32_t port;
    const char* user;
    const char* password;
    uint8_t reserved[120];
};

// Entry points of the EFS access library. Any of them may be missing (null).
struct EfsAccessApi {
    int64_t (*efsCreate)(const EFS_CONNECT_INFO* info) = nullptr;
    void (*efsClose)(int64_t session) = nullptr;
    int64_t (*efsOpenFile)(int64_t session, const char* path, int mode) = nullptr;
    int32_t (*efsRead)(int64_t file, void* buffer, int32_t length) = nullptr;  // bytes read, -1 on error
    int32_t (*efsSeek)(int64_t file, int64_t offset, int32_t origin) = nullptr; // 1 on success
    int64_t (*efsTell)(int64_t file) = nullptr;
    void (*efsCloseFile)(int64_t file) = nullptr;
    int32_t (*isEFSHandleValid)(int64_t session) = nullptr;      // non-zero when valid
    int32_t (*isEFSFileHandleValid)(int64_t file) = nullptr;     // 1 when valid
    int32_t (*efsGetLastError)() = nullptr;
    const char* (*efsGetErrorMsg)(int32_t code) = nullptr;
};

// File name of the EFS access library in this library's folder.
extern const char* const kEfsAccessLibrary;

class CEFSFile : public IFileManipulate {
public:
    // Loads the EFS access library and opens a session with the given parts.
    explicit CEFSFile(const EfsPathParts& parts);
    // Uses the given entry points instead of loading the library.
    CEFSFile(const EfsAccessApi& api, const EfsPathParts& parts);
    ~CEFSFile() override;
    CEFSFile(const CEFSFile&) = delete;
    CEFSFile& operator=(const CEFSFile&) = delete;

    // Read mode (0) only.
    bool Open(const char* path, int mode) override;
    bool Close() override;
    bool IsOpen() override;
    int64_t Write(const void* buffer, int64_t length) override;  // not supported: 0
    // Reads until `length` bytes are in or the library reports the end (0) or an error
    // (negative; -1 also closes the file).
    int64_t Read(void* buffer, int64_t length) override;
    int64_t GetLength() override;
    bool Seek(int64_t offset, int origin) override;
    const char* GetFileName() override;

    bool IsInitialised() const { return m_initialised; }

private:
    void StartSession(const EfsPathParts& parts);
    bool FileValid() const;

    std::string m_path;
    CFSMutex m_mutex;
    void* m_module = nullptr;
    EfsAccessApi m_api;
    // The connection record's strings, kept for the session's life.
    std::string m_host, m_user, m_password;
    int64_t m_session = 0;
    int64_t m_file = 0;
    int64_t m_length = -1;
    bool m_initialised = false;
};

} // namespace FrameSift
} // namespace Tarvo
