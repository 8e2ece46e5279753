/*
 * Runs one file analyzer on a worker thread and passes its frames and closing summary to the
 * user's callbacks. OpenFile opens the file, StartParse picks the analyzer by stream type, gives
 * it the keys and starts run, which parses and then announces the end. Slice and keys have to be
 * set before StartParse to count for that parse. Close stops the thread before it frees the
 * analyzer; from inside a callback it only marks the engine, and run deletes it when the parse
 * returns.
 */
#include "FileAnalzyer/FileAnalyzer.h"

#include <cstring>
#include <new>
#include <vector>

#include "FileAnalzyer/KLAVFile.h"
#include "Tools/FSBuildMode.h"
#include "framesift/FSDecryptParam.h"
#include "memory/CPageBuffer.h"

#include "Tools/FSLog.h"
#include "ParserMethod/ParserCreator.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\FileAnalyzer";
}

CFileAnalyzer::CFileAnalyzer() = default;

CFileAnalyzer::~CFileAnalyzer() { Close(); }

int CFileAnalyzer::Open(int streamType, const char* path, FS_FRAME_CALLBACK onFrame, FS_INDEX_CALLBACK onIndex,
                        void* user)
{
    const int r = OpenFile(streamType, path);
    if (r != FS_OK) return r;
    return StartParse(onFrame, onIndex, user);
}

int CFileAnalyzer::OpenFile(int streamType, const char* path)
{
    // The running parse uses m_file, so the file cannot be replaced until Close has cleared
    // m_started.
    if (m_started) return m_error.Keep(FS_ERR_CREATE_THREAD);
    m_streamType = streamType;
    m_detect.Reset();
    m_detect.Init(0);
    m_file = CreateFileManipulate(path, FS_FILE_READ);
    if (!m_file || !m_file->IsOpen()) {
        FS_LOG(FS_LOG_ERROR, kSource, "cannot open a file to parse");
        return m_error.Keep(FS_ERR_FILE_OPEN);
    }
    return FS_OK;
}

int CFileAnalyzer::StartParse(FS_FRAME_CALLBACK onFrame, FS_INDEX_CALLBACK onIndex, void* user)
{
    // One parse per engine: a second start would pull the analyzer from under the thread.
    if (m_started) return m_error.Keep(FS_ERR_CREATE_THREAD);
    m_onFrame = onFrame;
    m_onIndex = onIndex;
    m_user = user;
    if (!CreateAnalyzer() || !m_analyzer) return m_error.Keep(FS_ERR_FILE_TYPE);
    // Set before the thread starts: a first callback may call Close at once, and Close recognises
    // the worker's call only while m_started is true. It also stays set after the parse ends,
    // until Close.
    m_started = true;
    if (!Start()) {
        m_started = false;
        return m_error.Keep(FS_ERR_CREATE_THREAD);
    }
    return FS_OK;
}

// A negative start or length is ignored and still answered with FS_OK, leaving the earlier slice
// in force. Without a slice the whole file is parsed.
int CFileAnalyzer::SetSlice(int64_t start, int64_t length)
{
    if (start >= 0 && length >= 0) {
        m_sliceStart = start;
        m_sliceLength = length;
    }
    return FS_OK;
}

int CFileAnalyzer::SetDecryptKey(int keyType, const void* key, int keyLength)
{
    // GM key records leave the plain key and its type as they are.
    if (keyType >= 10 && keyType <= 13 && PlaybackBuild()) return m_error.Keep(HoldKeyRecord(keyType, key, keyLength));
    m_keyType = keyType;
    if (keyType != 1 && keyType != 8) return m_error.Keep(FS_ERR_PARAM);
    if (!key || keyLength <= 0) return m_error.Keep(FS_ERR_PARAM);
    if (m_key.Alloc(keyLength) != FS_OK || m_key.Assign(key, keyLength) != FS_OK)
        return m_error.Keep(FS_ERR_NO_MEMORY);
    return FS_OK;
}

// Detection moves the file position and resets m_detect, so it runs only before the parse has
// started; afterwards the stored type is returned as it is.
int CFileAnalyzer::GetFileStreamType()
{
    if (m_streamType == 0 && !m_started) DetectStreamType();
    return m_streamType;
}

