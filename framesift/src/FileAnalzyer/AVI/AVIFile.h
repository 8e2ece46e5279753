// AVI files (stream type 14): the AVI stream analyzer over the file. AAC audio is indexed
// with the ADTS header the analyzer puts in front of each raw frame, and read-back builds
// that header again from the first one seen.
#pragma once

#include <cstdint>

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CAVIFile : public CFileParseBase {
public:
    CAVIFile();
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

protected:
    bool ReadBackWithExt() const override { return false; }
    int AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

private:
    uint8_t m_aacHeader[7] = {};
    bool m_haveAacHeader = false;  // written once on the indexing thread, read under the read-back lock
};

} // namespace FrameSift
} // namespace Tarvo
