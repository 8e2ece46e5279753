// The AVI header list ('LIST' 'hdrl'): main header, one stream list per declared
// stream with its OpenDML super index, the 'odml' list once the file has more than one
// segment, and a 'JUNK' that keeps the whole list at 4104 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "avipacket/AviOutput.h"
#include "tool/FWBuffer.h"

namespace Tarvo {
namespace FrameWrap {

class CAviHdrlList {
public:
    static constexpr uint32_t kListSize = 4104;
    static constexpr uint32_t kPosition = 12;
    static constexpr uint32_t kSuperIndexEntries = 62;

    CAviHdrlList();

    void SetOutput(AviOutputFn fn, void* user) {
        m_output = fn;
        m_user = user;
    }
    void DeclareVideo(uint32_t encodeType, uint32_t width, uint32_t height, uint32_t frameRate);
    void DeclareAudio(uint32_t encodeType, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                      const uint8_t* extra, uint32_t extraLength);
    // Extra format bytes of an audio stream declared without them.
    void SetAudioExtra(const uint8_t* extra, uint32_t extraLength);
    bool VideoDeclared() const { return m_videoDeclared; }
    // Streams are numbered in the order they were declared: a sound-only file has its
    // audio as stream 0 ("00wb"), a file whose audio came first has its video as stream 1.
    const char* ChunkId(bool video) const;
    const char* IndexId(bool video) const;
    bool AudioDeclared() const { return m_audioDeclared; }
    uint32_t AudioEncodeType() const { return m_audioEncode; }
    uint32_t AudioExtraLength() const { return static_cast<uint32_t>(m_audioExtra.size()); }

    // One super-index entry; false when the stream's index is full.
    bool AddSuperIndexEntry(bool video, uint64_t offset, uint32_t size, uint32_t duration);
    uint32_t SuperIndexEntries(bool video) const {
        return static_cast<uint32_t>((video ? m_videoIndex : m_audioIndex).size());
    }
    void AddFrame(bool video, uint32_t length);
    // MPEG audio as its first frame header describes it: one frame per chunk, timed in
    // frames of `samples` samples; tag 0x55 for Layer III, 0x50 for Layers I and II.
    void SetMpegAudio(int layer, uint32_t samples, uint32_t rate, uint32_t channels);
    uint32_t AudioFrameSamples() const { return m_frameSamples; }

    // Serialises the whole list and hands it to the output at position 12.
    int Write();

    static const char* VideoFourcc(uint32_t encodeType);

private:
    struct SuperEntry {
        uint64_t offset;
        uint32_t size;
        uint32_t duration;
    };

    uint32_t VideoListSize() const { return m_videoDeclared ? 1156 : 0; }
    uint32_t AudioListSize() const { return m_audioDeclared ? 1134 + AudioExtraLength() : 0; }
    uint32_t OdmlSize() const { return m_odml ? 268 : 0; }

    void WriteMainHeader();
    void WriteStreamHeader(bool video);
    void WriteBitmapInfo();
    void WriteWaveformat();
    void WriteSuperIndex(bool video);
    void WriteVideoStreamList();
    void WriteAudioStreamList();
    void WriteOdml();
    void WriteJunk();
    void Check(const char* what, uint32_t start, uint32_t declared);

    AviOutputFn m_output = nullptr;
    void* m_user = nullptr;
    bool m_odml = false;
    bool m_videoDeclared = false, m_audioDeclared = false;
    bool m_audioFirst = false;
    uint32_t m_videoEncode = 0, m_width = 0, m_height = 0, m_frameRate = 0;
    uint32_t m_audioEncode = 0, m_sampleRate = 0, m_bits = 0, m_channels = 0;
    uint16_t m_formatTag = 0;
    uint32_t m_frameSamples = 0;  // MPEG audio: samples per chunk
    std::vector<uint8_t> m_audioExtra;
    uint64_t m_videoFrames = 0, m_videoBytes = 0;
    uint32_t m_videoLargest = 0;
    uint64_t m_audioChunks = 0, m_audioBytes = 0;
    uint32_t m_audioLargest = 0;
    uint64_t m_odmlFrames = 0;
    std::vector<SuperEntry> m_videoIndex, m_audioIndex;
    CFWBuffer m_list;
};

}  // namespace FrameWrap
}  // namespace Tarvo
