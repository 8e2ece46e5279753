// Program stream files (stream types 7 and 145): the program stream analyzer over the
// file, with every frame indexed together with the 64-bit file ranges of its PES packets
// (the first one from its pack's start); read-back reads those ranges again and takes the
// frame's elementary-stream bytes out of them, without touching the parse's state. A
// frame's whole-frame data is its own span of the file (frameoffset, framedatalen): the
// packs not handed out with an earlier frame, so the frames' data tile the file.
#pragma once

#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"

namespace Tarvo {
namespace FrameSift {

class CPSFile : public CFileParseBase {
public:
    CPSFile();
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

    // The payloads of the PES packets that start at each range's `packet` offset, read into
    // `raw` at `at` (as ReadRanges leaves them), appended to `payload`; an audio frame takes
    // its first PES only. PES lengths are trusted only as far as the bytes read.
    static void CollectPayloads(const std::vector<FS_FILE_RANGE>& ranges, const std::vector<int64_t>& at,
                                const std::vector<uint8_t>& raw, bool audio, std::vector<uint8_t>& payload);

protected:
    bool ReportsSummary() const override { return false; }

private:
    CPSStream* Stream() { return static_cast<CPSStream*>(m_analyzer); }

    CFrameRanges m_ranges;
    std::vector<CPSStream::PESRange> m_work;
    std::vector<FS_FILE_RANGE> m_fileRanges;
    std::vector<FS_FILE_RANGE> m_backRanges;
    std::vector<int64_t> m_backAt;
    std::vector<uint8_t> m_backPayload;
    std::vector<uint8_t> m_backData;  // whole-frame data read back
};

} // namespace FrameSift
} // namespace Tarvo
