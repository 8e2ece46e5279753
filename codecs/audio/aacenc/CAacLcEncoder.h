// The AAC encoder library's own AAC-LC core, for the block-type controls FFmpeg's encoder
// cannot follow: every frame one long window (no short blocks) or every frame eight short
// windows (no long blocks). Sine-window MDCT, one scale factor for every band chosen by a
// search toward the frame's share of the bit rate (with what earlier frames left unused),
// the standard's Huffman codebooks, one raw data block per ADTS frame.
#pragma once

#include "CAacBitSink.h"
#include "CAacMdct.h"

#include <cstdint>
#include <memory>

namespace klplay {

class CAacLcEncoder {
public:
    enum { kFrameSamples = 1024, kNoShortBlocks = 1, kNoLongBlocks = 2 };

    CAacLcEncoder();
    ~CAacLcEncoder();
    CAacLcEncoder(const CAacLcEncoder&) = delete;
    CAacLcEncoder& operator=(const CAacLcEncoder&) = delete;

    // 0; -6 a sample rate, bit rate or block control this core does not take (six channels
    // carry an LFE channel, which has no short windows); -1 no memory.
    int Open(int sampleRate, int channels, int bitRate, int blockControl);
    // Encodes one frame of 1,024 interleaved samples per channel (channel order front left,
    // front right, centre, then LFE and back channels as FFmpeg's default layouts) into one
    // ADTS frame at out: the bytes written, or -1 when capacity is too small.
    int EncodeFrame(const int16_t* pcm, uint8_t* out, int capacity);
    // The most bytes one ADTS frame can take: 768 per channel and the header.
    int MaxFrameBytes() const { return 768 * m_channels + 7; }

private:
    struct Channel;
    struct Element {
        int type, tag, first, count;  // syntax element, its tag, its channels in stream order
    };

    void Quantise(int gain);
    void ChooseBooks(Channel& ch) const;
    void WriteChannel(CAacBitSink& out, const Channel& ch, int gain) const;
    void WriteRawBlock(CAacBitSink& out, int gain) const;
    int RawBits(int gain);

    CAacMdct m_mdct;
    std::unique_ptr<Channel[]> m_ch;
    Element m_elements[4] = {};
    int m_elementCount = 0;
    int m_channels = 0;
    int m_rateIndex = 0;
    int m_blockControl = 0;
    int m_budgetBits = 0;     // raw data block bits per frame
    int m_reserveBits = 0;    // bits earlier frames left unused
    const uint16_t* m_offsets = nullptr;
    int m_bands = 0;
    int m_windows = 1;
};

}  // namespace klplay
