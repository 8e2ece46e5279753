// Writes frames as KLAV frames: a 24-byte header, extension items, the payload
// (optionally AES-encrypted in part) and an 8-byte tail, one KLAV frame per input frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kavpacket/Aes.h"
#include "tool/FWBuffer.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CKavPacket : public CPackage {
public:
    static constexpr uint32_t kExtAreaMax = 255;  // what the header's length byte can state

    CKavPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CKavPacket() override;

    int32_t Prepare() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) override;
    int32_t InputData(FW_FRAME_INFO* frame, CPacket& out) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t, int32_t) override { return 0; }
    int32_t SetEncryptType(int32_t type, const char* key, int32_t key_length) override;
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

    static uint8_t VideoCodecByte(uint32_t encode_type);
    static uint8_t SampleRateIndex(uint32_t rate);
    static uint8_t BitRateIndex(uint32_t rate);

private:
    // One KLAV frame as pieces, before assembly.
    struct Frame {
        uint8_t header[24];
        uint8_t ext[256];
        uint32_t extLen = 0;
        const uint8_t* piece[3] = {nullptr, nullptr, nullptr};
        uint32_t pieceLen[3] = {0, 0, 0};
        uint8_t tail[8];
        uint32_t total = 0;
        FW_PACKET_FRAME_INFO context;
    };

    int32_t Build(const FW_FRAME_INFO* frame, Frame& out);
    int32_t BuildVideo(const FW_FRAME_INFO* frame, Frame& out);
    int32_t BuildAudio(const FW_FRAME_INFO* frame, Frame& out);
    int32_t BuildData(const FW_FRAME_INFO* frame, Frame& out);
    bool EncryptPayload(const FW_FRAME_INFO* frame, Frame& out);
    void SetPlainPayload(const FW_FRAME_INFO* frame, Frame& out);
    void AddCommonItems(const FW_FRAME_INFO* frame, bool video, bool encrypted, Frame& out);
    bool Room(const Frame& f, uint32_t need) const { return f.extLen + need <= kExtAreaMax; }
    void Finish(const uint8_t type, uint8_t byte5, uint32_t seq, uint32_t dateTime, uint32_t ts,
                const FW_FRAME_INFO* frame, Frame& out);
    void Deliver(uint8_t* data, uint32_t length, FW_PACKET_FRAME_INFO* context);
    void Commit(const FW_FRAME_INFO* frame);

    // header options
    bool m_useSystemTime = false;
    uint32_t m_syncTimeScale = 0;
    bool m_osdReserve = false;
    uint8_t m_osdReserveLen = 0;
    uint8_t m_checkKind = 0;
    bool m_noCheck = false;

    // video cache
    bool m_videoKnown = false;
    uint32_t m_vEncode = 0, m_vDeinterlace = 0, m_vWidth = 0, m_vHeight = 0, m_vRate = 0;
    uint32_t m_videoSeq = 1;
    // Added to the caller's video numbers (see BuildVideo); whether the last video frame's
    // number came from the counter.
    uint32_t m_videoSeqShift = 0;
    bool m_videoSeqCounted = false;
    uint16_t m_lastVideoTs = 0;
    // audio cache
    uint32_t m_aEncode = 0, m_aChannels = 0, m_aRate = 0, m_aBits = 0, m_aBitrate = 0;
    uint32_t m_audioSeq = 1;
    uint32_t m_dataSeq = 1;

    int64_t m_storedTime;
    bool m_videoWritten = false;

    std::unique_ptr<IEncrypt> m_encrypt;
    uint8_t m_encryptKind = 0;
    char m_keyCheckHex[32] = {};  // MD5 of the key in upper-case hexadecimal (item 0xB3)
    std::vector<uint8_t> m_cipher;

    CFWBuffer m_buffer;
    // What a built frame does to the counters once it is delivered.
    enum class Pending { None, Video, Audio, Data } m_pending = Pending::None;
    uint32_t m_pendingSeq = 0;
    uint32_t m_pendingShift = 0;
    bool m_pendingCounted = false;
};

}  // namespace FrameWrap
}  // namespace Tarvo
