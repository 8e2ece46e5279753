// Stream analyzer of KLAV frames: finds, validates, reads the extension items of, decrypts
// and delivers every frame, good or damaged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Tools/FSDecrypt.h"
#include "Tools/GmFrameSecurity.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "ESParse/SvacESParser.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CKLAVStream : public CStreamParseBase {
public:
    CKLAVStream();
    ~CKLAVStream() override;

    int GetStreamType() override { return 8; }
    int SetDecryptKey(int keyType, const uint8_t* key, int keyLength) override;
    // Key types 10..13: GM key pairs (key, key id, public key); 0, or 6 when refused.
    int SetKeyRecord(int keyType, const DECRYPT_PARAM* record) override;
    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    bool IsNextFrameHead(uint32_t window) override;
    void SetFrameLength(int start, uint32_t window, int lastBytePos, FS_FRAME_RECORD* record) override;
    bool FindFrameEnd(CLogicData* data, int start, FS_FRAME_RECORD* record) override;
    int StreamLength(const FS_FRAME_RECORD* record) override;
    void BeginParse() override;
    // Reads one complete frame held in the record's framedata/framedatalen (file readers):
    // items only, no checks, no decryption. 0, or 6.
    virtual int ParseFrame(const uint8_t* buffer, FS_FRAME_RECORD* record);

    // Decrypts a record's payload in place (the caller owns the bytes).
    bool DecryptFrame(FS_FRAME_RECORD* record);
    // Decrypts in place the GM-protected span of a frame that ParseFrame has just read
    // (encryption types 10 to 13, item 0xB6); false when it cannot.
    bool DecryptGmFrame(FS_FRAME_RECORD* record);
    // Rebuilds in place of a whole SVAC 2.0 frame read from a file (ParseFrame's record)
    // its units as the stream read rebuilds them: security units taken out, protected
    // units deciphered. The record then points at the rebuilt frame, valid until the next
    // call; false when a unit could not be deciphered or verified.
    bool RebuildSvacFrame(FS_FRAME_RECORD* record);
    // Takes the key material of a GM key frame's payload (subtype 25, first byte 4).
    void TakeGmKeyFrame(const uint8_t* payload, int length);
    // Whether the last SVAC 2.0 frame built or rebuilt carried an authentication unit (it
    // ends a signed run).
    bool FrameEndsSignedRun() const { return m_frameEndsSignedRun; }
    // The next SVAC 2.0 frame rebuilt does not follow the last one (see
    // CGmFrameSecurity::RestartChain).
    void RestartSignedChain(bool whole) { m_gm.RestartChain(whole); }

private:
    enum { kItemNone = -1 };
    // Reads the extension items; false when an item overruns its area.
    bool ReadItems(const uint8_t* frame, int extLength, int32_t frameType, FS_FRAME_RECORD* r, FS_FRAME_EXT* e);
    void ReadPictureSize(FS_FRAME_RECORD* r, const FS_FRAME_EXT* e);
    void Inherit(FS_FRAME_RECORD* r, FS_FRAME_EXT* e);
    // `inPlace`: the frame's bytes are the analyzer's to change (carried bytes), so the
    // encrypted range is deciphered where it lies; otherwise into one owned copy.
    void Decrypt(FS_FRAME_RECORD* r, bool inPlace);
    void DecryptKeyed(FS_FRAME_RECORD* r, bool inPlace);
    // Deciphers the record's encrypted range from `src` into `dst` (which may be `src`);
    // `produced` gets the bytes written (AES: whole blocks only).
    bool DecryptRange(const FS_FRAME_RECORD* r, const uint8_t* src, uint8_t* dst, int* produced);
    void ReadDataPrefix(FS_FRAME_RECORD* r);
    // GM protection: item 0xB6, key frames, SVAC 2.0 security units, protected spans.
    void ReadGmItem(const uint8_t* item, int length, int offset, FS_FRAME_RECORD* r);
    void ReadGmKeyFrame(const uint8_t* payload, int length);
    void DecryptGm(FS_FRAME_RECORD* r, bool inPlace);
    bool DecryptSvac(FS_FRAME_RECORD* r);
    bool DecryptGmSpan(FS_FRAME_RECORD* r, bool inPlace);

    int32_t m_lastVideoSeq = -1;
    std::map<uint8_t, FS_FRAME_RECORD> m_layerRecords;
    std::map<uint8_t, FS_FRAME_EXT> m_layerExts;
    // Offsets within the frame of the last item of each kind, -1 when absent; the kinds
    // set by the last frame are listed so that only they are cleared for the next one.
    int m_itemPos[256];
    uint8_t m_itemTags[256];
    int m_itemTagCount = 0;
    uint8_t m_checkItem[8];
    int m_encryptItemOffset = kItemNone;
    int m_keyRingItemOffset = kItemNone;
    int32_t m_pendingRate = 0;
    bool m_hasPendingRate = false;
    // Copies owned by the analyzer (item data, decrypted frames): valid until the next call.
    CFSDataList m_copies;
    CFSAes m_aes;
    CGmFrameSecurity m_gm;
    CSvacESParser m_svac;
    std::vector<uint8_t> m_rebuild;
    // The last rebuilt frame and the stream bytes it came from.
    const uint8_t* m_rebuiltData = nullptr;
    int m_rebuiltFrom = 0;
    bool m_frameEndsSignedRun = false;
    // The last frame's item 0xB6.
    int m_gmItemOffset = kItemNone;
    int m_gmKeyAlgorithm = 0;
    uint8_t m_gmIv[16] = {};
    uint8_t m_gmKeyId[20] = {};
    uint8_t m_gmWrappedKey[16] = {};
    // Key material came from a GM key frame: item 0xB6 no longer supplies it.
    bool m_gmKeyFromFrame = false;
    CFSDecrypt m_ring;
    CH264ESParser m_h264;
    CH265ESParser m_h265;
    CMPEG4ESParser m_mpeg4;
    CJPEGESParser m_jpeg;
};

} // namespace FrameSift
} // namespace Tarvo
