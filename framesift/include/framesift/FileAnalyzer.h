// The file engine behind file handles and the "FileParser" component: opens a file, finds
// its stream type and hands it to the file analyzer of that type, which indexes it on a
// worker thread. Formats without a file analyzer are reported as not supported (2).
#pragma once

#include <cstdint>
#include <string>

#include "framesift/FSByteArray.h"
#include "framesift/FSError.h"
#include "framesift/FSFile.h"
#include "framesift/FSFrameInfo.h"
#include "framesift/FSMutex.h"
#include "framesift_export.h"

#ifndef FS_CALLBACK
#define FS_CALLBACK
#endif

namespace Tarvo {
namespace FrameSift {

// Index entry of a file parser: 80 bytes.
struct FS_INDEX_INFO {
    int64_t payloadoffset;  // absolute file offset of the payload
    int64_t frameoffset;    // absolute file offset of the frame
    int64_t index;          // entry number
    uint8_t reserved[56];
};
static_assert(sizeof(FS_INDEX_INFO) == 80, "index entries are 80 bytes");

// File-information record: 128 bytes, the first 32 are eight unsigned 32-bit values.
struct FS_FILE_INFO {
    uint32_t filelength;
    uint32_t createtime;
    uint32_t duration;
    uint32_t framecount;
    uint32_t videocount;
    uint32_t audiocount;
    uint32_t keyframecount;
    uint32_t maxframesize;
    uint8_t reserved[96];
};
static_assert(sizeof(FS_FILE_INFO) == 128, "file information records are 128 bytes");

} // namespace FrameSift
} // namespace Tarvo

extern "C" {
// Frame callback of file parsers: (engine, frame record or null at the end, index entry or
// null, progress in percent, user value). Runs on the file parser's worker thread.
typedef int(FS_CALLBACK* FS_FRAME_CALLBACK)(void* parser, Tarvo::FrameSift::FS_FRAME_INFO* frame,
                                            Tarvo::FrameSift::FS_INDEX_INFO* index, int percent, void* user);
// Index callback: (engine, file-information record, user value).
typedef int(FS_CALLBACK* FS_INDEX_CALLBACK)(void* parser, Tarvo::FrameSift::FS_FILE_INFO* info, void* user);
}

namespace Tarvo {
namespace FrameSift {

// Base of the per-format file analyzers.
class FRAMESIFT_EXPORT CFileFormatAnalyzer {
public:
    virtual ~CFileFormatAnalyzer();
};

class FRAMESIFT_EXPORT CFileAnalyzer : public IGetError {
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
