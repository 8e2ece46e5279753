/*
 * Runs the reader thread, which takes entries from the index and hands their frames to the play
 * graph. Each turn of its loop serves raw audio if that is active; otherwise it carries out a
 * waiting seek and then reads one queue entry, frame by frame or in chunks. Seek requests and end
 * reports are guarded by m_seekLock, so an end found by an old read is not reported for a new one.
 */
#include "FileSource/CFileStreamSourcePrivate.h"

namespace klplay {

int CFileStreamSource::OnRawData(const uint8_t* buffer, int length, int)
{
    if (buffer != nullptr && length > 0) {
        m_pData->OnStreamData(buffer, uint32_t(length));
    }
    return 0;
}

int CFileStreamSource::OnSeekDone()
{
    return m_pData->OnReset(1);
}

unsigned CFileStreamSource::ReaderRoutine(void* self)
{
    static_cast<CFileStreamSource*>(self)->ReaderThread();
    return 0;
}

void CFileStreamSource::ReaderThread()
{
    // The event is polled without waiting, so an exit request takes effect after the step in
    // progress. OnSourceEnd then comes last, after all frames.
    while (m_exit.SFWaitEvent(0) == CSFEvent::kWaitTimeout && !CSFThread::StopRequested()) {
        InputDataFromIndex();
    }
    m_pData->OnSourceEnd();
}

// Replaces only the frame record; position, frame number and times from the index stay. On failure
// the entry is left as it was.
bool CFileStreamSource::ReadFrameByIndex(SF_INDEX_INFO* entry)
{
    FS_INDEX_INFO request{};
    request.payloadoffset = int64_t(entry->filePos);
    request.index = entry->nParserIndex;
    FS_FRAME_INFO frame{};
    if (!m_parser.GetFrameByIndex(&request, &frame)) {
        return false;
    }
    std::memset(&entry->stFrameInfo, 0, sizeof entry->stFrameInfo);
    ConvertFrameInfo(&frame, &entry->stFrameInfo);
    return true;
}

void CFileStreamSource::InputDataFromIndex()
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    if (m_rawAudio.IsActive()) {
        if (m_rawAudio.GetNext(&entry)) {
            CSFSystem::SFSleep(1);
            if (ReadFrameByIndex(&entry)) {
                m_pData->OnFrame(m_direction, &entry, 0);
            }
            return;
        }
        int direction = 0;
        if (ClaimEndReport(true, &direction)) {
            m_pData->OnFlush(direction, &entry, 0);
        }
        // Nothing to hand on: do not spin.
        CSFSystem::SFSleep(10);
        return;
    }
    if (m_seekPending) {
        CSFAutoMutexLock guard(m_seekLock);
        // Tested again because the first look was taken without the lock; target, type and flag
        // have to be read as one request.
        if (m_seekPending) {
            if (!m_queue.Seek(m_seekTarget, m_seekType)) {
                SF_LOG(2, "Seek failed.\n");
            }
            // The request is used up even when the seek failed, so it is not tried again on each
            // turn.
            m_seekTarget = -1;
            m_seekPending = 0;
            if (m_readParser != 0) {
                // Bytes left over from the old position would otherwise run into the data read
                // from the new one.
                FS_ClearBuffer(m_readParser);
            }
            m_pData->FlushFrame(0, 1);
        }
    }
    if (ImportedMatches()) {
        ReadChunked();
    } else {
        ReadPerFrame();
    }
}

bool CFileStreamSource::ClaimEndReport(bool needIndex, int* direction)
{
    // Under the seek lock, which a seek and a new direction are asked for under: a request
    // that comes after this read found its end keeps the report for the read it starts.
    CSFAutoMutexLock guard(m_seekLock);
    // With needIndex set, an empty queue is no end yet, since indexing may still add entries.
    if (m_endReported || m_seekPending || (needIndex && !m_indexComplete)) {
        return false;
    }
    m_endReported = 1;
    *direction = m_direction;
    return true;
}

void CFileStreamSource::EndOfData(SF_INDEX_INFO* entry)
{
    int direction = 0;
    if (ClaimEndReport(true, &direction)) {
        // A forward end is reported as the end of the file and the last frame: 250 frames give
        // frame number 249. A backward end leaves the entry as it came.
        if (direction == 0) {
            entry->filePos = m_current.nFileSize;
            entry->nFrameNum = uint32_t(m_queue.GetFrameCount() - 1);
            entry->nPlayTimeMs = m_queue.GetTotalTime();
        }
        m_pListener->OnPercent(100);
        m_pData->OnFlush(direction, entry, 0);
    }
    // The loop calls again at once, so this pause keeps it from spinning at the end or while it
    // waits for more index entries.
    CSFSystem::SFSleep(10);
}

