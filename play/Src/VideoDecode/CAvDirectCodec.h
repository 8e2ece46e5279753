// One libavcodec video decoder that decodes straight into the play method's picture
// buffers: each packet carries the buffer meant for its picture, and the codec's frame
// threads claim it through the frame-buffer callback. 4:2:2 and 4:4:4 pictures decode
// into the codec's own memory and are copied out as 4:2:0; so, in the copy-fallback
// mode, are pictures the buffers cannot hold.
#pragma once

#include "Common/SFFrameInfo.h"
#include "PlayMethod/IGetRefFrame.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVDictionary;

namespace klplay {

class CAvDirectCodec {
public:
    enum Mode {
        // Fail the picture when its buffer is missing or too small.
        kStrictBuffers = 0,
        // Decode such pictures into the codec's memory and copy them.
        kCopyFallback = 1,
    };

    CAvDirectCodec() = default;
    ~CAvDirectCodec();
    CAvDirectCodec(const CAvDirectCodec&) = delete;
    CAvDirectCodec& operator=(const CAvDirectCodec&) = delete;

    // codecId is an AVCodecID; threadType a mask of FF_THREAD_FRAME / FF_THREAD_SLICE.
    bool Open(int codecId, int threads, int threadType, int flags2, AVDictionary** options, Mode mode);
    void Close();
    bool IsOpen() const { return m_pCtx != nullptr; }

    // Sends one packet (buffer: where its picture goes) and takes one picture if the codec
    // has one. Returns the bytes consumed or a negative codec error.
    int Decode(SF_REF_FRAME* buffer, const uint8_t* data, int length, SF_YUV_FRAME* out);
    // Takes a picture the codec already has, without sending anything. 0 or negative.
    int Receive(SF_YUV_FRAME* out);
    // Ends the stream (once) and takes the next delayed picture: 0 with a picture,
    // negative when none is left.
    int Drain(SF_YUV_FRAME* out);

    int HeldCount();

private:
    struct Slot {
        SF_REF_FRAME* buffer;
        uint64_t sentAt;
        bool claimed;
    };
    static int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
    static void FreeBuffer(void* opaque, uint8_t* data);
    int ClaimBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
    void ReleaseBufferOf(SF_REF_FRAME* buffer);
    void ExpirePending();
    int TakeFrame(SF_YUV_FRAME* out);
    bool CopyOut(SF_YUV_FRAME* out);
    void DropLastOutput();

    AVCodecContext* m_pCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVFrame* m_pLast = nullptr;
    AVPacket* m_pPacket = nullptr;
    Mode m_mode = kStrictBuffers;
    int m_nThreads = 1;
    uint64_t m_nSent = 0;
    bool m_bDraining = false;
    SF_REF_FRAME* m_pCopyTarget = nullptr;
    // Where pictures are copied when no pool buffer came with the call (draining):
    // valid until the next call, buffer index 0.
    std::vector<uint8_t> m_scratch;
    SF_REF_FRAME m_scratchFrame{};
    std::mutex m_lock;
    std::vector<Slot> m_slots;
};

} // namespace klplay
