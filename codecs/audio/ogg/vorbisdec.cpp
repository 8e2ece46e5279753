/*
 * Collects input bytes, cuts them into Vorbis packets and turns those into 16-bit PCM.
 * vorbisDecDecode settles the input form on the first 4 bytes and hands the data to libogg or to
 * the prefixed buffer; Process then pulls packets through NextPacket, feeds the first three to the
 * header parser and the rest to synthesis, and Drain copies out the samples. All state lives in
 * the VorbisDecoder behind the handle, and headers decides which parts of it exist. Input is
 * always taken whole, so what cannot be decoded or written yet waits there for a later call.
 */
#include "vorbisdec.h"

#include "VorbisSetupCheck.h"

#include <ogg/ogg.h>
#include <tremor/ivorbiscodec.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct VorbisDecoder {
    ogg_sync_state sync;
    ogg_stream_state stream;
    // The stream state exists only once this is set, by the first page; dsp and block exist only
    // once headers is 4.
    bool streamStarted = false;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    int headers = 0;  // 0..3, then 4 once synthesis runs
    int mode = 0;     // 0 not known, 1 pages, 2 length-prefixed packets
    bool endOfStream = false;
    std::vector<uint8_t> prefixed;  // packets mode: bytes not yet taken
    size_t prefixedPos = 0;
    std::vector<uint8_t> head;      // the first bytes, until the mode is known
    int64_t packetNo = 0;
    VorbisIdent ident;
};

void Clear(VorbisDecoder* v)
{
    // The block and dsp go before the info, since the synthesis state refers to it.
    if (v->headers >= 4) {
        vorbis_block_clear(&v->block);
        vorbis_dsp_clear(&v->dsp);
    }
    vorbis_comment_clear(&v->comment);
    vorbis_info_clear(&v->info);
    if (v->streamStarted) ogg_stream_clear(&v->stream);
    ogg_sync_clear(&v->sync);
}

// Writes what the synthesis holds, as far as the output has room.
void Drain(VorbisDecoder* v, AUDIO_DEC_OUTPUT* out)
{
    if (v->headers < 4) return;
    const int channels = v->info.channels;
    ogg_int32_t** pcm = nullptr;
    int n;
    while ((n = vorbis_synthesis_pcmout(&v->dsp, &pcm)) > 0) {
        // Room in whole sample frames: 96 bytes left in stereo hold 96 / 4 = 24. A smaller
        // remainder stays unused, so channels are never split between calls.
        const int room = (out->nBufSize - out->nPcmBytes) / (2 * channels);
        const int take = std::min(n, room);
        if (take <= 0) return;
        auto* dst = reinterpret_cast<int16_t*>(out->pPcm + out->nPcmBytes);
        // Tremor's fixed-point samples carry 9 bits more than the output: 5120 becomes 10, and
        // 16777216 becomes 32768, clamped to 32767.
        for (int i = 0; i < take; ++i) {
            for (int c = 0; c < channels; ++c) {
                *dst++ = int16_t(std::clamp(pcm[c][i] >> 9, -32768, 32767));
            }
        }
        // Tells the synthesis how many frames were taken; the others come back from the next
        // pcmout.
        vorbis_synthesis_read(&v->dsp, take);
        out->nPcmBytes += take * channels * 2;
    }
}

// The next packet, from pages or from the length-prefixed bytes: 1, 0 when none is complete,
// -1 for a hole or corrupt data (pages mode).
int NextPacket(VorbisDecoder* v, ogg_packet* op)
{
    if (v->mode == 2) {
        const size_t left = v->prefixed.size() - v->prefixedPos;
        if (left < 2) return 0;
        const uint8_t* p = v->prefixed.data() + v->prefixedPos;
        // Low byte first: 0x2C 0x01 is 300. Until all 300 bytes are there, prefixedPos does not
        // move and the prefix is read again next time.
        const size_t len = size_t(p[0] | (p[1] << 8));
        if (left < 2 + len) return 0;
        std::memset(op, 0, sizeof *op);
        // Points into prefixed without a copy, so the packet holds only until that vector is next
        // changed; Process is done with it before vorbisDecDecode appends again.
        op->packet = const_cast<uint8_t*>(p + 2);
        op->bytes = long(len);
        // The header parser takes the identification header only from a packet marked as the
        // stream's beginning.
        op->b_o_s = v->packetNo == 0;
        op->packetno = v->packetNo++;
        op->granulepos = -1;
        v->prefixedPos += 2 + len;
        return 1;
    }
    for (;;) {
        if (v->streamStarted) {
            // Packets of the pages already taken in come out before another page is fetched.
            const int r = ogg_stream_packetout(&v->stream, op);
            if (r != 0) return r > 0 ? 1 : -1;
        }
        ogg_page page;
        const int r = ogg_sync_pageout(&v->sync, &page);
        if (r == 0) return 0;
        if (r < 0) continue;  // skipped bytes: resynchronised
        if (!v->streamStarted) {
            // The first page's serial number selects the stream. Pages of another serial are
            // refused by pagein below, which matters only before the first header; later they are
            // passed over.
            if (ogg_stream_init(&v->stream, ogg_page_serialno(&page)) != 0) return -1;
            v->streamStarted = true;
        }
        if (ogg_page_eos(&page)) v->endOfStream = true;
        if (ogg_stream_pagein(&v->stream, &page) != 0 && v->headers == 0) return -5;
    }
}