// Feeds the file block by block to the judge until it names a type, the file ends, the input is
// refused or kDetectLimit bytes are read. The position goes back to 0 and m_detect is cleared on
// the way out, so that the parse starts from the beginning.
int CFileAnalyzer::DetectStreamType()
{
    if (!m_file || !m_file->IsOpen()) return FS_ERR_FILE_OPEN;
    CParserCreator judge;
    Tarvo::Memory::CPageBuffer block;
    if (!block.resize(kDetectRead)) return FS_ERR_STREAM_TYPE_UNKNOWN;
    m_detectTried = true;
    m_detect.Reset();
    m_detect.Init(0);
    judge.StreamReset();
    int type = 0;
    int64_t total = 0;
    m_file->Seek(0, 0);
    while (type == 0 && total < kDetectLimit) {
        const int64_t n = m_file->Read(block.data(), kDetectRead);
        if (n <= 0) break;
        total += n;
        if (m_detect.SetInputData(block.data(), static_cast<int>(n)) != FS_OK) break;
        type = judge.JudgeStreamType(&m_detect);
    }
    m_file->Seek(0, 0);
    m_detect.Reset();
    m_detect.Init(0);
    m_streamType = type;
    if (type == 0) {
        m_error.Set(FS_ERR_STREAM_TYPE_UNKNOWN);
        return FS_ERR_STREAM_TYPE_UNKNOWN;
    }
    return FS_OK;
}

bool CFileAnalyzer::CreateAnalyzer()
{
    delete m_analyzer;
    m_analyzer = nullptr;
    if (!m_file || !m_file->IsOpen()) {
        m_error.Set(FS_ERR_FILE_OPEN);
        return false;
    }
    if (m_streamType == 0) {
        // After a try, a type of 0 means the content was not recognised, so the file is not read
        // through again.
        if (m_detectTried || DetectStreamType() != FS_OK || m_streamType == 0) {
            m_error.Set(FS_ERR_FILE_TYPE);
            return false;
        }
    }
    m_analyzer = CParserCreator::CreateFileAnalyzer(m_streamType);
    if (!m_analyzer) {
        FS_LOG(FS_LOG_WARN, kSource, "no file analyzer for stream type %d", m_streamType);
        m_error.Set(FS_ERR_FILE_TYPE);
        return false;
    }
    // The plain key goes in first and the held records follow; both must be in place before run
    // calls the analyzer.
    m_analyzer->SetEncryptKey(m_keyType, m_key.Data(), m_key.Length());
    HandKeyRecordsOver();
    return true;
}

// The record holds only pointers to the caller's memory, and the analyzer that needs it does not
// exist yet, so the bytes are copied. The key may have 1 to 16 bytes and the second one 1 to 20.
// All copies are made in a local first, so running out of memory leaves the list as it was.
int CFileAnalyzer::HoldKeyRecord(int keyType, const void* data, int size)
{
    const DECRYPT_PARAM* record = static_cast<const DECRYPT_PARAM*>(data);
    if (!record || size != static_cast<int>(sizeof(DECRYPT_PARAM))) return FS_ERR_PARAM;
    if (!record->pKey || record->nKeyLen == 0 || record->nKeyLen > 16 || !record->pKey2 || record->nKey2Len == 0 ||
        record->nKey2Len > 20)
        return FS_ERR_PARAM;
    if (m_heldRecords.size() >= kMaxHeldKeyRecords) return FS_ERR_PARAM;
    try {
        HeldKeyRecord held;
        held.type = keyType;
        held.key.assign(record->pKey, record->pKey + record->nKeyLen);
        held.keyId.assign(record->pKey2, record->pKey2 + record->nKey2Len);
        if (record->pBlock64 && record->nFlag) held.block64.assign(record->pBlock64, record->pBlock64 + 64);
        // The flag counts only together with its 64-byte block; if either is absent, both are
        // stored as empty.
        held.flag = held.block64.empty() ? 0 : record->nFlag;
        m_heldRecords.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return FS_ERR_NO_MEMORY;
    }
    return FS_OK;
}

// Only a CKLAVFile takes these records; for other analyzers they are dropped. The pointers in
// `record` lead into `held`, which is wiped and cleared below, so they are good only during the
// call.
void CFileAnalyzer::HandKeyRecordsOver()
{
    CKLAVFile* klav = dynamic_cast<CKLAVFile*>(m_analyzer);
    for (HeldKeyRecord& held : m_heldRecords) {
        if (klav) {
            DECRYPT_PARAM record{};
            record.pKey = held.key.data();
            record.nKeyLen = static_cast<uint32_t>(held.key.size());
            record.pKey2 = held.keyId.data();
            record.nKey2Len = static_cast<uint32_t>(held.keyId.size());
            record.nFlag = held.flag;
            record.pBlock64 = held.block64.empty() ? nullptr : held.block64.data();
            klav->SetEncryptKey(held.type, reinterpret_cast<const uint8_t*>(&record), static_cast<int>(sizeof record));
        }
        std::fill(held.key.begin(), held.key.end(), 0);
    }
    m_heldRecords.clear();
}

