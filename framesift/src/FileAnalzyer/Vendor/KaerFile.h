// KAER recordings (stream type 148): the KAER analyzer over the file; read-back joins the
// bodies of a frame's blocks behind the frame's own bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CKaerFile : public CFileParseBase {
public:
    CKaerFile();

    // The frame (`length` bytes) followed by the bodies of its blocks (12-byte headers, body
    // length at header bytes 10-11), in `out`. Block lengths are cut at the frame's end.
    static void JoinBlocks(const uint8_t* frame, int64_t length, bool video, std::vector<uint8_t>& out);

protected:
    bool ReadBackWithExt() const override { return false; }
    int AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

private:
    std::vector<uint8_t> m_join;
};

} // namespace FrameSift
} // namespace Tarvo
