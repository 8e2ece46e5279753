// STAR recordings, indexed form (stream type 146): the STAR analyzer over the file. Frames
// are indexed without statistics; read-back re-parses a video frame by the container its
// codec tag names (HIK PS, length-prefixed H.264, HIK private, KLAV).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "Tools/FSBuffer.h"

namespace Tarvo {
namespace FrameSift {

class CKLAVStream;
class CHikPrivateStream;

class CStarFile : public CFileParseBase, public IIndexCallBack {
public:
    CStarFile();
    ~CStarFile() override;

    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

    // Nested analyzers report back here.
    int OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int OnParseEnd(FS_FILE_INFO* summary) override;

    // The video payloads of the PES packets (id 0xE0) of a PS frame, appended to `out`.
    static void CollectVideoPayloads(const uint8_t* frame, int64_t length, std::vector<uint8_t>& out);

protected:
    bool ReadBackWithExt() const override { return false; }
    int AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

private:
    // Puts the frame's own bytes in front of m_payload and points the record at the copy.
    int JoinBehindFrame(FS_FRAME_RECORD* info);

    FS_FRAME_RECORD m_saved{};
    std::vector<uint8_t> m_payload;
    std::unique_ptr<CHikPrivateStream> m_hikPrivate;
    std::unique_ptr<CKLAVStream> m_klav;
};

} // namespace FrameSift
} // namespace Tarvo
