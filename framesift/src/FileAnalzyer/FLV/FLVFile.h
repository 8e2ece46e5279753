// FLV files (stream type 18): the FLV stream analyzer over the file. Read-back reads the
// frame's tag again and rebuilds the payload the analyzer delivered: AVC units in
// start-code form (with the parameter sets of the sequence header in force at that frame in
// front of key frames), AAC behind an ADTS header, other codecs as they stand.
#pragma once

#include <cstdint>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CFLVFile : public CFileParseBase {
public:
    CFLVFile();
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

    // The AVC payload (length-prefixed units) in start-code form appended to `out`; key
    // frames without parameter sets of their own get `sets` in front. `startCodes` (sticky)
    // is set when the payload turns out to carry start codes already. 6 for damaged unit
    // lengths.
    static int RebuildAvc(const uint8_t* p, int64_t length, bool key, const std::vector<uint8_t>& sets,
                          bool& startCodes, std::vector<uint8_t>& out);

private:
    // What read-back needs of the analyzer's state, as it was from entry `first` on.
    struct Setup {
        int64_t first = 0;
        std::vector<uint8_t> sets;
        bool startCodes = false;
        uint8_t adts[7] = {};
        bool haveAdts = false;
    };
    const Setup* SetupFor(int64_t number) const;

    std::vector<Setup> m_setups;  // guarded by the read-back lock
    std::vector<uint8_t> m_tag;
    std::vector<uint8_t> m_rebuilt;
};

} // namespace FrameSift
} // namespace Tarvo
