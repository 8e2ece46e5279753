// KLAV recordings (stream type 8): the KLAV stream analyzer over the file; read-back
// decrypts the frame again with the key the analyzer holds.
#pragma once

#include <cstdint>
#include <set>

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/KLAVStream.h"

namespace Tarvo {
namespace FrameSift {

class CKLAVFile : public CFileParseBase {
public:
    CKLAVFile();
    int SetEncryptKey(int keyType, const uint8_t* key, int keyLength) override;
    int OnFrame(FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

protected:
    int AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int32_t FileLength(const FS_FRAME_RECORD& r) override;

private:
    CKLAVStream* m_klav = nullptr;  // the indexing analyzer (m_analyzer)
    // Read-back decrypts with an analyzer of its own (under the read-back lock), which gets
    // the same keys as the indexing one, so the two threads never share key state.
    CKLAVStream m_decryptor;
    // Signed runs of SVAC 2.0 frames (under the read-back lock): the index pass notes the
    // sequence numbers of the frames that end one (carry an authentication unit) and of the
    // first frame; read-back notes the last frame it rebuilt, so that a frame that does not
    // follow it (a seek, backward play) restarts the decryptor's chain of signed parts.
    std::set<int32_t> m_signedRunEnds;
    int64_t m_firstSvacSeq = -1;
    int64_t m_lastRebuiltSeq = -1;
};

} // namespace FrameSift
} // namespace Tarvo
