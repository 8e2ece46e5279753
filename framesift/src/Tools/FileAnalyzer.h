// The file engine behind file handles and the "FileParser" component: opens a file, finds
// its stream type and hands it to the file analyzer of that type, which indexes it on a
// worker thread. Formats without a file analyzer are reported as not supported (2).
#pragma once

#include <cstdint>
#include <string>

#include "Tools/FSByteArray.h"
#include "Tools/FSError.h"
#include "Tools/FSFile.h"
#include "Tools/FSFrameInfo.h"
#include "Tools/FSMutex.h"
#include "framesift/FSFileInfo.h"

namespace Tarvo {
namespace FrameSift {

// Base of the per-format file analyzers.
class CFileFormatAnalyzer {
public:
    virtual ~CFileFormatAnalyzer();
};

class CFileAnalyzer : public IGetError {
public:
    // Bytes read at a time while the stream type of a file is detected.
    static constexpr int kDetectRead = 1 << 20;
    // Most bytes read for detection.
    static constexpr int64_t kDetectLimit = 64ll << 20;

    CFileAnalyzer();
    ~CFileAnalyzer() override;
    CFileAnalyzer(const CFileAnalyzer&) = delete;
    CFileAnalyzer& operator=(const CFileAnalyzer&) = delete;

    int Open(int fileType, const char* path, FS_FRAME_CALLBACK frameCallback, FS_INDEX_CALLBACK indexCallback,
             void* user);
    int OpenFile(int fileType, const char* path);
    int StartParse(FS_FRAME_CALLBACK frameCallback, FS_INDEX_CALLBACK indexCallback, void* user);
    void SetSlice(int64_t start, int64_t length);
    int GetProcess(int* percent);
    int GetOneIndex(int number, FS_INDEX_INFO* entry, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext);
    int GetIndexCount(int filter, int* count);
    int GetAllIndex(int filter, FS_INDEX_INFO* entries, FS_FRAME_RECORD* records, int capacity, int* count);
    int GetFrameByIndex(const FS_INDEX_INFO* entry, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext);
    int GetFileStreamType();
    int SetDecryptKey(int keyType, const void* key, int keyLength);
    void Close();
    int GetLastError() override { return m_error.Get(); }

private:
    CError m_error;
    CFSMutex m_lock;
    CFSSmartPtr<IFileManipulate> m_file;
    std::string m_path;
    int m_fileType = 0;
    int m_detectedType = -1;
    CFileFormatAnalyzer* m_analyzer = nullptr;
    int64_t m_sliceStart = 0;
    int64_t m_sliceLength = 0;
    int m_keyType = 0;
    CFSByteArray m_key;
};

} // namespace FrameSift
} // namespace Tarvo
