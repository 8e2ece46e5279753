// The file source of a port: opens a recording through the file front, has it indexed on a
// background thread into a frame queue, and runs a reader thread that walks the queue in
// the current direction and hands each frame to the play graph. It answers position, time
// and key-frame queries, seeks, exports and imports its index, takes over the ready-made
// index of a container, reports an analysis percentage, times raw audio files and runs an
// optional frame-detection pass.
#pragma once

#include "Common/CFileProxy.h"
#include "FileSource/CFileParser.h"
#include "FileSource/CFrameQueue.h"
#include "FileSource/CRawAudioManager.h"
#include "FileSource/IFileParserListener.h"
#include "FileSource/IFileSeek.h"
#include "FileSource/ISFDataCallback.h"
#include "FileSource/ISFFileSourceListener.h"
#include "SF_Platform/CSFEvent.h"
#include "SF_Platform/CSFMutex.h"
#include "SF_Platform/CSFThread.h"
#include "StreamAnalyzer/ISFParserCallback.h"
#include "memory/CPageBuffer.h"

#include <atomic>
#include <memory>
#include <string>

namespace klplay {

// The descriptor that heads an exported index (40 bytes on disk, little-endian).
struct SF_INDEX_HEADER {
    static constexpr uint32_t kBytes = 40;
    uint64_t nFileSize = 0;
    uint64_t nIndexComplete = 0;
    uint64_t nModifyTime = 0;
    uint64_t nCreateTime = 0;
    uint32_t nBeginTime = 0;
    uint32_t nEndTime = 0;

    void Write(uint8_t* out) const;
    static SF_INDEX_HEADER Read(const uint8_t* in);
    // Same size and modification time, size not 0.
    bool Matches(const SF_INDEX_HEADER& other) const
    {
        return nFileSize != 0 && nFileSize == other.nFileSize && nModifyTime == other.nModifyTime;
    }
};

class CFileStreamSource : public IFileParserListener,
                          public ISFParserCallback,
                          public IFileSeek,
                          public IFileIndexListener {
public:
    static constexpr uint32_t kReadBufferSize = 0x100000;
    static constexpr uint32_t kExportEntryBytes = 544;
    static constexpr uint32_t kKeyRecordBytes = 40;
    // How long stopping and closing wait for the reader thread before ending it.
    static constexpr unsigned kReaderExitWaitMs = 3000;

    CFileStreamSource(ISFDataCallback* data, ISFFileSourceListener* listener, int port = -1);
    ~CFileStreamSource() override;
    CFileStreamSource(const CFileStreamSource&) = delete;
    CFileStreamSource& operator=(const CFileStreamSource&) = delete;

    int SetSourcePath(const char* path);
    static int StartupParser();
    int StartRead();
    int Start();
    int Stop();
    int Close();
    int SetPlayDirection(int direction, int frameNum, int sequence);
    // Reads on from frameNum in the given direction, changed or not (frame stepping).
    int RestartReading(int direction, int frameNum, int sequence);
    int GetPlayDirection() const { return m_direction.load(); }

    int SeekByAbsTime(const int32_t* fields);
    int SeekByFrameNum(uint32_t frameNum);
    int SeekByTime(uint32_t ms);
    int SeekByFileOffset(uint64_t offset);
    int SeekByRatio(double ratio);
    int SetPlayPos(double ratio);
    // Whether a seek by file offset may go to `offset`: inside the file (its end included).
    bool IsFileOffsetInside(uint64_t offset);
    int SetPlayPosByFileOffset(uint64_t offset);

    bool IsIndexReady() const { return m_indexComplete.load() != 0; }
    // Whether the reader thread runs (owner's thread only).
    bool IsReading() const { return m_reader.IsStarted(); }
    int GetTotalFrames();
    uint32_t GetFileTotalTime();
    int GetFileTimeRange(uint32_t* start, uint32_t* end);
    const char* GetSourcePath() const { return m_path.empty() ? nullptr : m_path.c_str(); }
    bool IsContainerIndexed();
    int GetFileStreamType() const { return m_fileStreamType; }

    int GetKeyFrameByTime(SF_INDEX_INFO* out, uint32_t absTime);
    int GetKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out);
    int GetNextKeyFramePos(int64_t value, int type, SF_INDEX_INFO* out);
    int GetKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out);
    int GetNextKeyFramePosByAbsTime(uint32_t absTime, SF_INDEX_INFO* out);

    int GetRefValue(uint8_t* buffer, uint32_t* length);
    int SetRefValue(const uint8_t* buffer, uint32_t length);
    int GetIRefValue(uint8_t* buffer, uint32_t* length);

    int SetPercentTarget(uint32_t begin, uint32_t end);
    int SetSecurityKey(const uint8_t* key, uint32_t length);
    int SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size);

    int StartFrameDetect();
    int StopFrameDetect();

    bool IsRawAudio();
    uint32_t GetRawAudioTime(int index);
    uint32_t GetRawAudioTotalTime();
    int SeekRawAudio(uint32_t ms);

    // Index entries in the export layout (the 32-bit frame record: no pointers).
    static void WriteExportEntry(const SF_COMPACT_INDEX& record, uint8_t* out);
    static void ReadExportEntry(const uint8_t* in, SF_INDEX_INFO* out);

    // IFileParserListener
    void OnIndexEntry(SF_INDEX_INFO* entry) override;
    void OnIndexFinished() override;
    void OnIndexFailed() override;
    void OnIndexReset() override;
    void OnFileTime(int start, int end) override;
    void OnIndexProgress(int percent) override;
    virtual int StartReadThread();
    // ISFParserCallback
    int onOutputFrame(intptr_t, SF_FRAME_INFO*) override { return 0; }
    int OnRawData(const uint8_t* buffer, int length, int) override;
    // IFileSeek
    int OnSeekDone() override;
    int GetFileSize(uint64_t* size) override;
    // IFileIndexListener
    void OnIndexDataInfo(const uint8_t* records, uint32_t length, uint64_t fileSize) override;

