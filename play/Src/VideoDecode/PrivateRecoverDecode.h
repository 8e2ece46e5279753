// Privacy-mask recovery: the demix library splits each frame into the main stream and
// privacy streams; each is decoded by its own front and the privacy regions are copied
// over a copy of the main picture.
#pragma once

#include "PlayMethod/CRefFramePool.h"
#include "SF_Platform/CSFMutex.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/DemixSymbol.h"

#include <memory>

namespace klplay {

class CPrivateRecover : public IPrivateRecoverFront {
public:
    static constexpr int kStreams = 5; // the main stream and at most 4 privacy streams

    explicit CPrivateRecover(IGetRefFrame* supply, const CVideoDecode::Hooks* hooks = nullptr);
    ~CPrivateRecover() override;
    CPrivateRecover(const CPrivateRecover&) = delete;
    CPrivateRecover& operator=(const CPrivateRecover&) = delete;

    // handled 0: no privacy data, the caller decodes the frame itself.
    int Decode(int restore, SF_INDEX_INFO* entry, VIDEO_DECODE_INPUT* input, SF_INDEX_INFO* slots,
               SF_YUV_FRAME* picture, int* handled, int* slot) override;
    int DemixProcess(SF_FRAME_INFO* frame) override;
    int GetPrivacyFrame(SF_FRAME_INFO* frame, SF_FRAME_INFO* out) override;
    int Close() override;

    // A region the copy can restore: at 16 pixels or more each way.
    static bool Restorable(const DEMIX_REGION& region);
    // Copies a region of `source` with a margin around it into `target` (16-aligned,
    // clipped to both pictures). -1 for an empty region.
    static int MemcpyCover(const DEMIX_REGION& region, const SF_YUV_FRAME& source, SF_YUV_FRAME& target);

private:
    class PoolSupply : public IGetRefFrame {
    public:
        int SetFrameSize(int width, int height) override { return pool.SetFrameSize(width, height); }
        SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
        {
            return pool.GetRefFrame(inUse, allocate);
        }
        void ResetRefStates() override { pool.ResetStates(); }
        CRefFramePool pool;
    };

    void Reset();
    int DecodeStreams(int restore, SF_INDEX_INFO* entry, VIDEO_DECODE_INPUT* input, SF_INDEX_INFO* slots,
                      SF_YUV_FRAME* picture, int* slot);
    bool CopyMain(SF_YUV_FRAME* picture);

    CSFMutex m_lock;
    void* m_hDemix = nullptr;
    PoolSupply m_pools[kStreams];
    std::unique_ptr<CVideoDecode> m_fronts[kStreams];
    std::unique_ptr<DEMIX_OUTPUT> m_out;
    SF_YUV_FRAME m_pictures[kStreams];
    IGetRefFrame* m_pSupply;
    bool m_bResetPending = true;
    bool m_bPrivacy = false;
};

} // namespace klplay
