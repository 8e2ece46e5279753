// Transport stream files (stream type 12): the transport stream analyzer over the file,
// with every frame indexed together with the file ranges of the packets that carry it (and
// of the tables seen since the previous frame); read-back reads those packets again and
// takes the frame's elementary-stream bytes out of them.
#pragma once

#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"

namespace Tarvo {
namespace FrameSift {

class CTSFile : public CFileParseBase {
public:
    CTSFile();
    int ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink) override;
    int ParseSlice(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink, int64_t start, int64_t length) override;
    // Destroys the channels of every PID; 0, or 13 when that fails.
    int ClearStreamMap();
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

    // The elementary-stream bytes of PID `pid` in raw transport packets, appended to
    // `payload` (emptied first): packets of other PIDs, damaged packets and PES headers are
    // left out. 0, or 13 when memory fails.
    static int ParseBuffer(const uint8_t* raw, size_t length, int pid, std::vector<uint8_t>& payload);

protected:
    bool ReportsSummary() const override { return false; }

private:
    // Every parse starts over: tables, channels, continuity and the frames' ranges.
    int Reset();
    CTSStream* Stream() { return static_cast<CTSStream*>(m_analyzer); }

    CFrameRanges m_ranges;
    std::vector<CTsChnStream::PacketRange> m_work;
    std::vector<FS_FILE_RANGE> m_fileRanges;
    std::vector<uint8_t> m_raw;       // packets of the frame being indexed
    std::vector<FS_FILE_RANGE> m_backRanges;
    std::vector<uint8_t> m_backPayload;
};

} // namespace FrameSift
} // namespace Tarvo
