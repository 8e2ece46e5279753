/*
 * Wraps an H.264 codec object behind four C-style functions and hands them out as a table. The
 * table is bound on first load under the shared decoder lock, and binding also runs its init
 * entry. Opening and closing are serialised by a separate API lock, while decoding takes no lock
 * here.
 */
#include "VideoDecode/h264api.h"

#include "VideoDecode/CAvDirectCodec.h"
#include "VideoDecode/VideoDecoderLibLock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <mutex>
#include <new>

namespace klplay {

namespace {

std::mutex* g_apiLock = nullptr;
int g_instances = 0;

// Falls back to a local lock so that H264_Open and H264_Close also work before H264_Init has run.
std::mutex& apiLock()
{
    static std::mutex lock;
    return g_apiLock != nullptr ? *g_apiLock : lock;
}

} // namespace

std::mutex& VideoDecoderLibLock()
{
    static std::mutex lock;
    return lock;
}

void H264_Init(void* /*ignored*/)
{
    static std::mutex lock;
    g_apiLock = &lock;
}

void* H264_Open(const H264_OPEN_PARAM* param)
{
    if (param == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(apiLock());
    CAvDirectCodec* codec = new (std::nothrow) CAvDirectCodec();
    if (codec == nullptr) {
        std::fprintf(stderr, "%s:%ld: malloc fail(%ld)\n", __FILE__, long(__LINE__), long(sizeof(CAvDirectCodec)));
        return nullptr;
    }
    int threads = param->nThreadNum;
    // For example 0 becomes 1 and 12 becomes 8.
    threads = threads < 1 ? 1 : (threads > 8 ? 8 : threads);
    // Values other than 2 select frame threads.
    const int type = param->nThreadType == 2 ? FF_THREAD_SLICE : FF_THREAD_FRAME;
    const int flags2 = (param->nOptions & 8) ? AV_CODEC_FLAG2_FAST : 0;
    if (!codec->Open(AV_CODEC_ID_H264, threads, type, flags2, nullptr, CAvDirectCodec::kStrictBuffers)) {
        delete codec;
        return nullptr;
    }
    ++g_instances;
    return codec;
}

int H264_Decode(void* context, const H264_DEC_INPUT* input, SF_YUV_FRAME* out)
{
    CAvDirectCodec* codec = static_cast<CAvDirectCodec*>(context);
    if (codec == nullptr || out == nullptr) {
        return -1;
    }
    // Order matters: a null input must be told apart before its fields are read.
    if (input == nullptr) {
        return codec->Drain(out);
    }
    if (input->pData == nullptr || input->nDataLen <= 0) {
        return codec->Receive(out);
    }
    return codec->Decode(input->pRefFrame, input->pData, input->nDataLen, out);
}

void H264_Close(void* context)
{
    std::lock_guard<std::mutex> lock(apiLock());
    delete static_cast<CAvDirectCodec*>(context);
    if (context != nullptr && g_instances > 0) {
        --g_instances;
    }
}

namespace {

const H264_API_TABLE kOwnH264 = {H264_Init, H264_Open, H264_Decode, H264_Close};
const H264_API_TABLE* g_h264Source = &kOwnH264;
H264_API_TABLE g_h264Table;
bool g_h264Loaded = false;

} // namespace

const H264_API_TABLE* LoadH264Library()
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    if (!g_h264Loaded) {
        // A missing entry leaves the loaded flag false, so a later call tries again.
        if (g_h264Source == nullptr || g_h264Source->init == nullptr || g_h264Source->open == nullptr ||
            g_h264Source->decode == nullptr || g_h264Source->close == nullptr) {
            return nullptr;
        }
        // The table is filled in place, so a pointer returned earlier shows the new entries after
        // the source is changed and loaded again.
        g_h264Table = *g_h264Source;
        g_h264Table.init(nullptr);
        g_h264Loaded = true;
    }
    return &g_h264Table;
}

void SetH264ApiSource(const H264_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(VideoDecoderLibLock());
    g_h264Source = source != nullptr ? source : &kOwnH264;
    // Forces the next load to copy the table and run init again.
    g_h264Loaded = false;
}

} // namespace klplay
