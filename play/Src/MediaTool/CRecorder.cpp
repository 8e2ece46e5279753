/*
 * Passes a port's frames to one recorder object at a time and replaces that object when the type
 * changes or its file has outgrown the limit. Both ways go through CloseLocked, which finishes the
 * old file and reports it before a new recorder is made. OpenLocked, CloseLocked and ReOpenByPath
 * expect the caller to hold the mutex. The type is atomic, so GetRecordType can read it without
 * waiting for a write.
 */
#include "MediaTool/CRecorder.h"

#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "MediaTool/CDataRecorder.h"
#include "MediaTool/CSegmentRecorder.h"
#include "MediaTool/RecordType.h"
#include "MediaTool/RecorderClasses.h"
#include "SF_Platform/SFLastError.h"

#include <new>

namespace klplay {

CRecorder::CRecorder(int port) : m_nPort(port) {}

CRecorder::~CRecorder()
{
    CSFAutoMutexLock lock(m_mutex);
    CloseLocked();
}

int CRecorder::ReportedType(uint32_t type)
{
    switch (type) {
    case RECORD_SAVI: return 1;
    case RECORD_SASF: return 2;
    case RECORD_SMP4: return 5;
    case RECORD_STS: return 9;
    case RECORD_SPS: return 10;
    default: return type <= 12 ? int(type) : -1;
    }
}

IDataRecorder* CRecorder::CreateRecorder(uint32_t type, uint64_t sizeLimit)
{
    switch (type) {
    case RECORD_RAW:
        // A raw recording with a limit needs a recorder that finds the key frames itself, since
        // this class does not split raw recordings.
        return sizeLimit != 0 ? static_cast<IDataRecorder*>(new (std::nothrow) CSegmentRecorder)
                              : new (std::nothrow) CDataRecorder;
    case RECORD_WRITE_DATA:
        return new (std::nothrow) CSegmentRecorder;
    default:
        return CreateContainerRecorder(type);
    }
}

bool CRecorder::IsIFrame(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->nFrameType != kFrameVideo) {
        return false;
    }
    const int s = frame->nFrameSubType;
    return s == kSubTypeI || s == kSubTypeRefI || s == kSubTypeRefI2;
}

int CRecorder::Open(int type, const char* path, IRecordEventListener* listener)
{
    CSFAutoMutexLock lock(m_mutex);
    return OpenLocked(uint32_t(type), path, listener);
}

int CRecorder::OpenLocked(uint32_t type, const char* path, IRecordEventListener* listener)
{
    CloseLocked();
    // A null path keeps the earlier base path; ChangeType relies on this.
    if (path != nullptr) {
        m_basePath = path;
    }
    if (type == RECORD_WRITE_DATA) {
        m_nSizeLimit = kWriteDataSegmentSize;
    }
    const uint64_t limit = m_nSizeLimit.load();
    std::string target = m_basePath;
    // The two excluded types get the plain base path, because CSegmentRecorder adds the segment
    // number itself.
    if (limit != 0 && type != RECORD_RAW && type != RECORD_WRITE_DATA) {
        m_segmentPath = MakeSegmentPath(m_basePath, m_nSegment);
        target = m_segmentPath;
    }
    m_pRecorder = CreateRecorder(type, limit);
    if (m_pRecorder == nullptr) {
        SFSetLastError(kErrorCreateRecorder);
        return 0;
    }
    m_nType = int64_t(type);
    // The limit is passed as the address of a local, so a recorder has to copy the value during
    // Open.
    if (!m_pRecorder->Open(type, target.c_str(), &limit, listener)) {
        // An unopened recorder is not kept: later writes answer -1 until the next open.
        delete m_pRecorder;
        m_pRecorder = nullptr;
        m_nType = -1;
        SFSetLastError(kErrorRecorderOpen);
        return 0;
    }
    // Set only now, so that the CloseLocked above still reports the previous file to the previous
    // listener.
    m_pListener = listener;
    return 1;
}

int CRecorder::Close()
{
    CSFAutoMutexLock lock(m_mutex);
    CloseLocked();
    return 1;
}

