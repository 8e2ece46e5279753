// Records and operations of the AAC-LC decoding core: one raw data block of an ADTS or
// ADIF stream per call, at most two channels, integer arithmetic only.
#pragma once

#include <cstdint>

namespace aac {

enum : int {
    kOk = 0,
    kNeedMore = -1,
    kNoRecord = -2,
    kBadAdts = -3,
    kBadAdif = -4,
    kInvalid = -5,
    kRefused = -8,
    kChannels = -15,
    kBandBound = -24,
};

enum { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };
enum { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

// Reading position: bits are read most significant first from p; pos and end count bits
// from p. Reading past end gives zero bits; overruns show as pos > end.
struct ReadPos {
    const uint8_t* p;
    int pos;
    int end;
    uint32_t Peek(int n) const  // n <= 25
    {
        const int byte = pos >> 3;
        const int endByte = end >> 3;
        if (n == 0) return 0;
        if (byte >= 0 && byte + 4 <= endByte) {
            uint32_t w;
            __builtin_memcpy(&w, p + byte, 4);
            return (__builtin_bswap32(w) << (pos & 7)) >> (32 - n);
        }
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | (byte + i < endByte && byte + i >= 0 ? p[byte + i] : 0u);
        return n == 0 ? 0 : (w << (pos & 7)) >> (32 - n);
    }
    uint32_t Get(int n)
    {
        if (n > 24) {
            const uint32_t hi = Get(n - 16);
            return (hi << 16) | Get(16);
        }
        const uint32_t v = Peek(n);
        pos += n;
        return v;
    }
    void Skip(int n) { pos += n; }
    void Align() { pos = (pos + 7) & ~7; }
    bool Overrun() const { return pos > end; }
};

struct IcsInfo {
    int windowSequence;
    int windowShape;
    int maxSfb;
    int grouping;
    int numGroups;
    uint8_t groupLen[8];
    int predictorPresent;
};

struct TnsData {
    int present;
    uint8_t nFilt[8], coefRes[8];
    uint8_t length[8], order[8], direction[8];  // 8 filters in all
    int8_t coef[60];
};

struct PulseData {
    int present, count, startSfb;
    uint8_t offset[4], amp[4];
};

struct ChannelData {
    IcsInfo ics;
    int16_t sf[120];
    uint8_t cb[120];
    PulseData pulse;
    TnsData tns;
    int pns, intensity;
    int guard;
    int32_t coef[1024];
};

struct AdtsHeader {
    int id, layer, protectionAbsent, profile, rateIndex, channelConfig;
    int frameLength, fullness, blocks, crc;
};

struct Pce {
    int tag, objectType, rateIndex;
    int nFront, nSide, nBack, nLfe, nAssoc, nCc;
    uint8_t front[15], side[15], back[15], lfe[3], assoc[7], cc[15];
};

struct AAC_WORK {
    AdtsHeader adts;
    int adifCopyrightPresent;
    uint8_t adifCopyright[9];
    int adifBitstreamType, adifBitrate, adifNumPce;
    Pce pce[16];
    int dseCount;
    uint8_t dse[510];
    int fillCount;
    uint8_t fill[269];
    int rateIndex;
    int commonWindow;
    int msMaskPresent;
    uint8_t msUsed[15];
    ChannelData ch[2];
    int32_t noiseState;
    int32_t noiseStart[64][64];  // generator state at each noise band of the first channel
    int32_t overlap[2][1024];
    int prevShape[2];
};

struct AAC_DECODER {
    AAC_WORK* pDecoder;
    uint8_t* pInBuf;
    int32_t prevElement, curElement, curTag;
    int32_t blocksLeft;
    int32_t bitRate;
    int32_t channels;
    int32_t sampleRate;
    int32_t profile;
    int32_t format;  // 0 unknown, 1 ADTS, 2 ADIF
    int32_t tnsUsed, pnsUsed;
    int32_t nSyncOffset;
    int32_t frameEnd;  // end of the current ADTS frame, in bytes from the window start
    int32_t nInLen;
};

struct AAC_BLOCK_INFO {
    int32_t bitRate, channels, coreRate, outRate, bits, samples, profile, tnsUsed, pnsUsed;
};

int AacSeekSync(const uint8_t* bytes, int count);
int AacParseAdtsHeader(AAC_DECODER* d, ReadPos& pos);
int AacParseAdifHeader(AAC_DECODER* d, ReadPos& pos);
int AacParseElement(AAC_DECODER* d, ReadPos& pos);
int AacParseChannel(AAC_DECODER* d, ReadPos& pos, int ch);

// Decodes one raw data block into channels x 1024 interleaved samples at pcm.
int AacBlockDecode(AAC_DECODER* d, const uint8_t** data, int32_t* count, int16_t* pcm);
void AacBlockInfo(const AAC_DECODER* d, AAC_BLOCK_INFO* info);

// M/S applies to band i (group-major order) of the current element.
inline bool MsApplies(const AAC_WORK* w, int i)
{
    return w->msMaskPresent == 2 || (w->msMaskPresent == 1 && (w->msUsed[i >> 3] >> (i & 7) & 1));
}

// Signal processing of one channel, coefficients with 5 fraction bits, each step keeping
// the channel's guard bits: dequantisation, stereo, noise, TNS, then synthesis.
void Dequantise(AAC_DECODER* d, int ch);
void StereoProcess(AAC_WORK* w);
void NoiseSubstitute(AAC_DECODER* d, int ch);
void TnsFilter(AAC_DECODER* d, int ch);
void Synthesise(AAC_WORK* w, int ch, int outCh, int16_t* pcm, int stride);

// Inverse DCT-IV of n = 1024 or 128 points in place: x[k] = sum x[i] cos(pi/n (i+1/2)(k+1/2))
// / (2n), so 5 fraction bits in give 4 out. Needs 4 guard bits: with fewer the input is
// scaled down and the output back up, saturating to [-2^30, 2^30 - 1].
void InverseDct4(int32_t* x, int n, int guard);
// One radix-4 pass of the transform's FFT over m complex values (re, im interleaved): four
// DFTs of len points into one of 4 len, inputs scaled by 2^-shift (shift 0 or 1), twiddles
// from DerivedTables::twPass. The AVX2 form (nullptr without AVX2) equals the plain one.
using Radix4PassFn = void (*)(int32_t* z, int m, int len, int shift, const int32_t (*tw)[2]);
Radix4PassFn Radix4PassPlainForm();
Radix4PassFn Radix4PassAvx2Form();
Radix4PassFn SelectRadix4Pass();
// Windowing and overlap-add of a long-only block from its DCT-IV output x: 1024 samples of
// channel ch into interleaved PCM (stride samples apart), the next overlap into ov. The
// AVX2 form (nullptr without AVX2) equals the plain one.
using SynthLongFn = void (*)(const int32_t* x, int32_t* ov, const int32_t* prev, const int32_t* cur, int16_t* pcm,
                             int stride, int ch);
SynthLongFn SynthLongPlainForm();
SynthLongFn SynthLongAvx2Form();
SynthLongFn SelectSynthLong();

}  // namespace aac
