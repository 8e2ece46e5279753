/*
 * Cuts an MPEG audio byte stream into frames and has libavcodec turn Layer II ones into PCM. The
 * state from mp2DecOpen carries a partial frame between calls to mp2DecDecode, whose loop moves by
 * the value of nFrameBytes: collect and check a header, measure a free-format frame, fill the
 * frame, decode it. Input is counted as used once it is held in the state, so the caller must
 * continue at nUsed. mp2DecClose releases the state, also after a failed open.
 */
#include "mp2dec.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Capacity of the frame buffer. The largest MPEG-1 Layer II frame, 384 kbit/s at 32000 Hz with
// padding, takes 144000 * 384 / 32000 + 1 = 1729 bytes.
constexpr int kMaxFrame = 1792;
constexpr int kSamples = 1152;

struct Header {
    int lsf;      // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int layer;    // 1..3
    int rateIndex;
    int padding;
    int sampleRate;
    int channels;
};

// Rates in kbit/s, by [MPEG-2 or 2.5][layer - 1][index]. Index 0 marks free format, and the rows
// end at 14 because ValidHeader refuses 15.
const int16_t kRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Besides the eleven sync bits, this refuses the values that would index past the tables: layer
// bits 0 (layer 4 in ReadHeader), rate index 15 and sampling-rate index 3. ReadHeader therefore
// needs a header that passed here.
bool ValidHeader(uint32_t h)
{
    return (h >> 21) == 0x7FF && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

Header ReadHeader(uint32_t h)
{
    Header r{};
    r.lsf = (h & (1u << 20)) ? ((h & (1u << 19)) ? 0 : 1) : 2;
    r.layer = 4 - int((h >> 17) & 3);
    r.rateIndex = int((h >> 12) & 15);
    r.padding = int((h >> 9) & 1);
    static const int kBase[3] = {44100, 48000, 32000};
    // MPEG-2 halves the base rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    r.sampleRate = kBase[(h >> 10) & 3] >> (r.lsf == 0 ? 0 : r.lsf == 1 ? 1 : 2);
    r.channels = ((h >> 6) & 3) == 3 ? 1 : 2;
    return r;
}

// Length of a frame at a bit-rate index (not 0), padding included.
int FrameLength(const Header& h, int rateIndex, int padding)
{
    const int rate = kRates[h.lsf ? 1 : 0][h.layer - 1][rateIndex];
    switch (h.layer) {
    case 1: return (12000 * rate / h.sampleRate + padding) * 4;
    // For example 192 kbit/s at 44100 Hz gives 626 bytes, or 627 with padding.
    case 2: return 144000 * rate / h.sampleRate + padding;
    default: return 144000 * rate / (h.sampleRate * (h.lsf ? 2 : 1)) + padding;
    }
}

struct Mp2State {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    uint8_t aFrame[kMaxFrame] = {};
    // Bytes valid at the start of aFrame.
    int nHeld = 0;
    // 0 while a header is awaited, -1 while a free-format frame is being measured, otherwise the
    // length of the frame being filled.
    int nFrameBytes = 0;
    // Measured free-format length without padding, reused for later free-format frames until a
    // header check fails; 0 when unknown.
    int nFreeBytes = 0;
    // Header of the following frame, already taken from the input while measuring; 0 when there is
    // none.
    uint32_t nPendingHeader = 0;
    // A free-format frame is given to the decoder under a standard bit-rate index.
    uint8_t packet[2 * kMaxFrame + AV_INPUT_BUFFER_PADDING_SIZE] = {};
};

// Moves the search for a header on by one byte; needs nHeld of at least 1.
void DropFirst(Mp2State& s)
{
    std::memmove(s.aFrame, s.aFrame + 1, size_t(s.nHeld - 1));
    --s.nHeld;
}

// Sets nFrameBytes from the header at the buffer's start.
void SizeFrame(Mp2State& s, const Header& h)
{
    if (h.rateIndex != 0)
        s.nFrameBytes = FrameLength(h, h.rateIndex, h.padding);
    else if (s.nFreeBytes > 0)
        s.nFrameBytes = s.nFreeBytes + (h.layer == 1 ? 4 : 1) * h.padding;
    else
        s.nFrameBytes = -1;
    // An MPEG-2.5 header can announce more than the buffer holds, such as 2880 bytes for 160
    // kbit/s at 8000 Hz in Layer II; the cap keeps the copies inside aFrame.
    if (s.nFrameBytes > kMaxFrame) s.nFrameBytes = kMaxFrame;
}

// A stereo frame needs 4608 bytes and a mono one 2304. With less than that in an empty output
// buffer, mp2DecDecode cannot get past the frame.
bool Fits(const AUDIO_DEC_OUTPUT& out, const Header& h)
{
    return out.nPcmBytes + kSamples * h.channels * 2 <= out.nBufSize;
}

// Decodes `len` bytes of a Layer II frame into pcm (kSamples * channels samples). A frame
// the decoder refuses gives silence. Returns false when the frame is skipped.
bool DecodeFrame(Mp2State& s, const Header& h, int len, int16_t* pcm)
{
    const int samples = kSamples * h.channels;
    int size = len;
    std::memcpy(s.packet, s.aFrame, size_t(len));
    if (h.layer == 2 && h.rateIndex == 0) {
        // Free format, which the decoder refuses: the smallest standard index whose frame
        // holds this one, the rest zero.
        const int freeBytes = len - h.padding;
        // A 700-byte MPEG-1 frame at 44100 Hz passes index 10 (626 bytes) and stops at 11 (731),
        // so 31 zero bytes follow it. Index 15 means that no standard frame is long enough.
        int index = 1;
        while (index < 15 && FrameLength(h, index, 0) < freeBytes) ++index;
        if (index == 15) return false;
        size = FrameLength(h, index, h.padding);
        std::memset(s.packet + len, 0, size_t(size - len));
        // The rate index is the high half of the third header byte; the low half keeps sampling
        // rate and padding.
        s.packet[2] = uint8_t((s.packet[2] & 0x0F) | (index << 4));
    }
    // libavcodec's bit readers may read past the packet's end, so the padding must be there and
    // zero.
    std::memset(s.packet + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    bool ok = false;
    if (h.layer == 2) {
        s.pkt->data = s.packet;
        s.pkt->size = size;
        if (avcodec_send_packet(s.ctx, s.pkt) == 0) {
            // Drained until the decoder has nothing left, so that it accepts the next packet; the
            // first frame with the expected shape is the one kept.
            while (avcodec_receive_frame(s.ctx, s.frame) == 0) {
                const int ch = s.frame->ch_layout.nb_channels;
                if (!ok && ch == h.channels && s.frame->nb_samples == kSamples) {
                    if (s.frame->format == AV_SAMPLE_FMT_S16) {
                        std::memcpy(pcm, s.frame->data[0], size_t(samples) * 2);
                        ok = true;
                    } else if (s.frame->format == AV_SAMPLE_FMT_S16P) {
                        for (int c = 0; c < ch; ++c) {
                            const auto* src = reinterpret_cast<const int16_t*>(s.frame->data[c]);
                            for (int i = 0; i < kSamples; ++i) pcm[i * ch + c] = src[i];
                        }
                        ok = true;
                    }
                }
                av_frame_unref(s.frame);
            }
        }
        // The packet merely borrows the state's buffer, so the pointer is withdrawn after use.
        s.pkt->data = nullptr;
        s.pkt->size = 0;
    }
    if (!ok) std::memset(pcm, 0, size_t(samples) * 2);
    return true;
}

}  // namespace

extern "C" {

const char* Mp2GetVersion() { return "66481.\nklplay codecs/audio/mp2 over libavcodec"; }

int mp2DecOpen(void** handle)
{
    if (!handle) return -1;
    *handle = nullptr;
    auto* s = new (std::nothrow) Mp2State();
    if (!s) return -2;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP2);
    s->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    s->pkt = av_packet_alloc();
    s->frame = av_frame_alloc();
    // This is a request, not a guarantee, hence the planar branch in DecodeFrame.
    if (s->ctx) s->ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (!s->ctx || !s->pkt || !s->frame || avcodec_open2(s->ctx, codec, nullptr) < 0) {
        // The free functions accept members that are still null, so one path cleans up after any
        // failed step.
        mp2DecClose(s);
        return -2;
    }
    *handle = s;
    return 0;
}

int mp2DecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    if (length < 1) return -10;
    if (!handle || !data || !out || !out->pPcm) return -1;
    auto& s = *static_cast<Mp2State*>(handle);
    out->nPcmBytes = 0;
    out->nUsed = 0;
    int used = 0;
    for (;;) {
        // A complete frame: decode it when its PCM fits, else keep it for the next call.
        if (s.nFrameBytes > 0 && s.nHeld >= s.nFrameBytes) {
            const Header h = ReadHeader(Be32(s.aFrame));
            const int bytes = kSamples * h.channels * 2;
            if (!Fits(*out, h)) break;
            if (DecodeFrame(s, h, s.nFrameBytes, reinterpret_cast<int16_t*>(out->pPcm + out->nPcmBytes))) {
                out->nPcmBytes += bytes;
                out->nSampleRate = h.sampleRate;
                out->nBitsPerSample = 16;
                out->nChannels = h.channels;
            }
            // Bytes held beyond the frame (after a resynchronisation) stay for the next one.
            s.nHeld -= s.nFrameBytes;
            // The leftover may overlap its destination, which memmove allows.
            std::memmove(s.aFrame, s.aFrame + s.nFrameBytes, size_t(s.nHeld));
            s.nFrameBytes = 0;
            continue;
        }
        if (used >= length) break;
        if (s.nFrameBytes == 0) {
            // The bytes of this header were counted in nUsed when the previous frame was measured,
            // so they are restored from the state rather than read again.
            if (s.nPendingHeader != 0 && s.nHeld == 0) {
                const uint32_t p = s.nPendingHeader;
                s.aFrame[0] = uint8_t(p >> 24), s.aFrame[1] = uint8_t(p >> 16);
                s.aFrame[2] = uint8_t(p >> 8), s.aFrame[3] = uint8_t(p);
                s.nHeld = 4;
                s.nPendingHeader = 0;
            }
            while (s.nHeld < 4 && used < length) s.aFrame[s.nHeld++] = data[used++];
            if (s.nHeld < 4) break;
            const uint32_t hv = Be32(s.aFrame);
            if (!ValidHeader(hv)) {
                DropFirst(s);
                // With sync lost, the old measured length may not suit what follows; the next
                // free-format frame is measured anew.
                s.nFreeBytes = 0;
                continue;
            }
            SizeFrame(s, ReadHeader(hv));
        } else if (s.nFrameBytes < 0) {
            const int before = s.nHeld;
            const int copy = std::min(kMaxFrame - before, length - used);
            // The buffer is full and no second header was found, so the first one is taken as
            // false and the search resumes one byte later.
            if (copy == 0) {
                s.nFrameBytes = 0;
                DropFirst(s);
                continue;
            }
            std::memcpy(s.aFrame + before, data + used, size_t(copy));
            s.nHeld += copy;
            const uint32_t first = Be32(s.aFrame);
            int match = -1;
            // Starts three bytes before the new data because a header may straddle two calls: with
            // 100 bytes held, one at 97 ends in the first new byte.
            for (int p = std::max(4, before - 3); p + 4 <= s.nHeld; ++p) {
                // The mask leaves sync, version, layer and sampling rate to agree; rate index,
                // padding and channel mode may differ between frames.
                if (((Be32(s.aFrame + p) ^ first) & ~0x0001F3FFu) == 0) {
                    match = p;
                    break;
                }
            }
            if (match < 0) {
                used += copy;
                continue;
            }
            if (!Fits(*out, ReadHeader(first))) {
                // The measured frame has no room: leave its bytes to the next call.
                s.nHeld = before;
                break;
            }
            // Counts the rest of this frame plus the next header. With 4 bytes held and a match at
            // 600, 596 + 4 = 600 bytes are used; anything copied beyond is read again from data.
            used += match + 4 - before;
            s.nPendingHeader = Be32(s.aFrame + match);
            s.nHeld = match;
            const Header h = ReadHeader(first);
            s.nFreeBytes = match - (h.layer == 1 ? 4 : 1) * h.padding;
            SizeFrame(s, h);
        } else {
            int take = std::min(s.nFrameBytes - s.nHeld, length - used);
            // No room for the frame: stop before the byte that would complete it.
            const bool full = s.nHeld + take == s.nFrameBytes && !Fits(*out, ReadHeader(Be32(s.aFrame)));
            // With 600 of 626 bytes held and no room, 25 are taken and the last one stays with the
            // caller, so a later call completes the frame.
            if (full) --take;
            std::memcpy(s.aFrame + s.nHeld, data + used, size_t(take));
            s.nHeld += take;
            used += take;
            if (full) break;
        }
    }
    out->nUsed = used;
    return 0;
}

int mp2DecClose(void* handle)
{
    if (!handle) return -1;
    auto* s = static_cast<Mp2State*>(handle);
    avcodec_free_context(&s->ctx);
    av_packet_free(&s->pkt);
    av_frame_free(&s->frame);
    delete s;
    return 0;
}

}  // extern "C"
