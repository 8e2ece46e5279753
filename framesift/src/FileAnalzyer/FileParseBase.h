// Base of the file analyzers whose format is a stream format stored in a file: reads the
// file (or a byte range of it) in 1 MB blocks, feeds them to the format's stream analyzer,
// indexes every frame it reports, keeps the file summary and reads frames back by index
// through a file object of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/FrameRanges.h"
#include "FileAnalzyer/IndexList.h"
#include "Tools/FSMutex.h"
#include "StreamAnalzyer/IStreamAnalzyer.h"
#include "Tools/LogicData.h"

namespace Tarvo {
namespace FrameSift {

class CFileParseBase : public IFileAnalzyer, public IFrameCallBack {
public:
    static constexpr int kReadBlock = 1 << 20;
    static constexpr int kViewBlock = 2 << 20;

    CFileParseBase();
    ~CFileParseBase() override;
    CFileParseBase(const CFileParseBase&) = delete;
    CFileParseBase& operator=(const CFileParseBase&) = delete;

    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start, int64_t length) override;
    int GetProcess(int* percent) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    void Stop() override { m_stop.store(true); }
    int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int GetIndexCount(int filter, int* count) override;
    int GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count) override;
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

    const FS_FILE_INFO& Summary() const { return m_summary; }
    CIndexList& Index() { return m_index; }

    // Most bytes gathered for one frame from its file ranges.
    static constexpr size_t kMaxRangeBytes = 0x500000;

protected:
    // Whether the file summary goes to the sink's OnParseEnd at the end of a whole-file parse.
    virtual bool ReportsSummary() const { return true; }
    // Reads a frame's ranges into `out` (consecutive ranges in one read); a range that would
    // carry the frame past kMaxRangeBytes is left out with a message. With `useStream`, bytes
    // still held by the logical stream are taken from it (indexing thread only). 10 when the
    // file gives fewer bytes than a range holds.
    // `at`, when given, receives where each range begins in `out` (-1 for one left out).
    int ReadRanges(const std::vector<FS_FILE_RANGE>& ranges, std::vector<uint8_t>& out, bool useStream,
                   const char* source, std::vector<int64_t>* at = nullptr);
    // Whether read-back hands the caller's extension record to the index list.
    virtual bool ReadBackWithExt() const { return true; }
    // Runs after the base read-back has filled the record and read its bytes (under the
    // read-back lock); the class's own changes of the frame.
    virtual int AfterReadBack(FS_INDEX_INFO* /*index*/, FS_FRAME_RECORD* /*info*/, FS_FRAME_EXT* /*ext*/) { return 0; }
    // Index record of the frame the analyzer is delivering.
    void BuildIndexRecord(FS_INDEX_INFO& index);
    void UpdateStatistics(const FS_FRAME_RECORD& r);
    // The file's duration in milliseconds: its video frames at the key frame rate, or, in a
    // file without timed video, its audio (by size where the coding says how long a byte
    // plays, else by the span of the audio timestamps).
    int64_t DurationMs() const;
    void CountAudio(const FS_FRAME_RECORD& r);
    // Bits one second of the frame's audio takes when the coding fixes it, else 0.
    virtual int64_t AudioBitsPerSecond(const FS_FRAME_RECORD& r) const;
    // The frame's length in the file (the delivered frame may be a rebuilt one).
    virtual int32_t FileLength(const FS_FRAME_RECORD& r) { return r.framedatalen; }
    // The analyzer decrypted the frame: mark its item as plain and clear the fields.
    static void MarkDecrypted(FS_FRAME_RECORD* r);
    // Reads `length` bytes at `offset` through the read-back file; 10 on a short read.
    int ReadAt(int64_t offset, int64_t length, std::vector<uint8_t>& out);

    CLogicData m_stream;
    IStreamAnalzyer* m_analyzer = nullptr;
    IIndexCallBack* m_sink = nullptr;
    int64_t m_total = 0;
    int64_t m_read = 0;
    std::atomic<int> m_progress{0};
    int64_t m_sliceStart = 0;
    int64_t m_sliceLength = 0;
    int32_t m_keyFrameRate = 0;
    std::atomic<bool> m_stop{false};
    CFSSmartPtr<IFileManipulate> m_readBack;
    CFSMutex m_readLock;        // one read-back at a time
    std::vector<uint8_t> m_frame;  // the bytes of the last read-back
    CFSDataList m_copies;       // other buffers handed out by the last read-back
    CIndexList m_index;
    FS_FILE_INFO m_summary{};
    int64_t m_durationMs = 0;   // video frames at the key frame rate
    double m_audioMs = 0;        // audio frames whose length in time follows from their size
    int64_t m_audioFrames = 0;   // counted audio frames
    int64_t m_audioUnsized = 0;  // ... of which the size does not tell the length
    int64_t m_firstAudioTs = 0;
    int64_t m_lastAudioTs = 0;

private:
    int Run(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, bool slice, int64_t start, int64_t length);
};

} // namespace FrameSift
} // namespace Tarvo
