// Writes video and audio frames as ASF: a file (the header is rewritten at the end and a
// simple index appended) or a stream (written once). The header has a fixed size of 768
// bytes kept by a padding object; every data packet has 2076 bytes and one payload.
#pragma once

#include <cstdint>
#include <vector>

#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CAsfPacket : public CPackage {
public:
    static constexpr uint32_t kBufferSize = 0x200000;
    static constexpr uint32_t kHeaderSize = 768;
    static constexpr uint32_t kDataHeaderSize = 50;
    static constexpr uint32_t kPacketSize = 2076;
    static constexpr uint32_t kPayloadSize = 2048;
    // The most codec private data that leaves the padding object room with both streams.
    static constexpr uint32_t kPrivateMax = 192;

    CAsfPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CAsfPacket() override;

    int32_t Prepare() override { return 0; }
    int32_t Release() override;
    // A header that declares audio and no video makes a sound-only file: no video stream,
    // and its audio is written without waiting for a picture.
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t) override {
        m_audioOnly = info && info->has_audio && !info->has_video;
        return 0;
    }
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t a, int32_t b) override;
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

private:
    struct IndexEntry {
        uint32_t packet;
        uint16_t count;
    };

    int32_t WriteVideo(const FW_FRAME_INFO* frame);
    uint32_t PutVideoStream(uint8_t* d) const;
    int32_t WriteAudio(const FW_FRAME_INFO* frame);
    // Header Object and Data Object header with the current values: 818 bytes.
    uint32_t PutHeader(uint8_t* d) const;
    uint32_t PutAudioStream(uint8_t* d) const;
    // The Simple Index Object's header (its entries follow).
    uint32_t PutSimpleIndex(uint8_t* d) const;
    // Cuts a frame into data packets behind d; the number of packets.
    uint32_t Packetise(uint8_t* d, const uint8_t* data, uint32_t length, uint8_t stream,
                       uint8_t object, uint32_t presentation) const;
    bool IsFile() const { return type == FW_PACKAGE_ASF_FILE; }

    uint8_t* m_buffer = nullptr;
    uint64_t m_position = 0;
    bool m_headerWritten = false;
    bool m_audioOnly = false;
    bool m_audioDeclared = false;
    int64_t m_creationDate = 0;

    // video
    uint32_t m_videoEncode = 0, m_width = 0, m_height = 0, m_frameRate = 0;
    uint32_t m_frameDuration = 40;
    uint32_t m_videoObject = 1;
    uint32_t m_videoTime = 0;
    uint32_t m_timestampBase = 0;
    uint32_t m_keyPacket = 0;
    uint16_t m_keyPackets = 0;
    uint8_t m_private[kPrivateMax];
    uint32_t m_declaredPrivate = 0;  // the private data length in the header

    // audio
    uint32_t m_audioEncode = 0;
    uint32_t m_sampleRate = 16000, m_bits = 16, m_channels = 1;
    uint16_t m_formatTag = 1;
    uint32_t m_audioObject = 1;
    uint32_t m_audioTime = 0;
    uint32_t m_audioStep = 0;
    double m_audioRemainder = 0;
    uint8_t m_audioChannelIndex = 0;
    uint8_t m_aacConfig[2] = {0, 0};

    // header values that change
    uint64_t m_dataPackets = 0;      // File Properties and Data Object
    uint64_t m_playDuration = 0;     // 100-ns units
    uint64_t m_fileSize = 0;
    uint64_t m_dataObjectSize = kDataHeaderSize;

    std::vector<IndexEntry> m_index;
    // A piece of output the callback did not take in full: the file is broken from there.
};

}  // namespace FrameWrap
}  // namespace Tarvo
