// MP4, MOV and 3GP files (stream type 15): the movie box is read whole, the frame list is
// built from the sample tables of one video and one audio track, and every frame is read
// at its recorded offset, H.264/H.265 in start-code form with the parameter sets in front
// of key frames and AAC with an ADTS header. The media data is never scanned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/FileCursor.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/MP4/MoovBox.h"
#include "ESParse/ESParser.h"
#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

class CMP4File : public IFileAnalzyer {
public:
    // Frames above this size are refused.
    static constexpr int kMaxFrame = 0x5FFFFF;

    CMP4File();
    ~CMP4File() override;
    CMP4File(const CMP4File&) = delete;
    CMP4File& operator=(const CMP4File&) = delete;

    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>&, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* percent) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    void Stop() override { m_stop.store(true); }
    int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int GetIndexCount(int filter, int* count) override;
    int GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count) override;

private:
    int LocateMoov(CFileCursor& reader, int64_t& start);
    int ParseMoov(CFileCursor& reader, int64_t start);
    int CallBackFrameList();
    // Reads a frame's bytes (with its codec header) into `out`; 0, 1 (size refused), 10
    // (short read), 13 (memory).
    int ReadFrame(FS_FRAME_RECORD* r, const FS_INDEX_INFO& index, bool readData, std::vector<uint8_t>& out);
    bool VideoCodecHeader(const FS_FRAME_RECORD* r, int64_t offset, std::vector<uint8_t>& header);

    std::atomic<bool> m_deliverData{true};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_progress{0};
    int64_t m_fileLength = 0;
    IIndexCallBack* m_sink = nullptr;
    CMoovBox m_moov;
    CFSMutex m_lock;  // the movie box's tables, the read-back file and the ES parser
    CFSSmartPtr<IFileManipulate> m_readBack;
    std::vector<uint8_t> m_indexData;
    std::vector<uint8_t> m_readData;
    int64_t m_frameCount = 0;
    std::unique_ptr<CESParser> m_esParser;
};

} // namespace FrameSift
} // namespace Tarvo
