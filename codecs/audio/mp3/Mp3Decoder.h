// Layer III decoding core: one MPEG-1, MPEG-2 or MPEG-2.5 frame per call into interleaved
// 16-bit PCM, with the bit reservoir and filterbank history kept between frames.
#pragma once

#include <cstdint>

constexpr int kMp3MainDataBytes = 1940;

struct MP3_FRAME_INFO {
    int32_t bitrate;
    int32_t nChans;
    int32_t samprate;
    int32_t bitsPerSample;
    int32_t outputSamps;
    int32_t layer;
    int32_t version;
};

struct Mp3Header {
    int version, layer, crc, bitrateIndex, srIndex, padding, privateBit, mode, modeExt;
    int copyright, original, emphasis, crcWord;
    const int16_t* sfbLong;   // 23 band edges
    const int16_t* sfbShort;  // 14 band edges
};

struct Mp3Granule {
    int part23Length, bigValues, globalGain, scalefacCompress, windowSwitching, blockType;
    int mixedBlock, tableSelect[3], subblockGain[3], region0Count, region1Count;
    int preflag, scalefacScale, count1Table;
};

struct Mp3SideInfo {
    int mainDataBegin, privateBits, scfsi[2][4];
    Mp3Granule gr[2][2];
};

struct Mp3ScaleFactors {
    uint8_t l[2][23];      // per channel, long bands
    uint8_t s[2][13][3];   // per channel, short bands and windows
    int intensityScale;    // MPEG-2 intensity stereo, right channel
    int slen[4], nrSfb[4];
};

struct MP3_DECODER {
    Mp3Header header;
    Mp3SideInfo side;
    Mp3ScaleFactors sf;
    int32_t lines[2][576];      // Huffman values (sign-magnitude), then dequantised spectra
    int nonzero[2];            // index after the last decoded value
    int32_t work[576];
    int32_t hybrid[2][576];    // filterbank output, subband-major
    int32_t overlap[2][576];
    int prevBlocks[2];
    double synth[2][1024];     // polyphase history (integers), a ring of 16 slots
    int synthPos;
    uint8_t mainData[kMp3MainDataBytes + 8];
    int freeFormat, freeSlots;
    int bitrate, channels, sampleRate, granules, granuleSamples, slots, layer, version;
    int mainDataBegin, mainDataBytes;
    int part23[2][2];
};

MP3_DECODER* Mp3DecoderCreate();
void Mp3DecoderFree(MP3_DECODER* dec);
void Mp3FrameInfo(const MP3_DECODER* dec, MP3_FRAME_INFO* info);
int Mp3ParseHeader(MP3_DECODER* dec, const uint8_t* bytes);
int Mp3ParseSideInfo(MP3_DECODER* dec, const uint8_t* bytes);
int Mp3SeekFreeFormat(const uint8_t* bytes, const uint8_t* header, int count);
int Mp3ParseScaleFactors(MP3_DECODER* dec, const uint8_t* data, int* bitOffset, int bitsAvail, int gr, int ch);
int Mp3ParseHuffman(MP3_DECODER* dec, const uint8_t* data, int* bitOffset, int huffBits, int gr, int ch);
// 0 after a decoded frame (granules x 576 x channels samples at pcm); a negative code
// otherwise: -1 input underflow (or main data beyond the buffer), -2 main data underflow,
// -3 free-format sync, -5 no instance, -6 bad header, -8 scale factors, -9 Huffman data.
int Mp3FrameDecode(MP3_DECODER* dec, const uint8_t** data, int* count, int16_t* pcm, int selfContained);
