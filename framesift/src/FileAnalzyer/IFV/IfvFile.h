// IFV files (stream type 140): four GUID-tagged header objects, then data objects that
// list their video frames as 28-byte entries (file offset, length, time, kind). The frames
// are indexed from these tables without scanning the media bytes, and read back through a
// second file object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ESParse/ESParser.h"
#include "FileAnalzyer/FileCursor.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/IndexList.h"
#include "Tools/FSMutex.h"

namespace Tarvo {
namespace FrameSift {

class CIfvFile : public IFileAnalzyer {
public:
    static constexpr int kMainHeader = 68;
    static constexpr int kVideoHeader = 56;
    static constexpr int kAudioHeader = 48;
    static constexpr int kFourthHeader = 28;
    static constexpr int kDataHeader = 48;
    static constexpr int kEntry = 28;

    CIfvFile();
    ~CIfvFile() override;
    CIfvFile(const CIfvFile&) = delete;
    CIfvFile& operator=(const CIfvFile&) = delete;

    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>&, IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* percent) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    void Stop() override { m_stop.store(true); }
    int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int GetIndexCount(int filter, int* count) override { return m_index.GetCount(filter, count); }
    int GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count) override
    {
        return m_index.GetAll(filter, indexes, infos, maxCount, count);
    }

    const FS_FILE_INFO& Summary() const { return m_summary; }

private:
    int ParseHeaderObjects();
    int ParseDataObjects();
    int AddEntry(const uint8_t* entry);
    // Reads the frame's bytes into a copy kept in `copies` (under the read-back lock).
    int ReadPayload(FS_FRAME_RECORD& r, int64_t offset, bool read, std::vector<uint8_t>& copy);
    void SelectVideoParser();
    void UpdateProgress();

    std::unique_ptr<CFileCursor> m_cursor;
    IIndexCallBack* m_sink = nullptr;
    CFSSmartPtr<IFileManipulate> m_readBack;
    CFSMutex m_readLock;
    std::vector<uint8_t> m_parseCopy;
    std::vector<uint8_t> m_backCopy;
    CIndexList m_index;
    uint8_t m_main[kMainHeader] = {};
    uint8_t m_video[kVideoHeader] = {};
    uint8_t m_audio[kAudioHeader] = {};
    uint8_t m_fourth[kFourthHeader] = {};
    int64_t m_fileLength = 0;
    int64_t m_offset = 0;
    std::atomic<int> m_progress{0};
    int m_codec = 0;
    CESParser* m_parser = nullptr;
    int32_t m_lastRate = 0;
    int32_t m_frameCounter = 1;
    bool m_readPayloads = true;
    std::atomic<bool> m_stop{false};
    FS_FILE_INFO m_summary{};
};

} // namespace FrameSift
} // namespace Tarvo
