// Decoding of one raw data block: format detection, ADTS framing, the element loop and
// the per-channel processing order.
#include "AacCore.h"
#include "AacTables.h"

#include <cstring>

namespace aac {

namespace {

struct CarriedState {
    bool held = false;
    int32_t noiseState;
    int32_t overlap[2][1024];
    int prevShape[2];
    void Save(const AAC_WORK& w)
    {
        held = true;
        noiseState = w.noiseState;
        std::memcpy(overlap, w.overlap, sizeof overlap);
        prevShape[0] = w.prevShape[0];
        prevShape[1] = w.prevShape[1];
    }
};

// Outcome of a block that failed. An ADIF block carries no length: while the window is
// shorter than the largest block the channels allow (6,144 bits each), the failure may be
// the bytes running out, so the block waits for more with the carried state restored.
int Short(AAC_DECODER* d, int32_t len, const CarriedState& s, int rc)
{
    if (d->format == 1) d->blocksLeft = 0;  // the next block starts with a sync search
    if (d->format != 2 || !s.held || len >= 768 * d->channels) return rc;
    AAC_WORK* w = d->pDecoder;
    w->noiseState = s.noiseState;
    std::memcpy(w->overlap, s.overlap, sizeof s.overlap);
    w->prevShape[0] = s.prevShape[0];
    w->prevShape[1] = s.prevShape[1];
    return kNeedMore;
}

}  // namespace

int AacBlockDecode(AAC_DECODER* d, const uint8_t** data, int32_t* count, int16_t* pcm)
{
    if (!d || !d->pDecoder) return kNoRecord;
    if (!data || !*data || !count || !pcm || *count < 0) return kNoRecord;
    AAC_WORK* w = d->pDecoder;
    const uint8_t* win = *data;
    int32_t len = *count;
    ReadPos r{win, 0, len * 8};
    if (d->format == 0) {
        if (len < 4) return kNeedMore;
        if (std::memcmp(win, "ADIF", 4) == 0) {
            const int rc = AacParseAdifHeader(d, r);
            if (rc == kNeedMore) return rc;  // the header is read again from its start
            d->format = 2;
            if (rc != kOk) {
                if (rc == kBadAdif) d->channels = 0;  // the stream stays undecodable
                return rc;
            }
            // The header is taken at once: a first block cut short waits without it.
            const int header = r.pos >> 3;
            win += header;
            len -= header;
            *data = win;
            *count = len;
            r = ReadPos{win, 0, len * 8};
            d->nSyncOffset = 0;
        } else {
            d->format = 1;
        }
    }
    if (d->format == 1) {
        if (d->blocksLeft <= 0) {
            const int sync = AacSeekSync(win, len);
            // A last byte 0xFF may begin a sync word: it is kept.
            d->nSyncOffset = sync >= 0 ? sync : len > 0 && win[len - 1] == 0xFF ? len - 1 : len;
            if (sync < 0) return kNeedMore;
            if (len - sync < 7) return kNeedMore;
            r.pos = sync * 8;
            const int rc = AacParseAdtsHeader(d, r);
            if (rc != kOk) return rc;
            // The whole frame first; a retry reads the header again.
            if (len - sync < w->adts.frameLength) {
                d->blocksLeft = 0;
                return kNeedMore;
            }
            d->frameEnd = sync + w->adts.frameLength;
        }
        --d->blocksLeft;
        // A block never reads past its frame, nor past the window after a dropped block.
        r.end = (d->frameEnd < len ? d->frameEnd : len) * 8;
        if (r.pos > r.end) {
            d->blocksLeft = 0;
            return kInvalid;
        }
    }
    if (d->channels != 1 && d->channels != 2) {
        d->blocksLeft = 0;
        return kChannels;
    }
    d->tnsUsed = d->pnsUsed = 0;
    // ADIF blocks carry no length: a block cut short is decoded again once more bytes have
    // come, from the state it started with.
    CarriedState saved;
    if (d->format == 2) saved.Save(*w);
    int base = 0;
    for (;;) {
        const int rc = AacParseElement(d, r);
        if (rc != kOk) return Short(d, len, saved, kInvalid);
        const int id = d->curElement;
        if (id == kEnd) break;
        const int n = id == kSce || id == kLfe ? 1 : id == kCpe ? 2 : 0;
        if (n == 0) continue;
        // More channels than the stream has would write past the block's PCM.
        if (base + n > d->channels) return Short(d, len, saved, kInvalid);
        for (int c = 0; c < n; ++c) {
            const int crc = AacParseChannel(d, r, c);
            if (crc != kOk) return Short(d, len, saved, crc);
            Dequantise(d, c);
        }
        if (r.Overrun()) return Short(d, len, saved, kInvalid);
        if (n == 2) StereoProcess(w);
        for (int c = 0; c < n; ++c) NoiseSubstitute(d, c);
        for (int c = 0; c < n; ++c) {
            TnsFilter(d, c);
            // A mono block of a two-channel stream fills its own output channel only.
            Synthesise(w, c, base + c, pcm, d->channels);
        }
        base += n;
    }
    r.Align();
    if (r.Overrun()) return Short(d, len, saved, kInvalid);
    if (d->format == 1 && d->blocksLeft <= 0) r.pos = d->frameEnd * 8;
    // Output channels the block did not carry are silent.
    for (int c = base; c < d->channels; ++c)
        for (int n = 0; n < 1024; ++n) pcm[n * d->channels + c] = 0;
    *data = win + (r.pos >> 3);
    *count = len - (r.pos >> 3);
    d->frameEnd -= r.pos >> 3;  // the next block's window starts here
    return kOk;
}

void AacBlockInfo(const AAC_DECODER* d, AAC_BLOCK_INFO* info)
{
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    if (!d) return;
    info->bitRate = d->bitRate;
    info->channels = d->channels;
    info->coreRate = d->sampleRate;
    info->outRate = d->sampleRate;
    info->bits = 16;
    info->samples = d->channels * 1024;
    info->profile = d->profile;
    info->tnsUsed = d->tnsUsed;
    info->pnsUsed = d->pnsUsed;
}

}  // namespace aac