void CRecorder::CloseLocked()
{
    uint64_t size = 0;
    if (m_pRecorder != nullptr) {
        m_pRecorder->Close();
        // The segment's size once its recorder has finished it (trailer and index included).
        size = m_pRecorder->GetBytesWritten();
        delete m_pRecorder;
        m_pRecorder = nullptr;
    }
    const int64_t type = m_nType.load();
    // CSegmentRecorder reports its own files, so its types are left out here to avoid a second
    // notice.
    if (type != RECORD_RAW && type != RECORD_WRITE_DATA && size != 0 && m_pListener != nullptr &&
        m_nSizeLimit.load() != 0) {
        m_pListener->OnSegmentClosed(m_segmentPath.c_str(), size);
    }
    m_nLastSize = 0;
    // This clears the type, so Write reads it beforehand and hands it to ReOpenByPath as an
    // argument.
    m_nType = -1;
}

int CRecorder::ReOpenByPath(uint32_t type)
{
    // Closing comes first because it reports m_segmentPath, which still has to name the finished
    // file. If a later step fails, the recorder stays null and the type -1, and writes answer -1.
    CloseLocked();
    ++m_nSegment;
    m_nLastSize = 0;
    m_segmentPath = MakeSegmentPath(m_basePath, m_nSegment);
    const uint64_t limit = m_nSizeLimit.load();
    m_pRecorder = CreateRecorder(type, limit);
    if (m_pRecorder == nullptr) {
        SFSetLastError(kErrorCreateRecorder);
        return 0;
    }
    if (!m_pRecorder->Open(type, m_segmentPath.c_str(), &limit, m_pListener)) {
        delete m_pRecorder;
        m_pRecorder = nullptr;
        SFSetLastError(kErrorRecorderOpen);
        return 0;
    }
    m_nType = int64_t(type);
    return 1;
}

int CRecorder::Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm)
{
    CSFAutoMutexLock lock(m_mutex);
    if (m_pRecorder == nullptr) {
        return -1;
    }
    m_nLastSize = m_pRecorder->GetBytesWritten();
    const int64_t type = m_nType.load();
    const uint64_t limit = m_nSizeLimit.load();
    // The split waits for an I-frame, which then becomes the first frame of the new file, so files
    // end up somewhat larger than the limit. A file of exactly the limit is not split yet. For
    // CSegmentRecorder the byte counter stays 0, so this test never holds and it splits on its
    // own.
    if (type != RECORD_RAW && limit != 0 && limit < m_nLastSize && IsIFrame(frame)) {
        if (!ReOpenByPath(uint32_t(type))) {
            SF_LOG(2, "ReOpenByPath error\n");
            return -1;
        }
    }
    return m_pRecorder->Write(frame, picture, pcm);
}

int CRecorder::WriteData(const uint8_t* data, int length)
{
    CSFAutoMutexLock lock(m_mutex);
    return m_pRecorder ? m_pRecorder->InputData(data, length) : -1;
}

int CRecorder::ChangeType(uint32_t type)
{
    CSFAutoMutexLock lock(m_mutex);
    return OpenLocked(type, nullptr, m_pListener);
}

int CRecorder::SetInt32(int key, int value)
{
    CSFAutoMutexLock lock(m_mutex);
    return m_pRecorder ? m_pRecorder->SetInt32(key, value) : -1;
}

int CRecorder::SetSegmentSize(int megabytes)
{
    CSFAutoMutexLock lock(m_mutex);
    // The limit cannot change under an open recorder, which got its value at Open. Zero is
    // accepted and turns splitting off.
    if (m_pRecorder != nullptr || megabytes < 0) {
        return 0;
    }
    // Widened before multiplying: 4096 megabytes is 4294967296 bytes, one more than 32 bits hold.
    m_nSizeLimit = uint64_t(uint32_t(megabytes)) * 1048576u;
    return 1;
}

int CRecorder::GetRecordType()
{
    const int64_t type = m_nType.load();
    return type < 0 ? -1 : ReportedType(uint32_t(type));
}

} // namespace klplay
