// The library's own ASF writer: an 818-byte header (provisional, then final), 2076-byte
// data packets of one payload each, and a simple index of one entry per 2 seconds.
// Audio frames are decoded and stored as PCM.
#pragma once

#include "Common/SFFrameInfo.h"
#include "MediaTool/CFrameList.h"
#include "PlayGraph/PlayFronts.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace klplay {

struct ASF_OUTPUT {
    const uint8_t* data;
    uint32_t length;
};

struct ASF_STREAM_PARAM {
    int videoEncodeType;
    int audioPresent;
    int frameRate;
    int width;
    int height;
    int channels;
    int bitsPerSample;
    int sampleRate;
};

class CASFencode {
public:
    static constexpr uint32_t kPacketSize = 2076;
    static constexpr uint32_t kPayloadSize = 2048;
    static constexpr uint32_t kHeaderSize = 818;
    static constexpr uint32_t kWorkSize = 2097152;
    static constexpr uint32_t kIndexEntrySize = 6;
    static constexpr uint32_t kMaxIndexEntries = (kWorkSize - 56) / kIndexEntrySize;
    static constexpr uint64_t kTimeUnset = 0xFFFFFFFFull;
    static constexpr uint32_t kIndexInterval = 2000;  // ms

    explicit CASFencode(int port = 0);
    virtual ~CASFencode();
    CASFencode(const CASFencode&) = delete;
    CASFencode& operator=(const CASFencode&) = delete;

    void Reset();
    ASF_OUTPUT BuildFirstHeader(const ASF_STREAM_PARAM& param);
    ASF_OUTPUT BuildFinalHeader(const ASF_STREAM_PARAM& param);
    // Packs one frame; -1 when an audio frame cannot be decoded.
    int AddFrame(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm = nullptr);
    // The oldest ready packet (valid until the next AddFrame), or null.
    const ASF_INFO* NextPacket();
    ASF_OUTPUT BuildIndex();
    void Release();

    uint64_t GetPacketCount() const { return m_nPacketCount; }
    uint64_t GetVideoTime() const { return m_nVideoTime; }
    uint32_t GetIndexObjectSize() const { return m_nIndexObjectSize; }
    // The format of the decoded PCM (0s before the first audio frame).
    int GetPcmChannels() const { return m_nPcmChannels; }
    int GetPcmBits() const { return m_nPcmBits; }
    int GetPcmRate() const { return m_nPcmRate; }

    // The creation date source: local time as a FILETIME (null restores the system's).
    typedef uint64_t (*FileTimeSource)();
    static FileTimeSource SetFileTimeSource(FileTimeSource source);

private:
    struct KeyFrame {
        uint64_t time;
        uint32_t packet;
        uint16_t count;
    };

    ASF_OUTPUT BuildHeader(const ASF_STREAM_PARAM& param, int objectCount);
    int PacketPayload(int stream, int key, const uint8_t* data, uint32_t length, const SF_FRAME_INFO* frame);

    int m_nPort;
    CFrameList m_packets;
    std::vector<uint8_t> m_work;
    int m_nObjectCount = 4;
    int m_nFrameDuration = 40;
    uint64_t m_nVideoTime = kTimeUnset;
    uint64_t m_nPacketCount = 0;
    int m_nVideoFrames = 0;
    int m_nAudioFrames = 0;
    std::vector<KeyFrame> m_keyFrames;
    uint32_t m_nLargestPacketCount = 0;
    uint32_t m_nIndexObjectSize = 56;
    int m_bAudioPresent = 0;
    int64_t m_nAudioTime = 0;
    int m_nKeyFrameRate = 0;
    uint32_t m_nLastVideoNumber = 0;
    uint32_t m_nLastAudioNumber = 0;
    bool m_bAudioStarted = false;
    std::unique_ptr<IAudioDecodeFront> m_pAudioDecode;
    int m_nPcmChannels = 0;
    int m_nPcmBits = 0;
    int m_nPcmRate = 0;
};

} // namespace klplay
