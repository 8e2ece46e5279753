// The maker's program stream files (stream type 31): the maker's PS analyzer over the file,
// one frame per pack; read-back joins the payloads of the frame's video (or audio) PES
// packets.
#pragma once

#include <cstdint>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CKLPSFile : public CFileParseBase {
public:
    CKLPSFile();

    // The payloads of the PES packets of stream id `id` in `frame` appended to `out`
    // (emptied first); declared lengths are cut to the bytes the frame holds.
    static void CollectPayloads(const uint8_t* frame, int64_t length, uint8_t id, std::vector<uint8_t>& out);

protected:
    bool ReadBackWithExt() const override { return false; }
    int AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

private:
    std::vector<uint8_t> m_payload;
};

} // namespace FrameSift
} // namespace Tarvo