void CFileStreamSource::ReadPerFrame()
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    int mark = 0;
    // A reached byte target ends the read just as the end of the queue does; a target of 0 sets no
    // limit.
    if (!m_queue.GetNext(&entry, &mark) || PercentDone()) {
        EndOfData(&entry);
        return;
    }
    if (!ReadFrameByIndex(&entry)) {
        return;
    }
    m_pData->OnStreamData(entry.stFrameInfo.pFrameData, entry.stFrameInfo.nFrameLen);
    m_pData->OnFrame(m_direction, &entry, mark);
    CountPercent(entry.stFrameInfo.nFrameLen);
}

void CFileStreamSource::ReadChunked()
{
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof entry);
    int mark = 0;
    if (!m_queue.GetNext(&entry, &mark) || PercentDone()) {
        EndOfData(&entry);
        return;
    }
    // Held for the whole entry, so that nothing else under this lock moves the file position
    // between the seek and the reads.
    CSFAutoMutexLock guard(m_fileLock);
    if (m_readBuf.empty() || m_readParser == 0 ||
        !m_file.Seek(uint32_t(entry.filePos), int32_t(entry.filePos >> 32), 0)) {
        return;
    }
    const bool container = m_file.GetType() == 3;
    const CSFKeySlots& keys = m_parser.GetKeySlots();
    // Saved before the record is cleared. It may cover many frames and is read in pieces: 2.5 MiB
    // takes reads of 1, 1 and 0.5 MiB.
    uint32_t remaining = entry.stFrameInfo.nFrameLen;
    std::memset(&entry.stFrameInfo, 0, sizeof entry.stFrameInfo);
    while (remaining > 0) {
        // Cleared so that an old error is not mistaken for one of this read.
        errno = 0;
        const uint32_t n = m_file.Read(m_readBuf.data(), std::min(remaining, kReadBufferSize));
        if (n == 0) {
            // These errors mean the device is gone. The percentage -1 tells the listener, and the
            // end is reported even if the index is not complete.
            if (errno == ENODEV || errno == ENXIO) {
                m_pListener->OnPercent(-1);
                int direction = 0;
                if (ClaimEndReport(false, &direction)) {
                    m_pData->OnFlush(direction, &entry, 0);
                }
            }
            return;
        }
        remaining -= n;
        // Applied before each chunk is parsed, so the parser works with the current key slots.
        for (int i = 0; i < CSFKeySlots::kSlots; ++i) {
            keys.ApplySlotToStreamParser(m_readParser, i);
        }
        FS_ParseData(m_readParser, m_readBuf.data(), int(n));
        FS_FRAME_INFO frame{};
        bool stop = false;
        while (!m_seekPending && FS_GetOneFrame(m_readParser, &frame) == 0) {
            if (container && frame.frametype == kFrameVideo) {
                CSFAutoMutexLock seekGuard(m_seekLock);
                // Forward, frames before the wanted sequence number get mark 1 and those from it
                // on get mark 2: for 120, frame 119 gets 1 and frame 120 gets 2. Backward, the
                // first frame past that number ends this entry, as the frames after it are not
                // wanted.
                if (m_direction == 0) {
                    if (m_containerSeq >= 0 && frame.frameseq < m_containerSeq) {
                        mark = 1;
                    } else {
                        m_containerSeq = -1;
                        mark = 2;
                    }
                } else if (m_containerSeq >= 0 && frame.frameseq > m_containerSeq) {
                    m_containerSeq = -1;
                    stop = true;
                    break;
                }
            }
            ConvertFrameInfo(&frame, &entry.stFrameInfo);
            SF_FRAME_INFO& f = entry.stFrameInfo;
            // A missing body pointer, or one before the frame start, counts as no header, which
            // keeps the difference from going negative.
            entry.nHeaderLen = f.pFrameBodyData && f.pFrameData && f.pFrameBodyData >= f.pFrameData
                                   ? uint32_t(f.pFrameBodyData - f.pFrameData)
                                   : 0;
            entry.nAbsTime = MakeTime(f.nYear, f.nMonth, f.nDay, f.nHour, f.nMinute, f.nSecond);
            m_pData->OnStreamData(f.pFrameData, f.nFrameLen);
            m_pData->OnFrame(m_direction, &entry, mark);
            CountPercent(f.nFrameLen);
            std::memset(&frame, 0, sizeof frame);
        }
        if (stop) {
            return;
        }
    }
}

// ---- frame detection

} // namespace klplay
