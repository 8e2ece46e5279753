/*
 * Opens a media file, settles its stream type and creates the matching analyzer. OpenFile must
 * succeed before StartParse, and Open runs the two in that order. The type is either given by the
 * caller or detected from the file's first blocks, then cached. The index queries here only report
 * an error, and Close releases the analyzer and the file.
 */
#include "Tools/FileAnalyzer.h"

#include <vector>

#include "Tools/FSLog.h"
#include "Tools/LogicData.h"
#include "ParserMethod/ParserCreator.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src/FileAnalyzer/FileAnalyzer";
}

CFileFormatAnalyzer::~CFileFormatAnalyzer() = default;

CFileAnalyzer::CFileAnalyzer() = default;

CFileAnalyzer::~CFileAnalyzer() { Close(); }

int CFileAnalyzer::Open(int fileType, const char* path, FS_FRAME_CALLBACK frameCallback,
                        FS_INDEX_CALLBACK indexCallback, void* user)
{
    const int r = OpenFile(fileType, path);
    if (r != FS_OK) return r;
    return StartParse(frameCallback, indexCallback, user);
}

int CFileAnalyzer::OpenFile(int fileType, const char* path)
{
    CFSAutoMutexLock lock(m_lock);
    if (!path) return m_error.Keep(FS_ERR_FILE_OPEN);
    CFSSmartPtr<IFileManipulate> file = CreateFileManipulate(path, FS_FILE_READ);
    if (!file || !file->IsOpen()) {
        FS_LOG(FS_LOG_ERROR, kSource, "cannot open a file to parse");
        return m_error.Keep(FS_ERR_FILE_OPEN);
    }
    m_file = file;
    m_path = path;
    m_fileType = fileType;
    // A type of 0 is stored as -1, meaning not yet detected; any other value is taken as the
    // answer.
    m_detectedType = fileType != 0 ? fileType : -1;
    return FS_OK;
}

int CFileAnalyzer::StartParse(FS_FRAME_CALLBACK, FS_INDEX_CALLBACK, void*)
{
    if (!m_file) return m_error.Keep(FS_ERR_FILE_OPEN);
    // With no type given, this call reads the start of the file to find one.
    const int type = GetFileStreamType();
    CFSAutoMutexLock lock(m_lock);
    m_analyzer = CParserCreator::CreateFileAnalyzer(type);
    if (!m_analyzer) {
        FS_LOG(FS_LOG_WARN, kSource, "no file analyzer for stream type %d", type);
        return m_error.Keep(FS_ERR_FILE_TYPE);
    }
    return FS_OK;
}

void CFileAnalyzer::SetSlice(int64_t start, int64_t length)
{
    // A negative value leaves the previous slice unchanged.
    if (start < 0 || length < 0) return;
    m_sliceStart = start;
    m_sliceLength = length;
}

int CFileAnalyzer::GetProcess(int* percent)
{
    if (!percent) return m_error.Keep(FS_ERR_PARAM);
    *percent = 100;
    return FS_OK;
}

int CFileAnalyzer::GetOneIndex(int, FS_INDEX_INFO*, FS_FRAME_RECORD*, FS_FRAME_EXT*)
{
    return m_error.Keep(FS_ERR_PARAM);
}

int CFileAnalyzer::GetIndexCount(int, int* count)
{
    // The count is cleared even though the call fails, so a caller never reads a stale number.
    if (count) *count = 0;
    return m_error.Keep(FS_ERR_PARAM);
}

int CFileAnalyzer::GetAllIndex(int, FS_INDEX_INFO*, FS_FRAME_RECORD*, int, int* count)
{
    if (count) *count = 0;
    return m_error.Keep(FS_ERR_PARAM);
}

int CFileAnalyzer::GetFrameByIndex(const FS_INDEX_INFO*, FS_FRAME_RECORD*, FS_FRAME_EXT*)
{
    return m_error.Keep(FS_ERR_PARAM);
}

int CFileAnalyzer::GetFileStreamType()
{
    CFSAutoMutexLock lock(m_lock);
    // A result of 0 is cached as well, so a file that was not recognized is not scanned again
    // until OpenFile resets the value.
    if (m_detectedType >= 0) return m_detectedType;
    if (!m_file) return 0;
    CParserCreator judge;
    CLogicData stream;
    stream.Init();
    std::vector<uint8_t> block(kDetectRead);
    int type = 0;
    int64_t total = 0;
    m_file->Seek(0, 0);
    // The limit is tested before each read, so the last block may run past it; the scan also ends
    // at the first type found or when a read returns nothing.
    while (type == 0 && total < kDetectLimit) {
        const int64_t n = m_file->Read(block.data(), kDetectRead);
        if (n <= 0) break;
        total += n;
        stream.SetInputData(block.data(), static_cast<int>(n));
        type = judge.JudgeStreamType(&stream);
    }
    // Detection has moved the read position, so it is put back for whoever reads the file next.
    m_file->Seek(0, 0);
    m_detectedType = type;
    return type;
}

int CFileAnalyzer::SetDecryptKey(int keyType, const void* key, int keyLength)
{
    // Only key types 1 and 8 are accepted, and the key must not be empty.
    if (keyType != 1 && keyType != 8) return m_error.Keep(FS_ERR_PARAM);
    if (!key || keyLength <= 0) return m_error.Keep(FS_ERR_PARAM);
    CFSAutoMutexLock lock(m_lock);
    if (m_key.Alloc(keyLength) != FS_OK || m_key.Assign(key, keyLength) != FS_OK) return m_error.Keep(FS_ERR_NO_MEMORY);
    // Recorded only after the key bytes are stored, so a failed call does not change the type.
    m_keyType = keyType;
    return FS_OK;
}

void CFileAnalyzer::Close()
{
    CFSAutoMutexLock lock(m_lock);
    delete m_analyzer;
    // Clearing the pointer lets the destructor run Close again after an explicit call without
    // deleting the analyzer twice.
    m_analyzer = nullptr;
    if (m_file) m_file->Close();
    m_file.Reset();
}

} // namespace FrameSift
} // namespace Tarvo
