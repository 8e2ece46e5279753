/*
 * Implements the H.265 codec API on CAvDirectCodec and hands it out as a function table.
 * LoadH265Library copies the chosen table, runs its init once per binding and returns the shared
 * copy; the caller then works through open, decode and close with the codec object as an opaque
 * handle. Open and close are serialised by one mutex and binding by another, while HEVC_Decode
 * takes neither.
 */
#include "VideoDecode/Hevc_api.h"

#include "VideoDecode/CAvDirectCodec.h"
#include "VideoDecode/VideoDecoderLibLock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include <cstdio>
#include <mutex>
#include <new>

namespace klplay {

namespace {

std::mutex* g_apiLock = nullptr;

// Before HEVC_Init this gives a fallback mutex, afterwards the one set there. The two do not
// exclude each other, so init has to come before the first open; LoadH265Library ensures that by
// running it before it returns the table.
std::mutex& apiLock()
{
    static std::mutex lock;
    return g_apiLock != nullptr ? *g_apiLock : lock;
}

} // namespace

void HEVC_Init()
{
    static std::mutex lock;
    g_apiLock = &lock;
}

int HEVC_GetVersion()
{
    std::printf("HevcDecLib's svn version is %d.%d.%s \n", 0, 1, "204446.\n");
    return 1;
}

void* HEVC_Open(const HEVC_OPEN_PARAM* param)
{
    if (param == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(apiLock());
    CAvDirectCodec* codec = new (std::nothrow) CAvDirectCodec();
    if (codec == nullptr) {
        std::fprintf(stderr, "%s:%d: malloc fail(%d)\n", __FILE__, __LINE__, int(sizeof(CAvDirectCodec)));
        return nullptr;
    }
    // Options this decoder lacks are dropped by the codec; their results are not read.
    AVDictionary* options = nullptr;
    // Types 1 and 2 choose one kind of threading; other values, such as the 4 sent for wide
    // pictures, choose both.
    const char* type = param->nThreadType == 1 ? "frame" : (param->nThreadType == 2 ? "slice" : "frame+slice");
    av_dict_set(&options, "thread_type", type, 0);
    av_dict_set_int(&options, "threads", param->nThreadNum < 1 ? 1 : param->nThreadNum, 0);
    av_dict_set_int(&options, "decoder-id", 0, 0);
    av_dict_set_int(&options, "temporal-layer-id", param->nTemporalLayer + 1, 0);
    av_dict_set_int(&options, "decode-checksum", param->nChecksum, 0);
    const int threadType = param->nThreadType == 1 ? FF_THREAD_FRAME
                           : param->nThreadType == 2 ? FF_THREAD_SLICE
                                                     : (FF_THREAD_FRAME | FF_THREAD_SLICE);
    const bool ok = codec->Open(AV_CODEC_ID_HEVC, param->nThreadNum, threadType, 0, &options,
                                CAvDirectCodec::kCopyFallback);
    // The dictionary belongs to this function and is freed whether or not the codec opened.
    av_dict_free(&options);
    if (!ok) {
        delete codec;
        return nullptr;
    }
    return codec;
}

int HEVC_Decode(void* context, const HEVC_DEC_INPUT* input, SF_YUV_FRAME* out)
{
    CAvDirectCodec* codec = static_cast<CAvDirectCodec*>(context);
    if (codec == nullptr || input == nullptr || out == nullptr) {
        return -1;
    }
    if (input->pData == nullptr || input->nDataLen <= 0) {
        // Negative results of Receive and Drain all become -5, while the result for a packet with
        // data passes through unchanged.
        const int r = input->pRefFrame != nullptr ? codec->Receive(out) : codec->Drain(out);
        return r < 0 ? -5 : r;
    }
    return codec->Decode(input->pRefFrame, input->pData, input->nDataLen, out);
}

void HEVC_Close(void* context)
{
    std::lock_guard<std::mutex> lock(apiLock());
    // The handle must come from HEVC_Open. A null one does nothing, as deleting null has no
    // effect.
    delete static_cast<CAvDirectCodec*>(context);
}

namespace {

const HEVC_API_TABLE kOwnHevc = {HEVC_Init, HEVC_GetVersion, HEVC_Open, HEVC_Decode, HEVC_Close};
const HEVC_API_TABLE* g_hevcSource = &kOwnHevc;
HEVC_API_TABLE g_hevcTable;
bool g_hevcLoaded = false;

} // namespace

const HEVC_API_TABLE* LoadH265Library()
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    if (!g_hevcLoaded) {
        const HEVC_API_TABLE* s = g_hevcSource;
        // A table with a gap is refused as a whole, because callers use its pointers unchecked.
        // Nothing is marked loaded, so a later call tests the source again.
        if (s == nullptr || s->init == nullptr || s->getVersion == nullptr || s->open == nullptr ||
            s->decode == nullptr || s->close == nullptr) {
            return nullptr;
        }
        g_hevcTable = *s;
        g_hevcTable.init();
        g_hevcLoaded = true;
        g_hevcTable.getVersion();
    }
    return &g_hevcTable;
}

void SetHevcApiSource(const HEVC_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    // A null source selects the built-in table. The next load copies the new source over
    // g_hevcTable and runs its init.
    g_hevcSource = source != nullptr ? source : &kOwnHevc;
    g_hevcLoaded = false;
}

} // namespace klplay
