// Decoding of one raw data block: format detection, ADTS framing, the element loop and
// the per-channel processing order.
#include "AacCore.h"
#include "AacTables.h"

#include <cstring>

namespace aac {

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
            d->format = 2;
            const int rc = AacParseAdifHeader(d, r);
            if (rc != kOk) {
                if (rc == kBadAdif) d->channels = 0;  // the stream stays undecodable
                return rc;
            }
        } else {
            d->format = 1;
        }
    }
    if (d->format == 1) {
        if (d->blocksLeft <= 0) {
            const int sync = AacSeekSync(win, len);
            d->nSyncOffset = sync < 0 ? len : sync;
            if (sync < 0) return kNeedMore;
            if (len - sync < 7) return kNeedMore;
            r.pos = sync * 8;
            const int rc = AacParseAdtsHeader(d, r);
            if (rc != kOk) return rc;
        }
        --d->blocksLeft;
        const int left = len - (r.pos >> 3);
        if (left + 7 < w->adts.frameLength) return kNeedMore;
    }
    if (d->channels != 1 && d->channels != 2) return kChannels;
    d->tnsUsed = d->pnsUsed = 0;
    int base = 0;
    for (;;) {
        const int rc = AacParseElement(d, r);
        if (rc != kOk) return kInvalid;
        const int id = d->curElement;
        if (id == kEnd) break;
        const int n = id == kSce || id == kLfe ? 1 : id == kCpe ? 2 : 0;
        if (n == 0) continue;
        // More channels than the stream has would write past the block's PCM.
        if (base + n > d->channels) return kInvalid;
        for (int c = 0; c < n; ++c) {
            const int crc = AacParseChannel(d, r, c);
            if (crc != kOk) return crc;
            Dequantise(d, c);
        }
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
    if (r.Overrun()) return kNeedMore;
    // Output channels the block did not carry are silent.
    for (int c = base; c < d->channels; ++c)
        for (int n = 0; n < 1024; ++n) pcm[n * d->channels + c] = 0;
    *data = win + (r.pos >> 3);
    *count = len - (r.pos >> 3);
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
