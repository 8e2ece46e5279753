// ZLAV recordings (stream type 150): the ZLAV analyzer over the file; the key goes to the
// analyzer, and read-back decrypts a frame again with a decryptor of its own.
#pragma once

#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/Company/ZLAVStream.h"

namespace Tarvo {
namespace FrameSift {

class CZLAVFile : public CFileParseBase {
public:
    CZLAVFile();
    int SetEncryptKey(int keyType, const uint8_t* key, int keyLength) override;

protected:
    bool ReadBackWithExt() const override { return false; }
    int AfterReadBack(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;

private:
    // Read-back decrypts under the read-back lock with an analyzer of its own, which gets the
    // same key, so the two threads never share key state.
    CZLAVStream m_decryptor;
};

} // namespace FrameSift
} // namespace Tarvo
