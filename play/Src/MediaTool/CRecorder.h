// The recorder front of a port: creates the recorder a record type asks for, splits
// front-segmented recordings into numbered files at I-frames once the size limit is
// passed, and tells the port's listener about finished segments.
#pragma once

#include "MediaTool/IDataRecorder.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <string>

namespace klplay {

class CRecorder : public IRecorderFront {
public:
    explicit CRecorder(int port = 0);
    ~CRecorder() override;

    int Open(int type, const char* path, IRecordEventListener* listener) override;
    int Close() override;
    // -1 without a recorder or when a segment change failed; else the recorder's result.
    int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) override;
    int WriteData(const uint8_t* data, int length) override;
    // Open with a new type, the same base path and listener.
    int ReOpen(uint32_t typeCode) override { return ChangeType(typeCode); }
    int ChangeType(uint32_t type);
    int SetInt32(int key, int value) override;
    // 0 while a recorder is open or for a negative size; else 1.
    int SetSegmentSize(int megabytes) override;
    int GetRecordType() override;

    // The reported type of a record type (-1 outside the table).
    static int ReportedType(uint32_t type);
    // A new recorder for the type, or null outside the table.
    static IDataRecorder* CreateRecorder(uint32_t type, uint64_t sizeLimit);

    uint64_t GetSegmentSize() const { return m_nSizeLimit.load(); }
    const std::string& GetSegmentPath() const { return m_segmentPath; }

private:
    int OpenLocked(uint32_t type, const char* path, IRecordEventListener* listener);
    void CloseLocked();
    int ReOpenByPath(uint32_t type);
    static bool IsIFrame(const SF_FRAME_INFO* frame);

    IDataRecorder* m_pRecorder = nullptr;
    std::atomic<int64_t> m_nType{-1};
    std::atomic<uint64_t> m_nSizeLimit{0};
    int m_nSegment = 1;
    uint64_t m_nLastSize = 0;
    CSFMutex m_mutex;
    IRecordEventListener* m_pListener = nullptr;
    std::string m_basePath;
    std::string m_segmentPath;
    int m_nPort;
};

} // namespace klplay
