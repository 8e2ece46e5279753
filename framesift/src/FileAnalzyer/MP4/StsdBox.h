// The sample description (`stsd`) of a track: codec, picture or sound fields of its first
// sample entry, and the decoder configuration (`avcC`, `hvcC`, `esds`) as codec data.
#pragma once

#include <cstdint>
#include <vector>

namespace Tarvo {
namespace FrameSift {

class CStsdBox {
public:
    // The bytes consumed; -1 when the box is not an `stsd`.
    int64_t Parse(const uint8_t* bytes, int64_t available, int trackType);
    const uint8_t* CodecData() const { return m_codec.empty() ? nullptr : m_codec.data(); }
    int CodecLength() const { return static_cast<int>(m_codec.size()); }
    int EncodeType() const { return m_encodeType; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int SampleRate() const { return m_sampleRate; }
    int BitsPerSample() const { return m_bitsPerSample; }
    int Channels() const { return m_channels; }

    // Reads the descriptors of an `esds` box: 0, or -1 (the object type may still be set).
    int GetESDSInfo(const uint8_t* box, int64_t available, uint8_t* objectType);
    int GetAVCCInfo(const uint8_t* box, int64_t available);
    int GetHVCCInfo(const uint8_t* box, int64_t available);

private:
    int m_encodeType = 0;
    int m_trackType = -1;
    int m_width = 0;
    int m_height = 0;
    int m_sampleRate = 0;
    int m_bitsPerSample = 0;
    int m_channels = 0;
    std::vector<uint8_t> m_codec;
    bool m_dsiFound = false;
};

} // namespace FrameSift
} // namespace Tarvo
