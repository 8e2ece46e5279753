/*
 * Walks the index entries in queue order on a thread of its own, reads each frame's bytes and
 * hands them to the listener. The pass opens the path a second time, so it does not move the file
 * position the reader thread works with. Starting a pass first ends the one before it.
 */
#include "FileSource/CFileStreamSourcePrivate.h"

namespace klplay {

int CFileStreamSource::StartFrameDetect()
{
    StopFrameDetect();
    m_detectStop = 0;
    return m_detect.CreateThread(0, &CFileStreamSource::DetectRoutine, this) ? 1 : 0;
}

int CFileStreamSource::StopFrameDetect()
{
    // The flag goes up before the wait. The loop tests it once per entry, so the wait lasts until
    // the OnFrameInfo call in progress has returned.
    m_detectStop = 1;
    if (m_detect.IsStarted()) {
        m_detect.WaitForExit(CSFThread::kInfinite);
    }
    return 1;
}

unsigned CFileStreamSource::DetectRoutine(void* self)
{
    static_cast<CFileStreamSource*>(self)->DetectThread();
    return 0;
}

void CFileStreamSource::DetectThread()
{
    CFileProxy file;
    if (m_path.empty() || !file.Open(m_path.c_str(), 1, nullptr)) {
        return;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kReadBufferSize);
    } catch (...) {
        return;
    }
    const int count = m_queue.Count();
    for (int i = 0; i < count && !m_detectStop; ++i) {
        SF_INDEX_INFO entry;
        std::memset(&entry, 0, sizeof entry);
        if (!m_queue.GetAt(i, &entry)) {
            break;
        }
        uint32_t length = entry.stFrameInfo.nFrameLen;
        // A frame longer than the buffer grows it, up to the file's size.
        if (length > buffer.size()) {
            if (length > m_current.nFileSize) {
                length = uint32_t(m_current.nFileSize);
            }
            try {
                buffer.resize(length);
            } catch (...) {
                length = uint32_t(buffer.size());
            }
        }
        if (!file.Seek(uint32_t(entry.filePos), int32_t(entry.filePos >> 32), 0)) {
            continue;
        }
        const uint32_t got = file.Read(buffer.data(), length);
        entry.stFrameInfo.nFrameLen = got;
        entry.stFrameInfo.pFrameData = buffer.data();
        // The header length is held to the bytes read: a 40-byte header with 16 bytes read gives
        // an empty body at offset 16.
        entry.stFrameInfo.pFrameBodyData = buffer.data() + std::min(entry.nHeaderLen, got);
        m_pListener->OnFrameInfo(&entry, i == count - 1 ? 1 : 0);
    }
}

} // namespace klplay
