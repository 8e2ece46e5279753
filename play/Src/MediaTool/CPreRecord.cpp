/*
 * Keeps the most recent key-frame groups of a stream in a ring of files and puts them in front of
 * a recording when it starts. Setup creates the ring, WritePre fills it, and Start opens the main
 * file, feeds the ring through InputData and switches WritePre over to the base recorder. All of
 * them hold the ring mutex, so no frame can slip in between the copied ring and the first direct
 * write. Close drops the ring too, so pre-recording again needs a new Setup.
 */
#include "MediaTool/CPreRecord.h"

#include "Common/FilePath.h"
#include "Common/Frame.h"
#include "Common/PlayErrors.h"
#include "SF_Platform/SFLastError.h"

#include <cstdio>
#include <vector>

namespace klplay {

CPreRecord::CPreRecord(int port) : m_nPort(port) {}

CPreRecord::~CPreRecord()
{
    Close();
}

std::string CPreRecord::RingPath(int index) const
{
    char name[1024];
    std::snprintf(name, sizeof name, "%s/%d_%d.kav", m_folder.c_str(), m_nPort, index);
    return name;
}

void CPreRecord::CloseRing()
{
    for (int i = 0; i < kMaxRing; ++i) {
        m_ring[i].SFCloseFile();
        m_nLength[i] = 0;
    }
    m_nRingSize = 0;
    m_nCurrent = -1;
}

int CPreRecord::Setup(int seconds, const char* folder)
{
    if (folder == nullptr) {
        SFSetLastError(kErrorCreateFile);
        return 0;
    }
    // One file per two seconds, rounded up: 5 gives 3, 0 gives none, and 121 gives 61, which is
    // cut to 60.
    int size = (seconds + 1) / 2;
    size = size > kMaxRing ? kMaxRing : size;
    CreateFileDirectory((std::string(folder) + "/").c_str());
    CSFAutoMutexLock lock(m_ringMutex);
    // A second setup starts a new ring.
    CloseRing();
    m_folder = folder;
    m_nRingSize = size < 0 ? 0 : size;
    for (int i = 0; i < m_nRingSize; ++i) {
        if (!m_ring[i].SFCreateFile(RingPath(i).c_str(), CSFFile::kGenericRead | CSFFile::kGenericWrite, 3,
                                    CSFFile::kCreateAlways, 0x80)) {
            SFSetLastError(kErrorCreateFile);
            return 0;
        }
    }
    return 1;
}

int CPreRecord::WritePre(const SF_FRAME_INFO* frame)
{
    CSFAutoMutexLock lock(m_ringMutex);
    if (m_bMainOpen) {
        return CDataRecorder::Write(frame, nullptr, nullptr);
    }
    if (m_nRingSize == 0 || frame == nullptr) {
        return 0;
    }
    // The ring drops what the main file would drop, and the check follows the stream, so
    // the pictures after Start continue the group the ring began.
    if (m_check.CheckFrame(frame, 1) != 1) {
        return 0;
    }
    // A key frame moves to the next file, so each file starts with one: with three files the index
    // runs -1, 0, 1, 2, 0. The rewind does not shorten the file; m_nLength alone says how many
    // bytes are valid.
    if (IsKeyFrame(frame)) {
        m_nCurrent = (m_nCurrent + 1) % m_nRingSize;
        if (!m_ring[m_nCurrent].SFIsInvalid()) {
            m_nLength[m_nCurrent] = 0;
            m_ring[m_nCurrent].SFSeekFile(0, 0);
        }
    }
    // The index is still -1 before the first key frame, so frames that could not be decoded alone
    // are not stored.
    if (m_nCurrent < 0 || m_ring[m_nCurrent].SFIsInvalid() || frame->pFrameData == nullptr || frame->nFrameLen == 0) {
        return 0;
    }
    CSFFile& file = m_ring[m_nCurrent];
    const uint32_t written = file.SFWriteFile(frame->pFrameData, frame->nFrameLen);
    if (written != frame->nFrameLen) {
        // A short write (disk full) is taken back: the ring keeps whole frames only.
        file.SFSeekFile(int64_t(m_nLength[m_nCurrent]), 0);
        return 0;
    }
    m_nLength[m_nCurrent] += written;
    return int(written);
}

int CPreRecord::Start(const char* path)
{
    CSFAutoMutexLock lock(m_ringMutex);
    if (!CDataRecorder::Open(0, path, nullptr, nullptr)) {
        SFSetLastError(kErrorCreateFile);
        return 0;
    }
    m_bMainOpen = true;
    if (m_nCurrent < 0 || m_nRingSize == 0) {
        return 1;
    }
    std::vector<uint8_t> buffer(16384);
    // The file after the current one is the oldest: with three files and current 1, the order is
    // 2, 0, 1.
    for (int i = 1; i <= m_nRingSize; ++i) {
        const int index = (m_nCurrent + i) % m_nRingSize;
        CSFFile& file = m_ring[index];
        // Older bytes may follow the valid ones in a reused file, so the copy goes by the length
        // kept here, not by the end of the file.
        uint32_t left = m_nLength[index];
        if (file.SFIsInvalid() || left == 0) {
            continue;
        }
        file.SFSeekFile(0, 0);
        while (left > 0) {
            const uint32_t chunk = left < buffer.size() ? left : uint32_t(buffer.size());
            const uint32_t got = file.SFReadFile(buffer.data(), chunk);
            if (got == 0) {
                break;
            }
            InputData(buffer.data(), int(got));
            left -= got;
        }
        // Writing to the ring resumes after the valid bytes.
        file.SFSeekFile(int64_t(m_nLength[index]), 0);
    }
    return 1;
}

int CPreRecord::Close()
{
    {
        CSFAutoMutexLock lock(m_ringMutex);
        CloseRing();
        m_bMainOpen = false;
    }
    return CDataRecorder::Close();
}

} // namespace klplay
