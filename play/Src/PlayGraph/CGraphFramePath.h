// The frame path: what the sources hand the port on their threads (the fed stream's
// frames, the file's index entries), checked, decrypted, decoded and queued with the play
// method; the flushes, resets and the end of the data. It owns the frame checker (under
// its lock: the source thread checks, API threads reset) and the decoder's output slots
// (the source thread's only). It asks the presenter whether a frame is dropped and for its
// interval, and hands pictures, sound and data to the graph's processing and recording.
#pragma once

#include "Common/CCheckFrame.h"
#include "Common/SFFrameInfo.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <cstdint>

namespace klplay {

class CPlayGraph;

class CGraphFramePath {
public:
    static constexpr int kSlots = 85;

    explicit CGraphFramePath(CPlayGraph& graph);
    CGraphFramePath(const CGraphFramePath&) = delete;
    CGraphFramePath& operator=(const CGraphFramePath&) = delete;

    // ---- hand-over from the sources ----
    int OnStreamFrame(SF_FRAME_INFO* frame);
    int OnIndexFrame(int direction, SF_INDEX_INFO* entry, int mark);
    int OnFlush(int direction, SF_INDEX_INFO* entry, int clear);
    int OnReset(int flag);
    int OnDecoderClose(int reason);
    int OnMultiVideoDecodeFinished(intptr_t direction, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture, int rateFlag,
                                   int recordFlag);

    // ---- the frame path ----
    int DealFrame(int direction, SF_INDEX_INFO* entry, int mark);
    // The pictures the decoders still hold go out (clear 0) or are dropped (clear 1).
    int FlushFrame(int direction, int clear);
    // The frame decoded last (and shown, flag 0): the reference of the next frame's gap.
    void UpdateLastFrame(const SF_FRAME_INFO* frame, int flag);

    // ---- the frame checker ----
    // Starts over (flag 1: its history too).
    void ResetCheck(int flag);
    // The gap in frame numbers before `frame`, and the number of the frame seen last.
    uint32_t FrameGap(const SF_FRAME_INFO* frame);
    uint32_t LastCheckedFrameSeq();

    // The next decoded picture is dropped instead of queued (a refresh after a reset).
    void DropNextPicture() { m_bRefreshPending.store(1); }
    void CancelDropNextPicture() { m_bRefreshPending.store(0); }
    // The caller chose the decoder's thread count: the frame path no longer sets it.
    void NoteThreadNumSet() { m_bThreadNumSet.store(1); }

private:
    int DecodeVideo(int direction, SF_INDEX_INFO* entry, int mark);
    int DecodeMultiPicture(int direction, SF_INDEX_INFO* entry, int recordFlag);
    // `mark` in: the frame's position mark; out: the mark of the frame whose picture came out.
    int DecodeFrame(SF_INDEX_INFO* entry, SF_YUV_FRAME* picture, int* mark);
    int DecodeAudio(int direction, SF_INDEX_INFO* entry, int mark);
    int DealPrivateData(SF_INDEX_INFO* entry);

    CPlayGraph& m_graph;
    CSFMutex m_checkLock;
    CCheckFrame m_checkFrame;
    // The source thread's: the last video time stamp, the encode type being decoded, and
    // each decoder slot's entry with its position mark (a delayed picture of a frame
    // decoded only to reach a seek target is not shown either).
    uint32_t m_nLastVideoStamp = 0;
    int m_nDecodingEncodeType = 0;
    SF_INDEX_INFO m_slots[kSlots];
    int m_slotMarks[kSlots] = {};
    std::atomic<int> m_bRefreshPending{0};
    std::atomic<int> m_bThreadNumSet{0};
};

} // namespace klplay
