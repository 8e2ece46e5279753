// Shared frame of the audio-only file analyzers (ADTS AAC, MP3): they walk the file frame
// by frame through a cursor, index every frame and read frames back through a second file
// object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/FileCursor.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/IndexList.h"
#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

class CAudioFileBase : public IFileAnalzyer {
public:
    ~CAudioFileBase() override;
    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>&, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* percent) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    void Stop() override { m_stop.store(true); }
    int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    // The index list's count and entries, as the stream-based analyzers give them.
    int GetIndexCount(int filter, int* count) override { return m_index.GetCount(filter, count); }
    int GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count) override
    {
        return m_index.GetAll(filter, indexes, infos, maxCount, count);
    }

protected:
    // Positions the cursor on the first frame: 0, or 9 when there is none.
    virtual int FindFirst() = 0;
    virtual int ParseFrames() = 0;
    virtual void FillFileInfo(FS_FILE_INFO& info) = 0;
    virtual const char* NoFirstMessage() const = 0;
    // Indexes one frame of `length` bytes at the cursor (the bytes are read for the sink).
    int IndexFrame(FS_FRAME_RECORD& r, int64_t length);
    void UpdateProgress();

    std::unique_ptr<CFileCursor> m_cursor;
    IIndexCallBack* m_sink = nullptr;
    int64_t m_fileLength = 0;
    int32_t m_frameCounter = 1;
    CIndexList m_index;
    CFSSmartPtr<IFileManipulate> m_readBack;
    CFSMutex m_readLock;
    std::vector<uint8_t> m_copy;   // bytes of the last read-back
    std::vector<uint8_t> m_work;   // bytes of the frame being indexed
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_progress{0};
    int32_t m_bitrate = 0;
    int32_t m_bitsPerSample = 0;
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    int32_t m_frameLength = 0;
    int32_t m_time = 0;
};

} // namespace FrameSift
} // namespace Tarvo