int Process(VorbisDecoder* v, AUDIO_DEC_OUTPUT* out)
{
    ogg_packet op;
    for (;;) {
        if (v->headers >= 4) {
            Drain(v, out);
            // PCM still held: the rest waits for the next call.
            ogg_int32_t** pcm;
            // No further packet is taken while samples are held, so a small output buffer delays
            // packets and loses none.
            if (vorbis_synthesis_pcmout(&v->dsp, &pcm) > 0) return 0;
        }
        const int r = NextPacket(v, &op);
        if (r == 0) return v->headers == 0 ? -4 : 0;
        if (r < 0) {
            if (v->headers < 3) return v->headers == 0 ? -5 : -8;
            continue;  // a hole in the audio: go on with the next packet
        }
        if (v->headers < 3) {
            // Tremor takes some corrupt setups and faults on the audio after them: the setup
            // is checked against the identification header first.
            const auto* bytes = reinterpret_cast<const uint8_t*>(op.packet);
            const size_t size = op.bytes > 0 ? size_t(op.bytes) : 0;
            if (v->headers == 0 && !VorbisParseIdent(bytes, size, &v->ident)) return -7;
            if (v->headers == 2 && !VorbisSetupCheck(bytes, size, v->ident)) return -8;
            if (vorbis_synthesis_headerin(&v->info, &v->comment, &op) != 0) return v->headers == 0 ? -7 : -8;
            ++v->headers;
            // Set here as well because vorbisDecDecode fills these in beforehand only when the
            // headers were complete before the call.
            out->nChannels = v->info.channels;
            out->nSampleRate = int32_t(v->info.rate);
            if (v->headers == 3) {
                if (v->info.channels < 1 || vorbis_synthesis_init(&v->dsp, &v->info) != 0) return -9;
                vorbis_block_init(&v->dsp, &v->block);
                v->headers = 4;
            }
            continue;
        }
        // A packet that synthesis refuses is dropped and adds no PCM; the loop goes on to the
        // next.
        if (vorbis_synthesis(&v->block, &op) == 0) vorbis_synthesis_blockin(&v->dsp, &v->block);
    }
}

}  // namespace

extern "C" {

const char* vorbisDecGetVersion() { return "66485.\nklplay codecs/audio/ogg over libogg and Tremor"; }

int vorbisDecOpen(void** handle)
{
    if (handle == nullptr) return -2;
    auto* v = new (std::nothrow) VorbisDecoder;
    if (v == nullptr) {
        *handle = nullptr;
        return -1;
    }
    ogg_sync_init(&v->sync);
    vorbis_info_init(&v->info);
    vorbis_comment_init(&v->comment);
    *handle = v;
    return 0;
}

int vorbisDecDecode(void* handle, const uint8_t* data, int length, AUDIO_DEC_OUTPUT* out)
{
    if (handle == nullptr || data == nullptr || out == nullptr || out->pPcm == nullptr) return -2;
    if (length <= 0) return -3;
    auto* v = static_cast<VorbisDecoder*>(handle);
    out->nPcmBytes = 0;
    out->nBitsPerSample = 16;
    out->nBytesPerSample = 2;
    // Holds for failing calls too: the caller must not send these bytes again.
    out->nUsed = length;
    if (v->headers >= 3) {
        out->nChannels = v->info.channels;
        out->nSampleRate = int32_t(v->info.rate);
    }
    const uint8_t* p = data;
    size_t n = size_t(length);
    std::vector<uint8_t> joined;
    if (v->mode == 0) {
        // Pieces shorter than 4 bytes add up here. After a first call of 3 bytes, the second call
        // decides the mode and passes on all the bytes together.
        v->head.insert(v->head.end(), data, data + length);
        if (v->head.size() < 4) return -4;
        v->mode = std::memcmp(v->head.data(), "OggS", 4) == 0 ? 1 : 2;
        // The swap empties head; joined now owns the bytes p points to and has to live until they
        // are copied below.
        joined.swap(v->head);
        p = joined.data();
        n = joined.size();
    }
    if (v->mode == 1) {
        // The buffer belongs to the sync state, and its bytes count only once ogg_sync_wrote is
        // called.
        char* buffer = ogg_sync_buffer(&v->sync, long(n));
        if (buffer == nullptr) return -1;
        std::memcpy(buffer, p, n);
        ogg_sync_wrote(&v->sync, long(n));
    } else {
        // Drop what was taken before appending.
        v->prefixed.erase(v->prefixed.begin(), v->prefixed.begin() + long(v->prefixedPos));
        v->prefixedPos = 0;
        v->prefixed.insert(v->prefixed.end(), p, p + n);
    }
    return Process(v, out);
}

int vorbisDecClose(void* handle)
{
    if (handle == nullptr) return -2;
    auto* v = static_cast<VorbisDecoder*>(handle);
    // Releases what the libraries allocated; delete alone frees only the struct and its vectors.
    Clear(v);
    delete v;
    return 0;
}

}  // extern "C"
