// ZLAV streams: frames of a 24-byte header with its own 8-bit sum, extension items, the
// payload and an 8-byte tail repeating the frame length; payloads may be AES-encrypted.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/StreamParseBase.h"
#include "Tools/FSDecrypt.h"

namespace Tarvo {
namespace FrameSift {

// 24 header bytes: a known frame kind, a length up to 10 MB and the header sum.
bool IsValidZLAVHeader(const uint8_t* header);

class CZLAVStream : public CStreamParseBase {
public:
    CZLAVStream();
    ~CZLAVStream() override;

    int GetStreamType() override { return 150; }
    int SetDecryptKey(int keyType, const uint8_t* key, int keyLength) override;
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override;
    bool FindFrameEnd(CLogicData*, int, FS_FRAME_RECORD*) override { return true; }
    void BeginParse() override { m_copies.FreeAll(); }

    // Decrypts the marked region of a record's payload in place (the caller owns the bytes).
    bool DecryptFrame(FS_FRAME_RECORD* record);

    static constexpr uint32_t kMaxLength = 20971520;

private:
    void ReadItems(const uint8_t* frame, int extLength, FS_FRAME_RECORD* r, FS_FRAME_EXT* e);

    uint32_t m_magic = 0;
    int32_t m_lastVideoSeq = -1;
    FS_FRAME_RECORD m_savedI;
    int m_checkItem = -1;     // offset in the frame of the last 0x88 item, -1 none
    uint8_t m_kindDetail = 0;
    bool m_item89 = false, m_item95 = false;
    CFSAes m_aes;
    CFSDataList m_copies;
};

} // namespace FrameSift
} // namespace Tarvo
