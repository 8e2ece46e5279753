/*
 * Splits an MP3 byte stream, handed over in pieces of any size, into units and decodes the audio
 * frames to PCM. MP3DecDecode gathers ten header bytes, picks the unit kind from them, then skips
 * a tag or stages a frame until it is whole and DecodeStaged can run. Partial headers and frames
 * stay in the Mp3Adapter between calls, so the caller resumes at data + nUsed and must not resend
 * consumed bytes.
 */
#include "mp3dec.h"

#include "Mp3Decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bounds a staged frame: the longest FrameLength can give is 1441 bytes (144 * 320000 / 32000 plus
// padding).
constexpr int kTempBytes = 2048;

struct Mp3Adapter {
    MP3_DECODER* pDecoder;
    uint8_t* pTempBuf;
    int32_t nTempLen;
    int32_t nUnitKind;  // 0 header search, 1 ID3v2, 2 ID3v1, 3 audio frame
    // Bytes of the current unit still to come, not counting the ten taken as its header.
    int32_t nUnitRemain;
    int32_t nFrameLen;
    uint8_t aHeader[10];
    int32_t nHeaderLen;
};

// Kilobits per second, first row for version 0, second for the lower rates; FrameLength rejects
// index 0 before the lookup.
const int16_t kBitrates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                  {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
const int kRates[3] = {44100, 48000, 32000};

// Frame length of an MPEG audio header measured as Layer III, or 0 when it starts no frame.
int FrameLength(const uint8_t* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int vbits = (h[1] >> 3) & 3;
    if (vbits == 1) return 0;
    const int version = vbits == 3 ? 0 : vbits == 2 ? 1 : 2;
    const int rate = h[2] >> 4, sr = (h[2] >> 2) & 3;
    if (rate == 0 || rate == 15 || sr == 3) return 0;
    const int hz = kRates[sr] >> version;
    const int bps = kBitrates[version ? 1 : 0][rate] * 1000;
    // For FF FB 90 00: 144 * 128000 / 44100 = 417, with no padding byte.
    return (version == 0 ? 144 : 72) * bps / hz + ((h[2] >> 1) & 1);
}

// PCM bytes a frame with this header can give.
int FramePcmBytes(const uint8_t* h)
{
    const int channels = (h[3] >> 6) == 3 ? 1 : 2;
    const int samples = ((h[1] >> 3) & 3) == 3 ? 1152 : 576;
    return samples * channels * 2;
}

// Appends the frame's samples after the PCM already in out. A failed decode adds nothing and
// leaves the format fields alone, but the staged bytes are dropped either way, which lets the
// caller's loop return to header search.
void DecodeStaged(Mp3Adapter& a, AUDIO_DEC_OUTPUT& out)
{
    const uint8_t* p = a.pTempBuf;
    int n = a.nTempLen;
    auto* pcm = reinterpret_cast<int16_t*>(out.pPcm + out.nPcmBytes);
    if (Mp3FrameDecode(a.pDecoder, &p, &n, pcm, 0) == 0) {
        MP3_FRAME_INFO info;
        Mp3FrameInfo(a.pDecoder, &info);
        if (info.outputSamps > 0) {
            out.nPcmBytes += 2 * info.outputSamps;
            out.nSampleRate = info.samprate;
            out.nBitsPerSample = info.bitsPerSample;
            out.nBytesPerSample = info.bitsPerSample / 8 * info.nChans;
            out.nChannels = info.nChans;
        }
    }
    a.nTempLen = 0;
}

}  // namespace

extern "C" {

int MP3DecOpen(void** handle)
{
    if (!handle) return -1;
    // Zeroed memory is the starting state: header search with nothing held.
    auto* a = static_cast<Mp3Adapter*>(std::calloc(1, sizeof(Mp3Adapter)));
    if (!a) {
        std::printf("malloc decoder invalid\n");
        return -1;
    }
    a->pTempBuf = static_cast<uint8_t*>(std::malloc(kTempBytes));
    if (!a->pTempBuf) {
        std::printf("malloc decoder->pTempBuf invalid\n");
        std::free(a);
        return -1;
    }
    a->pDecoder = Mp3DecoderCreate();
    if (!a->pDecoder) {
        std::free(a->pTempBuf);
        std::free(a);
        return -1;
    }
    *handle = a;
    return 0;
}

// Returns 0 even when a frame fails to decode; negative codes mean bad arguments and leave out
// untouched. nBufSize must fit at least one frame's PCM, up to 4608 bytes, or the call stops short
// of that frame.
int MP3DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    if (!handle || !data || !out || !out->pPcm) return -2;
    if (length < 1) return -3;
    Mp3Adapter& a = *static_cast<Mp3Adapter*>(handle);
    out->nPcmBytes = 0;
    out->nUsed = 0;
    int used = 0;
    while (used < length) {
        if (a.nUnitKind == 0) {
            while (a.nHeaderLen < 10 && used < length) a.aHeader[a.nHeaderLen++] = data[used++];
            if (a.nHeaderLen < 10) break;
            const uint8_t* h = a.aHeader;
            int frame;
            if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
                // Seven bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257. The flag tested below
                // adds a ten-byte footer.
                const int size = (h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 | (h[9] & 0x7F);
                a.nUnitKind = 1;
                a.nUnitRemain = size + ((h[5] & 0x10) ? 10 : 0);
                a.nHeaderLen = 0;
            } else if (h[0] == 'T' && h[1] == 'A' && h[2] == 'G') {
                a.nUnitKind = 2;
                a.nUnitRemain = 128 - 10;
                a.nHeaderLen = 0;
            } else if ((frame = FrameLength(h)) >= 10) {
                a.nUnitKind = 3;
                a.nFrameLen = frame;
                a.nUnitRemain = frame - 10;
                std::memcpy(a.pTempBuf, h, 10);
                a.nTempLen = 10;
                a.nHeaderLen = 0;
            } else {
                // Slides the window by one byte, so a header starting at any offset is found, even
                // across calls.
                std::memmove(a.aHeader, a.aHeader + 1, 9);
                a.nHeaderLen = 9;
                continue;
            }
        } else if (a.nUnitKind == 1 || a.nUnitKind == 2) {
            const int skip = a.nUnitRemain < length - used ? a.nUnitRemain : length - used;
            used += skip;
            a.nUnitRemain -= skip;
        } else {
            int take = a.nUnitRemain < length - used ? a.nUnitRemain : length - used;
            const bool completes = take == a.nUnitRemain;
            // No room for the frame's PCM: stop before the byte that completes it.
            const bool full = completes && out->nPcmBytes + FramePcmBytes(a.pTempBuf) > out->nBufSize;
            // The held-back byte stays unconsumed, so the next call, with its PCM count reset,
            // completes the frame.
            if (full) --take;
            std::memcpy(a.pTempBuf + a.nTempLen, data + used, size_t(take));
            a.nTempLen += take;
            a.nUnitRemain -= take;
            used += take;
            if (full) break;
            if (a.nUnitRemain == 0) DecodeStaged(a, *out);
        }
        // Also ends a tag with an empty body at once, without waiting for another byte.
        if (a.nUnitKind != 0 && a.nUnitRemain == 0 && (a.nUnitKind != 3 || a.nTempLen == 0)) a.nUnitKind = 0;
    }
    out->nUsed = used;
    return 0;
}

int MP3DecClose(void* handle)
{
    if (!handle) return -2;
    auto* a = static_cast<Mp3Adapter*>(handle);
    Mp3DecoderFree(a->pDecoder);
    std::free(a->pTempBuf);
    std::free(a);
    return 0;
}

}  // extern "C"
