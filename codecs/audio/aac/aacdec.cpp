// The AAC adapter: staging buffer, header-only skip, resynchronisation after errors and
// the caller's output capacity.
#include "aacdec.h"

#include "AacCore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace aac;

namespace {

constexpr int kStage = 0x3000;

struct Instance {
    AAC_DECODER dec;
    int16_t scratch[2048];
};

bool SyncPair(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0 && (p[1] & 0x06) == 0; }

// Output bytes the next step may write: 0 when the bytes cannot yet hold a whole ADTS
// frame, else by the channels as far as the bytes tell (two when unknown).
int NextNeed(AAC_DECODER& d, const uint8_t* win, int len)
{
    const bool adts = d.format == 1 || (d.format == 0 && (len < 4 || std::memcmp(win, "ADIF", 4) != 0));
    if (d.format == 0 && !adts) {
        // The ADIF header tells the channels; the decode reads it again.
        ReadPos r{win, 0, len * 8};
        const int rc = AacParseAdifHeader(&d, r);
        if (rc == kNeedMore) return 0;
        if (rc != kOk) return 4096;
    }
    if (adts && d.blocksLeft <= 0) {
        const int sync = AacSeekSync(win, len);
        if (sync < 0 || len - sync < 7) return 0;
        const int frameLength = ((win[sync + 3] & 3) << 11) | (win[sync + 4] << 3) | (win[sync + 5] >> 5);
        if (len - sync < frameLength) return 0;
        const int config = ((win[sync + 2] & 1) << 2) | (win[sync + 3] >> 6);
        return config == 1 ? 2048 : 4096;
    }
    return d.channels == 1 ? 2048 : 4096;
}

}  // namespace

extern "C" {

int32_t AACDecOpen(void** handle)
{
    if (!handle) return 1;
    auto* inst = static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
    auto* work = static_cast<AAC_WORK*>(std::calloc(1, sizeof(AAC_WORK)));
    auto* stage = static_cast<uint8_t*>(std::calloc(1, kStage));
    if (!inst || !work || !stage) {
        std::free(inst);
        std::free(work);
        std::free(stage);
        return 4;
    }
    inst->dec.pDecoder = work;
    inst->dec.pInBuf = stage;
    *handle = inst;
    return 0;
}

int32_t AACDecDecode(void* handle, const uint8_t* data, int32_t length, AUDIO_DEC_OUTPUT* out)
{
    if (!handle || !data || !out || !out->pPcm) return 1;
    if (length <= 0) return 2;
    auto* inst = static_cast<Instance*>(handle);
    AAC_DECODER& d = inst->dec;
    out->nPcmBytes = 0;
    out->nUsed = 0;
    int32_t used = 0, pcmBytes = 0, code = 0;
    bool full = false;
    while (used < length && !full) {
        const int32_t copy = std::min(kStage - d.nInLen, length - used);
        std::memcpy(d.pInBuf + d.nInLen, data + used, size_t(copy));
        d.nInLen += copy;
        used += copy;
        const uint8_t* win = d.pInBuf;
        int32_t left = d.nInLen;
        int32_t keepFrom = -1;  // offset in pInBuf of the bytes to keep; -1: all consumed
        bool more = true;
        while (more && left > 0) {
            if (d.format != 2 && d.blocksLeft <= 0 && left >= 9 && SyncPair(win) && SyncPair(win + 7)) {
                win += 7;
                left -= 7;
                continue;
            }
            const int need = NextNeed(d, win, left);
            if (pcmBytes + need > out->nBufSize) {
                full = true;
                break;
            }
            // On errors win and left still point at the block (past an ADIF header read).
            const int rc = AacBlockDecode(&d, &win, &left, inst->scratch);
            switch (rc) {
            case kOk: {
                AAC_BLOCK_INFO info;
                AacBlockInfo(&d, &info);
                const int bytes = 2 * info.samples;
                if (pcmBytes + bytes > out->nBufSize) {
                    // Cannot happen when the need above holds; never write past the buffer.
                    code = 5;
                    break;
                }
                std::memcpy(out->pPcm + pcmBytes, inst->scratch, size_t(bytes));
                pcmBytes += bytes;
                out->nSampleRate = info.outRate;
                out->nBitsPerSample = 16;
                out->nBytesPerSample = 2 * info.channels;
                out->nChannels = info.channels;
                code = 0;
                break;
            }
            case kBadAdts:
            case kInvalid: {
                // Past a false sync by one byte only: a real header may start right after.
                const int drop = std::min(left, d.nSyncOffset + (rc == kBadAdts ? 1 : 2));
                win += drop;
                left -= drop;
                code = 2;
                break;
            }
            case kNoRecord:
                code = 1;
                more = false;
                break;
            case kNeedMore:
                // An ADIF header read before the block ran out has moved win on.
                keepFrom = int32_t(win - d.pInBuf) + std::min(d.nSyncOffset, left);
                code = 6;
                more = false;
                break;
            case kBandBound:
                d.nInLen = 0;
                out->nPcmBytes = pcmBytes;
                out->nUsed = length;
                return 5;
            default: {
                keepFrom = int32_t(win - d.pInBuf) + std::min(d.nSyncOffset + 7, left);
                code = 5;
                more = false;
                break;
            }
            }
        }
        if (keepFrom < 0) keepFrom = int32_t(win - d.pInBuf);
        int32_t keep = d.nInLen - keepFrom;
        if (keep == kStage) {
            // A full buffer that no step could use: drop it rather than stall.
            keep = 0;
            keepFrom = d.nInLen;
            code = 5;
        }
        if (keep < 0 || keep > kStage || keepFrom < 0) {
            out->nPcmBytes = pcmBytes;
            out->nUsed = used;
            return 5;
        }
        if (full) {
            // Bytes of this call behind the block that did not fit go back to the caller,
            // so that nothing complete stays staged where no later call could reach it.
            const int32_t back = std::min(keep, used);
            keep -= back;
            used -= back;
        }
        std::memmove(d.pInBuf, d.pInBuf + keepFrom, size_t(keep));
        d.nInLen = keep;
        out->nPcmBytes = pcmBytes;
    }
    out->nUsed = used;
    return code;
}

int32_t AACDecClose(void** handle)
{
    if (!handle || !*handle) return 1;
    auto* inst = static_cast<Instance*>(*handle);
    std::free(inst->dec.pInBuf);
    std::free(inst->dec.pDecoder);
    std::free(inst);
    *handle = nullptr;
    return 0;
}

}