private:
    static unsigned ReaderRoutine(void* self);
    static unsigned DetectRoutine(void* self);
    void ReaderThread();
    void DetectThread();
    void InputDataFromIndex();
    void ReadPerFrame();
    void ReadChunked();
    void EndOfData(SF_INDEX_INFO* entry);
    // True once per read, for the read that found its end: not when a seek or a new direction
    // is waiting to replace it (its own end is reported in turn). *direction gets the read's.
    bool ClaimEndReport(bool needIndex, int* direction);
    bool ReadFrameByIndex(SF_INDEX_INFO* entry);
    void CountPercent(uint32_t length);
    bool PercentDone() const { return m_bytesTarget > 0 && m_bytesDone >= m_bytesTarget; }
    int RequestSeek(int64_t target, int type);
    bool ImportedMatches() const { return m_imported.Matches(m_current); }
    void ResetMembers();

    std::string m_path;
    ISFDataCallback* m_pData;
    ISFFileSourceListener* m_pListener;
    CFileProxy m_file;
    CSFMutex m_fileLock;
    Tarvo::Memory::CPageBuffer m_readBuf;
    std::atomic<int> m_direction{0};
    CFrameQueue m_queue;
    std::atomic<int> m_indexComplete{0};
    CFileParser m_parser;
    std::atomic<uint32_t> m_beginTime{0};  // read by the lock-free queries
    std::atomic<uint32_t> m_endTime{0};
    int m_fileStreamType = 0;
    SF_INDEX_HEADER m_current;
    SF_INDEX_HEADER m_imported;
    uint64_t m_resumePos = 0;
    std::atomic<int> m_endReported{0};
    std::atomic<int> m_started{0};
    CSFThread m_reader;
    CSFEvent m_exit;
    CSFThread m_detect;
    std::atomic<int> m_detectStop{0};
    CRawAudioManager m_rawAudio;
    int m_lastProgress = -1;
    int m_readParser = 0;
    std::atomic<uint64_t> m_bytesDone{0};
    std::atomic<uint64_t> m_bytesTarget{0};
    CSFMutex m_seekLock;
    int64_t m_seekTarget = -1;
    int m_seekType = 0;
    int64_t m_containerSeq = -1;
    int64_t m_pendingOffset = -1; // a position asked before the index was complete
    std::atomic<int> m_seekPending{0};
};

} // namespace klplay
