#include "CAacLcEncoder.h"

#include "AacTables.h"
#include "CAacBitSink.h"
#include "CAacHuffCoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace klplay {

namespace {

constexpr int kAdtsBytes = 7;
constexpr int kMaxBitsPerChannel = 6144;
constexpr float kRounding = 0.4054f;
enum { kSce = 0, kCpe = 1, kLfe = 3, kEnd = 7 };

int RateIndex(int rate)
{
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

// Input channel of each channel in stream order, by channel count.
const int kInputOf[7][6] = {
    {}, {0}, {0, 1}, {2, 0, 1}, {2, 0, 1, 3}, {2, 0, 1, 3, 4}, {2, 0, 1, 4, 5, 3},
};

}  // namespace

struct CAacLcEncoder::Channel {
    alignas(64) float prev[1024];
    alignas(64) float block[2048];
    alignas(64) float coef[1024];  // the transforms write aligned buffers
    float mag34[1024];  // |coef|^(3/4)
    int q[1024];
    uint8_t book[64];
    int maxSfb;
};

CAacLcEncoder::CAacLcEncoder() = default;
CAacLcEncoder::~CAacLcEncoder() = default;

int CAacLcEncoder::Open(int sampleRate, int channels, int bitRate, int blockControl)
{
    const int rateIndex = RateIndex(sampleRate);
    if (rateIndex < 0 || bitRate <= 0 || channels < 1 || channels > 6) return -6;
    if (blockControl != kNoShortBlocks && blockControl != kNoLongBlocks) return -6;
    if (channels == 6 && blockControl == kNoLongBlocks) return -6;
    m_ch.reset(new (std::nothrow) Channel[size_t(channels)]);
    if (!m_ch || !m_mdct.Init()) return -1;
    std::memset(static_cast<void*>(m_ch.get()), 0, sizeof(Channel) * size_t(channels));
    m_channels = channels;
    m_rateIndex = rateIndex;
    const int bandRate = std::min(rateIndex, 11);  // 7,350 Hz codes with 8,000 Hz's bands
    m_blockControl = blockControl;
    const aac::BandTable& bands =
        blockControl == kNoLongBlocks ? aac::ShortBands(bandRate) : aac::LongBands(bandRate);
    m_offsets = bands.offsets;
    m_bands = bands.count;
    m_windows = blockControl == kNoLongBlocks ? 8 : 1;
    const int64_t frameBits = int64_t(bitRate) * kFrameSamples / sampleRate;
    m_budgetBits = int(std::min<int64_t>(frameBits, int64_t(kMaxBitsPerChannel) * channels)) - 8 * kAdtsBytes;
    m_budgetBits = std::max(m_budgetBits, 8);
    m_reserveBits = 0;
    // Elements of the channel configuration: centre, front pair, back, LFE.
    static const Element kLayouts[7][4] = {
        {},
        {{kSce, 0, 0, 1}},
        {{kCpe, 0, 0, 2}},
        {{kSce, 0, 0, 1}, {kCpe, 0, 1, 2}},
        {{kSce, 0, 0, 1}, {kCpe, 0, 1, 2}, {kSce, 1, 3, 1}},
        {{kSce, 0, 0, 1}, {kCpe, 0, 1, 2}, {kCpe, 1, 3, 2}},
        {{kSce, 0, 0, 1}, {kCpe, 0, 1, 2}, {kCpe, 1, 3, 2}, {kLfe, 0, 5, 1}},
    };
    static const int kElementCounts[7] = {0, 1, 1, 2, 3, 3, 4};
    m_elementCount = kElementCounts[channels];
    for (int i = 0; i < m_elementCount; ++i) m_elements[i] = kLayouts[channels][i];
    return 0;
}

void CAacLcEncoder::Quantise(int gain)
{
    // q = |x / 2^((gain - 100) / 4)|^(3/4), rounded toward zero by the usual offset.
    const float step = float(std::exp2(-3.0 * (gain - 100) / 16.0));
    for (int c = 0; c < m_channels; ++c) {
        Channel& ch = m_ch[c];
        for (int k = 0; k < 1024; ++k) {
            const int m = std::min(int(ch.mag34[k] * step + kRounding), 8191);
            ch.q[k] = ch.coef[k] < 0 ? -m : m;
        }
        ChooseBooks(ch);
    }
}

// Per band the codebook that takes its values in the fewest bits; 0 for a band of zeros.
void CAacLcEncoder::ChooseBooks(Channel& ch) const
{
    ch.maxSfb = 0;
    for (int b = 0; b < m_bands; ++b) {
        const int lo = m_offsets[b], width = m_offsets[b + 1] - lo;
        int peak = 0;
        for (int w = 0; w < m_windows; ++w)
            for (int k = 0; k < width; ++k) peak = std::max(peak, std::abs(ch.q[w * 128 + lo + k]));
        ch.book[b] = 0;
        if (peak == 0) continue;
        ch.maxSfb = b + 1;
        int best = -1;
        for (int book = 1; book <= 11; ++book) {
            if (CAacHuffCoder::MaxValue(book) < peak) continue;
            int bits = 0;
            for (int w = 0; w < m_windows; ++w) bits += CAacHuffCoder::CountValues(book, ch.q + w * 128 + lo, width);
            if (best < 0 || bits < best) {
                best = bits;
                ch.book[b] = uint8_t(book);
            }
        }
    }
}

void CAacLcEncoder::WriteChannel(CAacBitSink& out, const Channel& ch, int gain) const
{
    const bool isShort = m_blockControl == kNoLongBlocks;
    out.Put(uint32_t(gain), 8);
    // ics_info: reserved bit, window sequence, sine window shape.
    out.Put(0, 1);
    out.Put(isShort ? 2 : 0, 2);
    out.Put(0, 1);
    if (isShort) {
        out.Put(uint32_t(ch.maxSfb), 4);
        out.Put(0x7F, 7);  // the eight windows in one group
    } else {
        out.Put(uint32_t(ch.maxSfb), 6);
        out.Put(0, 1);  // no prediction
    }
    // Section data: runs of one codebook.
    const int lenBits = isShort ? 3 : 5;
    const int escape = (1 << lenBits) - 1;
    for (int b = 0; b < ch.maxSfb;) {
        int end = b + 1;
        while (end < ch.maxSfb && ch.book[end] == ch.book[b]) ++end;
        out.Put(ch.book[b], 4);
        int len = end - b;
        for (; len >= escape; len -= escape) out.Put(uint32_t(escape), lenBits);
        out.Put(uint32_t(len), lenBits);
        b = end;
    }
    // Every coded band has the global gain as its scale factor.
    for (int b = 0; b < ch.maxSfb; ++b)
        if (ch.book[b]) CAacHuffCoder::PutScaleFactor(out, 0);
    out.Put(0, 1);  // no pulse data
    out.Put(0, 1);  // no TNS
    out.Put(0, 1);  // no gain control
    for (int b = 0; b < ch.maxSfb; ++b) {
        if (!ch.book[b]) continue;
        const int lo = m_offsets[b], width = m_offsets[b + 1] - lo;
        for (int w = 0; w < m_windows; ++w) CAacHuffCoder::PutValues(out, ch.book[b], ch.q + w * 128 + lo, width);
    }
}

void CAacLcEncoder::WriteRawBlock(CAacBitSink& out, int gain) const
{
    for (int e = 0; e < m_elementCount; ++e) {
        const Element& el = m_elements[e];
        out.Put(uint32_t(el.type), 3);
        out.Put(uint32_t(el.tag), 4);
        if (el.type == kCpe) out.Put(0, 1);  // each channel its own window
        for (int c = 0; c < el.count; ++c) WriteChannel(out, m_ch[el.first + c], gain);
    }
    out.Put(kEnd, 3);
    out.Align();
}

int CAacLcEncoder::RawBits(int gain)
{
    Quantise(gain);
    CAacBitSink counter;
    WriteRawBlock(counter, gain);
    return counter.Bits();
}

int CAacLcEncoder::EncodeFrame(const int16_t* pcm, uint8_t* out, int capacity)
{
    float peak = 0;
    for (int c = 0; c < m_channels; ++c) {
        Channel& ch = m_ch[c];
        const int in = kInputOf[m_channels][c];
        std::memcpy(ch.block, ch.prev, sizeof ch.prev);
        for (int i = 0; i < kFrameSamples; ++i) ch.block[1024 + i] = pcm[i * m_channels + in];
        std::memcpy(ch.prev, ch.block + 1024, sizeof ch.prev);
        if (m_windows == 8) m_mdct.EightShort(ch.block, ch.coef);
        else m_mdct.Long(ch.block, ch.coef);
        for (int k = 0; k < 1024; ++k) {
            ch.mag34[k] = std::pow(std::fabs(ch.coef[k]), 0.75f);
            peak = std::max(peak, ch.mag34[k]);
        }
    }
    // The smallest gain whose largest value still fits the escape codebook, then the
    // smallest gain from there whose frame fits the bit budget.
    int lo = 0;
    if (peak > 0) lo = int(std::ceil(100 - 16.0 / 3.0 * std::log2(8190.5 / peak)));
    lo = std::clamp(lo, 0, 255);
    // A frame may spend what earlier frames left of their share, up to the most one frame
    // can take.
    const int maxRaw = kMaxBitsPerChannel * m_channels;
    const int allowed = std::min(m_budgetBits + m_reserveBits, maxRaw);
    int gain = lo;
    if (RawBits(lo) > allowed) {
        int hi = 255;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (RawBits(mid) > allowed) lo = mid;
            else hi = mid;
        }
        gain = hi;
    }
    const int used = RawBits(gain);
    m_reserveBits = std::clamp(m_reserveBits + m_budgetBits - used, 0, std::max(maxRaw - m_budgetBits, 0));

    if (capacity < kAdtsBytes) return -1;
    CAacBitSink raw(out + kAdtsBytes, capacity - kAdtsBytes);
    WriteRawBlock(raw, gain);
    const int length = kAdtsBytes + raw.Bits() / 8;
    if (raw.Overflow() || length > 8191) return -1;
    // ADTS header: MPEG-4, no CRC, Low Complexity, variable rate.
    CAacBitSink header(out, kAdtsBytes);
    header.Put(0xFFF, 12);
    header.Put(0, 1);  // MPEG-4
    header.Put(0, 2);  // layer
    header.Put(1, 1);  // no CRC
    header.Put(1, 2);  // Low Complexity
    header.Put(uint32_t(m_rateIndex), 4);
    header.Put(0, 1);
    header.Put(uint32_t(m_channels), 3);
    header.Put(0, 4);  // original, home, copyright bits
    header.Put(uint32_t(length), 13);
    header.Put(0x7FF, 11);
    header.Put(0, 2);  // one raw data block
    return length;
}

}  // namespace klplay