void CFileAnalyzer::run()
{
    // Lets Close tell a call made from a callback on this thread from one made outside.
    m_workerId.store(std::this_thread::get_id());
    int result = FS_ERR_FILE_TYPE;
    if (m_analyzer) {
        // A negative start means no slice was set. A slice of length 0 succeeds without parsing
        // anything.
        if (m_sliceStart < 0)
            result = m_analyzer->ParseFile(m_file, this);
        else if (m_sliceLength > 0)
            result = m_analyzer->ParseSlice(m_file, this, m_sliceStart, m_sliceLength);
        else
            result = FS_OK;
    }
    // The outcome is stored before the end is announced: a caller woken by the last callback
    // reads it, never the success of a parse still being finished.
    m_error.Set(result);
    if (m_analyzer) {
        // The end is announced as a call without frame or index at 100 percent.
        if (m_onFrame && !m_selfDestroy.load() && !m_silenced.load()) m_onFrame(this, nullptr, nullptr, 100, m_user);
        if (m_file && m_file->IsOpen()) m_file->Close();
    }
    // Close or DestroyFromWorker was called from a callback, so the engine ends here. The thread
    // is detached because it cannot join itself, and m_started is cleared so that the destructor's
    // Close takes the ordinary path. No member may be touched after the delete.
    if (m_selfDestroy.load()) {
        Detach();
        m_started = false;
        m_workerId.store(std::thread::id());
        delete this;
    }
}

// Runs on the worker thread inside the analyzer's parse, so a slow callback holds up indexing.
// `frame` lives only for this call, and the callback's result goes back to the analyzer.
int CFileAnalyzer::OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!m_onFrame || m_selfDestroy.load() || m_silenced.load()) return 0;
    int percent = 0;
    if (m_analyzer) m_analyzer->GetProcess(&percent);
    FS_FRAME_INFO frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    if (info) BuildFrameInfo(*info, ext, frame);
    return m_onFrame(this, info ? &frame : nullptr, index, percent, m_user);
}

int CFileAnalyzer::OnParseEnd(FS_FILE_INFO* summary)
{
    if (!m_onIndex || m_selfDestroy.load() || m_silenced.load()) return 1;
    return m_onIndex(this, summary, m_user);
}

int CFileAnalyzer::GetProcess(int* percent)
{
    if (!percent) return FS_ERR_PARAM;
    // Reports 100 when there is nothing to run, so that a caller waiting for the end stops
    // waiting.
    if (m_error.Get() == FS_ERR_FILE_TYPE || !m_analyzer) {
        *percent = 100;
        return FS_OK;
    }
    return m_analyzer->GetProcess(percent);
}

int CFileAnalyzer::GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!m_analyzer) return m_error.Keep(FS_ERR_PARAM);
    return m_analyzer->GetOneIndex(number, index, info, ext);
}

int CFileAnalyzer::GetIndexCount(int filter, int* count)
{
    if (!m_analyzer) return m_error.Keep(FS_ERR_PARAM);
    return m_analyzer->GetIndexCount(filter, count);
}

int CFileAnalyzer::GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count)
{
    if (!m_analyzer) return m_error.Keep(FS_ERR_PARAM);
    return m_analyzer->GetAllIndex(filter, indexes, infos, maxCount, count);
}

int CFileAnalyzer::GetFrameByIndex(const FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    if (!m_analyzer) return FS_ERR_PARAM;
    if (!index) return FS_ERR_PARAM;
    // Analyzers write the stored entry back through this pointer, as CFLVFile and CAudioFileBase
    // do, so they get a copy and the caller's index stays unchanged.
    FS_INDEX_INFO request = *index;
    return m_analyzer->GetFrameByIndex(&request, info, ext);
}

// Ends the callbacks but not the engine, which still has to be closed. The flag is set before the
// analyzer is told to stop, so frames delivered while it winds down are already held back.
void CFileAnalyzer::Silence()
{
    m_silenced.store(true);
    if (m_analyzer) m_analyzer->Stop();
}

// The engine is deleted by run once the parse has returned, so the caller must not use it after
// its callback ends.
void CFileAnalyzer::DestroyFromWorker()
{
    m_selfDestroy.store(true);
    if (m_analyzer) m_analyzer->Stop();
}

int CFileAnalyzer::Close()
{
    if (OnWorkerThread() && m_started) {
        // From inside a callback: the thread cannot wait for itself.
        m_selfDestroy.store(true);
        if (m_analyzer) m_analyzer->Stop();
        return FS_OK;
    }
    if (m_analyzer) m_analyzer->Stop();
    // The worker uses the analyzer, the file and the callbacks until run returns, so the thread is
    // stopped before any of them is released. The analyzer is told to stop first, which shortens
    // the wait.
    CFSThread::Stop();
    m_started = false;
    if (m_file) m_file->Close();
    m_user = nullptr;
    m_onFrame = nullptr;
    delete m_analyzer;
    m_analyzer = nullptr;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
