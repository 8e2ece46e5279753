/*
 * Controls the life of a file source: it checks the path, starts the index parser, runs the reader
 * thread and tears everything down. The expected order is SetSourcePath, StartRead for the index,
 * Start for reading, then Stop or Close. Stop keeps the path and index for another Start, while
 * Close drops both. m_fileLock guards the file, its frame parser and the read buffer; m_seekLock
 * makes a change of direction and its seek one step.
 */
#include "FileSource/CFileStreamSourcePrivate.h"

namespace klplay {

CFileStreamSource::CFileStreamSource(ISFDataCallback* data, ISFFileSourceListener* listener, int port)
    : m_pData(data), m_pListener(listener), m_queue(this), m_parser(this), m_rawAudio(port)
{
    m_exit.SFCreateEvent(0, 0);
}

// Close ends the reader and the parser, which call back into this object, before the members are
// destroyed.
CFileStreamSource::~CFileStreamSource()
{
    Close();
}

int CFileStreamSource::StartupParser()
{
    return CSFFrameSift::Startup();
}

// Probes the file with a temporary proxy and stores the path only after it opened, gave its stat
// and proved not empty. A failed call leaves the earlier path and m_current as they were.
int CFileStreamSource::SetSourcePath(const char* path)
{
    if (path == nullptr) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    SF_FILE_STAT st{};
    {
        CFileProxy probe;
        if (!probe.Open(path, 1, nullptr)) {
            SF_LOG(2, "Open file fail.file=%s\n", CFileEFS::LoggablePath(path).c_str());
            return 0;
        }
        if (!probe.GetStat(&st)) {
            SF_LOG(2, "Get stat fail.file=%s\n", path);
            return 0;
        }
    }
    if (st.nFileSize == 0) {
        SFSetLastError(kErrorFailed);
        SF_LOG(2, "FileTotalSize equals zero!\n");
        return 0;
    }
    m_current.nFileSize = st.nFileSize;
    m_current.nIndexComplete = uint64_t(m_indexComplete.load());
    m_current.nModifyTime = uint64_t(st.nModifyTime);
    m_current.nCreateTime = uint64_t(st.nCreateTime);
    m_current.nBeginTime = m_beginTime;
    m_current.nEndTime = m_endTime;
    m_path = path;
    return 1;
}

// Returns 1 when the index is complete or being built, -1 when the file can't be opened and 0 for
// other failures. The frame parser and buffer are made on the first call and kept until Close.
int CFileStreamSource::StartRead()
{
    if (m_path.empty()) {
        return 0;
    }
    {
        CSFAutoMutexLock guard(m_fileLock);
        if (m_readParser == 0) {
            m_readParser = FS_CreateFrameSift(int(kReadBufferSize));
            if (m_readParser == 0) {
                return 0;
            }
        }
        if (m_readBuf.empty()) {
            if (!m_readBuf.resize(kReadBufferSize)) {
                return 0;
            }
        }
        if (!m_file.IsOpen()) {
            m_file.Close();
            if (!m_file.Open(m_path.c_str(), 1, this)) {
                return -1;
            }
        }
    }
    uint64_t resume = 0;
    // Three cases: a complete imported index is announced at once and no parser runs, a partial
    // one resumes at m_resumePos, and one that does not match is dropped so that the parser starts
    // from the beginning.
    if (ImportedMatches()) {
        if (m_beginTime != 0 || m_endTime != 0) {
            OnFileTime(int(m_beginTime), int(m_endTime));
        }
        if (m_indexComplete) {
            m_pListener->OnFileIndexCreated(1);
            return 1;
        }
        resume = m_resumePos;
    } else {
        m_indexComplete = 0;
        m_beginTime = m_endTime = 0;
        m_endReported = 0;
        m_queue.Clear();
    }
    // Only the file is closed on failure; the frame parser and buffer stay for the next attempt.
    if (!m_parser.Start(m_path.c_str(), resume)) {
        CSFAutoMutexLock guard(m_fileLock);
        m_file.Close();
        return 0;
    }
    return 1;
}

// A second call without a Stop between them gives -1. The flag is set only once the reader exists,
// so a failed start can be repeated.
int CFileStreamSource::Start()
{
    if (m_started) {
        return -1;
    }
    if (StartReadThread() != 1) {
        return -1;
    }
    m_started = 1;
    return 1;
}

int CFileStreamSource::StartReadThread()
{
    {
        CSFAutoMutexLock guard(m_fileLock);
        if (!m_file.IsOpen()) {
            m_file.Close();
            if (!m_file.Open(m_path.c_str(), 1, nullptr)) {
                return -1;
            }
        }
    }
    // Stop and Close leave the exit event signalled. It has to be cleared before the thread is
    // created, or the new reader could take the old signal for its own.
    m_exit.SFResetEvent();
    return m_reader.CreateThread(0, &CFileStreamSource::ReaderRoutine, this) ? 1 : -1;
}

// Ends a reader even if m_started is not set, and then returns -1. The rewinding below waits until
// the reader is gone, as both use the file and the cursor.
int CFileStreamSource::Stop()
{
    m_exit.SFSetEvent();
    if (m_reader.IsStarted()) {
        m_reader.JoinOrTerminate(kReaderExitWaitMs, 1);
    }
    if (!m_started) {
        return -1;
    }
    m_started = 0;
    {
        CSFAutoMutexLock guard(m_fileLock);
        m_file.Seek(0, 0, 0);
    }
    m_queue.ResetCursor();
    m_direction = 0;
    m_endReported = 0;
    m_rawAudio.Rewind();
    return 0;
}

// Takes no lock, so it relies on Close having ended the reader and the parser first.
void CFileStreamSource::ResetMembers()
{
    m_direction = 0;
    m_indexComplete = 0;
    m_beginTime = m_endTime = 0;
    m_fileStreamType = 0;
    m_current = SF_INDEX_HEADER();
    m_imported = SF_INDEX_HEADER();
    m_resumePos = 0;
    m_endReported = 0;
    m_started = 0;
    m_lastProgress = -1;
    m_bytesDone = m_bytesTarget = 0;
    m_seekTarget = -1;
    m_seekType = 0;
    m_containerSeq = -1;
    m_pendingOffset = -1;
    m_seekPending = 0;
}

// The threads end first, then the queue, file and buffer they work on are released. It may be
// called repeatedly, since each step copes with what is already gone.
int CFileStreamSource::Close()
{
    m_exit.SFSetEvent();
    if (m_reader.IsStarted()) {
        m_reader.JoinOrTerminate(kReaderExitWaitMs, 1);
    }
    StopFrameDetect();
    m_parser.Stop();
    m_queue.Clear();
    {
        CSFAutoMutexLock guard(m_fileLock);
        m_file.Close();
        if (m_readParser != 0) {
            FS_Destroy(m_readParser);
            m_readParser = 0;
        }
        m_readBuf.reset();
    }
    m_path.clear();
    ResetMembers();
    return 0;
}

// Asking for the current direction fails with an order error. RestartReading has no such check and
// can also restart in the same direction.
int CFileStreamSource::SetPlayDirection(int direction, int frameNum, int sequence)
{
    if (direction == m_direction) {
        SFSetLastError(kErrorOrder);
        return -1;
    }
    return RestartReading(direction, frameNum, sequence);
}

int CFileStreamSource::RestartReading(int direction, int frameNum, int sequence)
{
    // One step for the reader: it sees the new direction only with the seek that starts it.
    CSFAutoMutexLock guard(m_seekLock);
    m_direction = direction;
    m_containerSeq = sequence;
    m_queue.SetDirection(direction);
    SeekByFrameNum(uint32_t(frameNum));
    return 1;
}

// Sets what 100 percent means: the whole file for 0 and 0, otherwise the bytes between two
// absolute times, which needs a complete index.
int CFileStreamSource::SetPercentTarget(uint32_t begin, uint32_t end)
{
    if (begin == 0 && end == 0) {
        m_bytesTarget = m_current.nFileSize;
        m_bytesDone = 0;
        return 1;
    }
    uint64_t offset = 0, count = 0;
    // The conditions run in order, so the cursor moves only once the byte range is known. On
    // failure the target of 0 switches off CountPercent.
    if (!m_indexComplete || !m_queue.GetByteRange(begin, end, &offset, &count) ||
        !m_queue.Seek(begin, CFrameQueue::kByAbsTime)) {
        m_bytesTarget = 0;
        return 0;
    }
    m_bytesTarget = count;
    m_bytesDone = 0;
    return 1;
}

void CFileStreamSource::CountPercent(uint32_t length)
{
    if (m_bytesTarget == 0) {
        return;
    }
    // The copy is tested again and used for the division, so a target reset to 0 after the first
    // test can't cause a division by zero.
    const uint64_t target = m_bytesTarget;
    if (target == 0) {
        return;
    }
    // Capped at the target: with 950 of 1000 bytes done, 100 more give 1000 and report 100
    // percent, not 105.
    const uint64_t done = std::min<uint64_t>(m_bytesDone + length, target);
    m_bytesDone = done;
    m_pListener->OnPercent(int(done * 100 / target));
}

int CFileStreamSource::SetSecurityKey(const uint8_t* key, uint32_t length)
{
    m_parser.SetSecurityKey(key, length);
    return 0;
}

int CFileStreamSource::SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size)
{
    m_parser.SetSecurityKeyEx(keyType, record, size);
    return 0;
}

// A stored size of 0 means that no path has been accepted, because SetSourcePath refuses empty
// files. The output is then left untouched.
int CFileStreamSource::GetFileSize(uint64_t* size)
{
    if (size == nullptr || m_current.nFileSize == 0) {
        return 0;
    }
    *size = m_current.nFileSize;
    return 1;
}

} // namespace klplay
