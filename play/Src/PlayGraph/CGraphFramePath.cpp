/*
 * Takes frames from the stream and index sources through recording, user callbacks, decryption and
 * decoding, and queues the resulting pictures and sound in the play method. OnStreamFrame and
 * OnIndexFrame both end in DealFrame, which sends a frame to the video, audio or private-data
 * stage by its type. A decoder may hand out the picture of an earlier frame, so m_slots and
 * m_slotMarks keep each frame's entry and seek mark under the index of its decoder buffer until
 * the picture appears. FlushFrame drains what the decoders still hold, using the same slots. The
 * frame checker is shared by decoding and the reset and query calls, so it is used under
 * m_checkLock.
 */
#include "PlayGraph/CGraphFramePath.h"

#include "Common/FrameTypes.h"
#include "Common/CDateTime.h"
#include "Common/Frame.h"
#include "Common/MessageDispatcher.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "PlayGraph/CCallbackScope.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/CSFSystem.h"
#include "VideoDecode/IVideoDecode.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace klplay {

CGraphFramePath::CGraphFramePath(CPlayGraph& graph) : m_graph(graph)
{
    std::memset(m_slots, 0, sizeof(m_slots));
}

// ---- hand-over from the sources ----

int CGraphFramePath::OnStreamFrame(SF_FRAME_INFO* frame)
{
    // A missing frame and a released graph both give 0, the same value as a frame that was dealt
    // with, so a source cannot tell them apart.
    if (frame == nullptr || m_graph.IsReleased()) {
        return 0;
    }
    // Comes before the seek filter below, so the stream recorder also gets frames that playback
    // then drops.
    m_graph.Recording().RecordStreamFrame(frame);
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, 32);
    entry.nAbsTime =
        uint32_t(MakeTime(frame->nYear, frame->nMonth, frame->nDay, frame->nHour, frame->nMinute, frame->nSecond));
    entry.nFrameNum = 0xFFFFFFFFu;
    entry.nPlayTimeMs = 0xFFFFFFFFu;
    entry.stFrameInfo = *frame;
    const int direction = m_graph.Position().StreamDirection();
    int mark = 0;
    // Seek filter. A stamp of -1 means that no seek is being watched. Forward, frames before the
    // stamp get mark 1 (decode, but do not show) and the first one to reach it gets mark 2 and
    // ends the watch; later frames have mark 0.
    if (m_graph.GetSourceMode() == 1 && frame->nFrameType == kFrameVideo) {
        const int32_t watch = m_graph.Position().BackwardStamp();
        if (direction == 0) {
            if (watch != -1) {
                // Stamps are compared as a signed 16-bit difference so that a wrap does no harm:
                // with a watch of 65530 and a frame at 10 the difference is 16, not -65520, and
                // the frame counts as later. This holds while the two are less than 32768 apart.
                const int16_t d = int16_t(uint16_t(frame->nTimeStamp) - uint16_t(watch));
                if (d < 0) {
                    mark = 1;
                } else {
                    m_graph.Position().ClearBackwardStamp();
                    mark = 2;
                }
            }
        } else {
            // Backward, frames later than the stamp are dropped without decoding. The watch ends
            // at a key or P reference frame at least 2000 before it: with a stamp of 12000, a
            // frame at 12500 is dropped, one at 11000 passes with the watch kept, and a key frame
            // at 9900 ends it.
            if (watch != -1 && int16_t(uint16_t(frame->nTimeStamp) - uint16_t(watch)) > 0) {
                return 0;
            }
            if (watch != -1 && (IsKeyFrame(frame) || frame->nFrameSubType == kSubTypeRefP) &&
                int16_t(uint16_t(watch) - uint16_t(frame->nTimeStamp)) >= 2000) {
                m_graph.Position().ClearBackwardStamp();
            }
        }
    }
    DealFrame(direction, &entry, mark);
    return 0;
}

// The index source supplies a complete entry and its own mark, so no stamp filter runs here.
// DealFrame's result is not passed on; the source gets 0 either way.
int CGraphFramePath::OnIndexFrame(int direction, SF_INDEX_INFO* entry, int mark)
{
    if (entry == nullptr || m_graph.IsReleased()) {
        return 0;
    }
    DealFrame(direction, entry, mark);
    return 0;
}

// Ends a run of frames. With clear 0 the held pictures are queued for playing, otherwise they are
// thrown away.
int CGraphFramePath::OnFlush(int direction, SF_INDEX_INFO* entry, int clear)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    if (m_graph.IsReleased()) {
        return 1;
    }
    // Raw audio under this sync type has no pictures to drain, so the closing entry goes into the
    // audio queue, without samples and with the last argument 1.
    if (m_graph.GetSourceMode() == 2 && m_graph.GetFileSource()->IsRawAudio() && method->GetAVSyncType() == 1) {
        method->AddAudioFrame(direction, entry, nullptr, 1);
        return 1;
    }
    FlushFrame(direction, clear);
    // Must follow FlushFrame: the closing entry, without a picture and with the last argument 1,
    // then stands in the queue behind the pictures just drained.
    if (clear == 0 && entry != nullptr) {
        method->AddVideoFrame(direction, nullptr, entry, 0, 1);
    }
    return 1;
}

// Drops queued pictures and sound and restarts the frame checker, so that the next frame is not
// measured against one from before the reset.
int CGraphFramePath::OnReset(int flag)
{
    m_graph.GetPlayMethod()->Clear();
    m_graph.GetAudioRender()->Reset();
    ResetCheck(flag);
    return 1;
}

// Returns 1 when everything queued was reset, which happens for engine 3 and decode types 11 and
// 13, and 0 otherwise, whether or not held pictures were flushed.
int CGraphFramePath::OnDecoderClose(int reason)
{
    const int engine = m_graph.GetVideoDecode()->GetDecodeEngine();
    const int type = m_graph.GetVideoDecode()->GetDecodeType();
    if (engine == 3 || type == 11 || type == 13) {
        return OnReset(reason);
    }
    int32_t backward = 0;
    m_graph.GetVideoDecode()->GetInt32(kKeyPlayDirection, &backward);
    // DecodeVideo stores the new frame's coding before it decodes, so a difference from the
    // decoder's type shows a change of coding: with a type 4 decoder and a type 12 frame, the type
    // 4 pictures are flushed. Backward play and closes for another reason skip this.
    if (reason == 0 && backward == 0 && m_nDecodingEncodeType != type) {
        // The stream goes on in another coding: the pictures the decoder still holds go
        // out before it closes.
        FlushFrame(0, 0);
    }
    return 0;
}

// Receives a merged picture. Processing works on copies of the picture and frame record, while the
// recorder and the callback get the caller's frame record with the processed picture. A picture
// that fails processing is dropped with 0.
int CGraphFramePath::OnMultiVideoDecodeFinished(intptr_t direction, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture,
                                                int rateFlag, int recordFlag)
{
    CCallBackManager* callbacks = m_graph.GetCallBackManager();
    if (frame == nullptr || picture == nullptr) {
        return 0;
    }
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.stFrameInfo = *frame;
    SF_YUV_FRAME processed = *picture;
    if (m_graph.ProcessPicture(&entry.stFrameInfo, &processed) < 0) {
        return 0;
    }
    const int interval = rateFlag ? m_graph.Presenter().UpdateFrameRate(&entry.stFrameInfo)
                                  : m_graph.Presenter().GetFrameInterval(&entry.stFrameInfo);
    // A picture decoded for recording is not queued for playing, but the decode callback still
    // gets it. The result is then the recorder's.
    if (recordFlag) {
        const int recorded = m_graph.Recording().RecordMultiPicture(frame, &processed);
        callbacks->OnDecodedPicture(frame, &processed);
        return recorded;
    }
    m_graph.GetPlayMethod()->AddVideoFrame(int(direction), &processed, &entry, interval, 0);
    callbacks->OnDecodedPicture(frame, &processed);
    return 1;
}

// ---- the frame path ----

int CGraphFramePath::DealFrame(int direction, SF_INDEX_INFO* entry, int mark)
{
    // Covers all that follows, user callbacks included, and is undone on every return path.
    CCallbackScope scope(m_graph.GetPort());
    CPlayMethod* method = m_graph.GetPlayMethod();
    CCallBackManager* callbacks = m_graph.GetCallBackManager();
    SF_FRAME_INFO& f = entry->stFrameInfo;
    // A registered watermark callback takes the frame over: it is neither pre-recorded, decrypted
    // nor decoded, and playback gets nothing from it.
    if (callbacks->IsRegistered(kCbWaterMarkEx) || callbacks->IsRegistered(kCbWaterMark)) {
        callbacks->OnWatermark(&f);
        return 0;
    }
    m_graph.Recording().WritePreRecord(&f);
    // The first frame at the seek target: pictures and sound queued before it belong to the old
    // position and must go before this one is queued.
    if (mark == 2) {
        method->Clear();
        m_graph.GetAudioRender()->Reset();
        // The seek's picture; a step asked after the seek (the seek call set the count)
        // shows the picture after it.
        method->EnsureStep();
    }
    // The user sees the frame before DecryptAes and DecryptHook have worked on it, and a frame
    // refused here costs no decryption.
    if (!callbacks->OnDemux(&f)) {
        return 0;
    }
    if (f.nFrameType == kFrameVideo && IsKeyFrame(&f)) {
        callbacks->OnOsdInfo(&f);
    }
    // Audio and private-data frames leave the id alone, so while private data is dealt with it is
    // still that of the latest video frame.
    if (f.nFrameType == kFrameVideo) {
        callbacks->SetInt32(kKeyAnalyzeFrameId, int32_t(f.nFrameID));
    }
    if (m_graph.Keys()->DecryptAes(&f) < 0) {
        callbacks->FireDigitalSign(f.nFrameID, 0);
        return -1;
    }
    // No return here, unlike the failures around it: the frame goes on to its stage. DecodeAudio
    // and DealPrivateData refuse any nonzero nFrameValid themselves, and video goes through
    // CheckFrame.
    if (f.nFrameValid == CPlayGraphKeys::kParserDecryptFailed) {
        // The parser could not decrypt the frame or verify its signature.
        callbacks->FireDigitalSign(f.nFrameID, 0);
    }
    // Types 8 and 9 stand for failed decryption and have to be tested before the >= 4 test below,
    // which would otherwise hand them to DecryptHook. A type of 5, for example, passes both tests
    // and reaches the hook.
    if (f.nEncryptType == 8) {
        SF_LOG(5, "aes256 decrypt failed.\n");
        callbacks->FireDigitalSign(f.nFrameID, 0);
        return -1;
    }
    if (f.nEncryptType == 9) {
        SF_LOG(5, "aes256_gdpr2 decrypt failed.\n");
        callbacks->FireDigitalSign(f.nFrameID, -1);
        return -1;
    }
    if (f.nEncryptType >= 4 && m_graph.Keys()->DecryptHook(&f) < 0) {
        return -1;
    }
    // The results of the three stages are dropped; a frame that gets this far yields 0 even when
    // its decoding fails.
    switch (f.nFrameType) {
    case 1: DecodeVideo(direction, entry, mark); break;
    case 2: DecodeAudio(direction, entry, mark); break;
    case 3: DealPrivateData(entry); break;
    default: break;
    }
    return 0;
}

// Recording may claim the frame before decoding or its picture afterwards; what neither claims is
// queued for playing. The steps in between can drop the frame, choose the engine or send it to the
// multi-picture decoder.
int CGraphFramePath::DecodeVideo(int direction, SF_INDEX_INFO* entry, int mark)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    IVideoDecodeFront* decoder = m_graph.GetVideoDecode();
    CCallBackManager* callbacks = m_graph.GetCallBackManager();
    SF_FRAME_INFO& f = entry->stFrameInfo;
    SF_LOG(6, "DecodeVideo port:%d, [IN]nFrameID:%d\n", m_graph.GetPort(), int(f.nFrameID));
    // Posts the gap to the previous video frame times 1000, so 40 goes out as 40000. A last stamp
    // of 0 means there is no previous frame, and a stamp that stays or runs back, as in backward
    // play, posts nothing.
    if (m_nLastVideoStamp != 0 && m_nLastVideoStamp < f.nTimeStamp) {
        MessageDispatcher::Instance()->PostStatisticMessage(
            m_graph.GetPort(), 3, int64_t(f.nTimeStamp - m_nLastVideoStamp) * 1000, f.nFrameID);
    }
    m_nLastVideoStamp = f.nTimeStamp;
    // Has to be set first: the recorder call and the choice of decoder below both read it back
    // through IsMultiPicture.
    m_graph.KeepMultiPicture(IsMultiPictureFrame(&f));
    int recorded = 0;
    int recordFlag = 0;
    if (m_graph.Recording().RecordVideoFrame(&f, m_graph.IsMultiPicture(), &recorded, &recordFlag)) {
        return recorded;
    }
    // Marked frames are kept whatever ThrowFrame says: later pictures may refer to those with mark
    // 1, and mark 2 is the picture the seek asked for. ThrowFrame is still called for them.
    if (m_graph.Presenter().ThrowFrame(&f) >= 1 && mark == 0) {
        return -1;
    }
    int checked = 0;
    {
        // The block lets the lock go before decoding, so resets and queries from other threads do
        // not wait for a decode.
        CSFAutoMutexLock check(m_checkLock);
        checked = m_checkFrame.CheckFrame(&f, 1);
    }
    // The frame is not decoded, but its entry is queued without a picture so that the play clock
    // goes on.
    if (checked < 0) {
        method->AddVideoFrame(direction, nullptr, entry, m_graph.Presenter().GetFrameInterval(&f), 0);
        return -1;
    }
    if (IsKeyFrame(&f)) {
        callbacks->OnFisheyeInfo(&f);
        callbacks->OnMultiSensor(&f);
    }
    const int mode = m_graph.GetSourceMode();
    // Chooses a thread count for fast play, at a key frame and as long as neither the decoder nor
    // m_bThreadNumSet shows one already set.
    if (IsKeyFrame(&f) && (mode == 1 || mode == 2) && decoder->GetThreadNum() == 0 && !m_bThreadNumSet.load()) {
        const int adjust = m_graph.GetLargePicAdjust();
        const float speed = m_graph.GetPlaySpeed();
        int count = int(std::thread::hardware_concurrency());
        // hardware_concurrency may return 0, hence the lower bound. On 16 cores the count is 8; at
        // speed 4, adjust 4 then sets 7 threads, adjust 3 sets 8, and adjust 0 sets none because
        // it needs more than 4.01.
        count = count < 1 ? 1 : (count > 8 ? 8 : count);
        if (adjust == 0 && speed > 4.01f) {
            decoder->SetInt32(kKeyDecodeThreads, count);
        } else if ((adjust == 3 || adjust == 4) && speed > 2.01f) {
            decoder->SetInt32(kKeyDecodeThreads, adjust == 4 && count > 1 ? count - 1 : count);
        }
    }
    // An SVAC stream that changes codec or picture size: what is queued belongs to the old one.
    const int decodeType = decoder->GetDecodeType();
    if ((decodeType == 11 || decodeType == 13) &&
        (f.nEncodeType != decodeType || f.nWidth != m_graph.GetPicWidth() || f.nHeight != m_graph.GetPicHeight())) {
        method->Clear();
    }
    if (m_graph.IsMultiPicture()) {
        return DecodeMultiPicture(direction, entry, recordFlag);
    }
    // Limited to key frames because the frames between them need reference pictures that a newly
    // chosen decoder would not have.
    if (IsKeyFrame(&f)) {
        decoder->ChooseEngine(&f);
    }
    if (decoder->GetDecodeEngine() == 3) {
        decoder->CountGOP(&f);
        method->ApplyDirectionToPool();
    }
    m_nDecodingEncodeType = int(f.nEncodeType);
    // DecodeFrame may replace this copy and the mark with those of an earlier frame whose picture
    // comes out now. Below, queued describes the picture, while f stays the frame just fed in and
    // is what the checker is told about.
    SF_INDEX_INFO queued = *entry;
    SF_YUV_FRAME picture;
    std::memset(&picture, 0, sizeof(picture));
    int pictureMark = mark;
    const int r = DecodeFrame(&queued, &picture, &pictureMark);
    SF_LOG(5, "DecodeFrame port:%d, [OUT]FrameID:%d, nRet:%d\n", m_graph.GetPort(), int(queued.stFrameInfo.nFrameID),
           r);
    int32_t decodeDirection = 0;
    decoder->GetInt32(kKeyPlayDirection, &decodeDirection);
    // The picture lies before the seek target, or the play direction changed since the frame was
    // sent. It goes back to the decoder, yet the checker counts the frame as decoded. As this
    // precedes the test of r, a failed decode of such a frame also gives 0.
    if (pictureMark == 1 || decodeDirection != direction) {
        if (picture.nFrameType != kPictureNone) {
            decoder->ReleaseBuffer(&picture, 0);
        }
        UpdateLastFrame(&f, 1);
        return 0;
    }
    // A result of 0 or an empty picture is no error: the decoder may be holding pictures back.
    if (r <= 0 || picture.nFrameType == kPictureNone) {
        if (r < 0) {
            SF_LOG(2, "video decode failed. ret:%d, FrameID:%d\n", r, int(f.nFrameID));
            return -1;
        }
        return 0;
    }
    if (m_graph.Recording().RecordPicture(&queued.stFrameInfo, &picture)) {
        UpdateLastFrame(&f, f.nFrameSubType == kSubTypeRefI2 ? 1 : 0);
        return 1;
    }
    // A picture of subtype kSubTypeRefI2 is decoded for reference and not shown, so its buffer
    // goes straight back.
    if (f.nFrameSubType != kSubTypeRefI2) {
        // The exchange reads and clears the flag in one step, so one pending refresh holds back
        // one picture.
        if (m_bRefreshPending.exchange(0)) {
            decoder->ReleaseBuffer(&picture, 0);
        } else {
            const int interval = m_graph.Presenter().GetFrameInterval(&queued.stFrameInfo);
            method->AddVideoFrame(direction, &picture, &queued, interval, 0);
        }
    } else {
        decoder->ReleaseBuffer(&picture, 0);
    }
    UpdateLastFrame(&f, f.nFrameSubType == kSubTypeRefI2 ? 1 : 0);
    return 1;
}

// Decodes one frame and finishes its picture. A positive result means that picture is filled and
// that *entry and *mark belong to it, perhaps from an earlier frame; 0 means no picture yet;
// negative is a failure, with -1 also for field weaving and -2 for picture processing.
int CGraphFramePath::DecodeFrame(SF_INDEX_INFO* entry, SF_YUV_FRAME* picture, int* mark)
{
    SF_FRAME_INFO& f = entry->stFrameInfo;
    const float speed = m_graph.GetPlaySpeed();
    VIDEO_DECODE_INPUT input{nullptr,
                             f.pFrameBodyData,
                             int32_t(f.nFrameBodyLen),
                             f.nEncodeType != 12 ? 1 : 0,
                             1,
                             std::fabs(speed - 1.0f) <= 0.000001f ? 0x80000000u : 0u,
                             0};
    // With privacy recovery ever on, frames that carry privacy streams are decoded (and
    // restored while the mode is on) by the recovery decoder; the others as usual.
    int handled = 0;
    int privacySlot = -1;
    int r = 0;
    if (m_graph.ProcessChain().IsPrivacyRecoverEver()) {
        if (IPrivateRecoverFront* privacy = m_graph.ProcessChain().PrivacyRecover()) {
            r = privacy->Decode(m_graph.GetPrivacyRecover(), entry, &input, m_slots, picture, &handled,
                                &privacySlot);
        }
    }
    int slot = -1;
    // The recovery decoder was given m_slots itself, so just the mark is stored here. The index is
    // checked because it addresses a fixed array.
    if (handled) {
        if (input.pOutBuffer != nullptr && input.pOutBuffer->nIndex >= 0 && input.pOutBuffer->nIndex < kSlots) {
            slot = input.pOutBuffer->nIndex;
            m_slotMarks[slot] = *mark;
        }
    } else {
        r = m_graph.GetVideoDecode()->DecodeBegin(&f, &input, picture);
        if (r == VDEC_ERR_FORMAT_NOT_SHOWN && IsKeyFrame(&f)) {
            // Reported once a group of pictures, as a failed decode.
            MessageDispatcher::Instance()->PostStatisticMessage(m_graph.GetPort(), 1000, r, f.nFrameID);
        }
        if (r <= 0) {
            return r;
        }
        // pOutBuffer started as null, so a buffer found here was chosen by DecodeBegin. The entry
        // is filed under its index before decoding, because the picture may come out of a later
        // call or of FlushFrame.
        if (input.pOutBuffer != nullptr && input.pOutBuffer->nIndex >= 0 && input.pOutBuffer->nIndex < kSlots) {
            slot = input.pOutBuffer->nIndex;
            m_slots[slot] = *entry;
            m_slotMarks[slot] = *mark;
        }
        const uint64_t begin = CSFSystem::SFGetMicroseconds();
        r = m_graph.GetVideoDecode()->Decode(&f, &input, picture);
        const int64_t spent = int64_t(CSFSystem::SFGetMicroseconds() - begin);
        MessageDispatcher::Instance()->PostStatisticMessage(m_graph.GetPort(), 4, spent, f.nFrameID);
        SF_LOG(5, "[VidCore statistic] Decode video, port: %d, frame id: %d, time: %d\n", m_graph.GetPort(),
               int(f.nFrameID), int(spent / 1000));
        if (r < 0) {
            MessageDispatcher::Instance()->PostStatisticMessage(m_graph.GetPort(), 1000, r, f.nFrameID);
        }
    }
    if (r <= 0) {
        return r;
    }
    // The decoder took the frame but shows nothing for it, so the checker moves on even though no
    // picture is returned.
    if (picture->nFrameType == kPictureNone) {
        SF_LOG(5, "decode video nIsUseful==0, seq:%d\n", int(f.nFrameID));
        UpdateLastFrame(&f, 0);
        return 0;
    }
    const int from = handled ? privacySlot : picture->nBufIndex;
    // If this frame went into buffer 5 and the picture comes from buffer 3, entry and mark are
    // taken from slot 3. f refers into *entry, so from then on it too describes the picture's
    // frame. An index out of range leaves both as they were.
    if (from != slot && from >= 0 && from < kSlots) {
        *entry = m_slots[from];
        *mark = m_slotMarks[from];
    }
    // Pictures from the recovery decoder are not woven. For the others this comes before
    // ProcessPicture, which then works on the woven picture.
    if (!handled && m_graph.ProcessChain().WeaveFields(&f, &input, r, picture) < 0) {
        SF_LOG(2, "process yuv failed. FrameID:%d\n", int(f.nFrameID));
        UpdateLastFrame(&f, 0);
        return -1;
    }
    if (m_graph.ProcessPicture(&entry->stFrameInfo, picture) < 0) {
        return -2;
    }
    if (picture->nFrameType != kPictureMemory) {
        m_graph.KeepPictureSize(picture->nWidth[0], picture->nHeight[0], picture->nStride[0]);
    }
    if (picture->nWidth[0] > 0 && picture->nHeight[0] > 0) {
        m_graph.GetCallBackManager()->OnDecodedPicture(&entry->stFrameInfo, picture);
    }
    return r;
}

// Sub-pictures are decoded and merged into one picture buffer of the play method; the
// merged picture comes back through OnMultiVideoDecodeFinished. Without a buffer or a
// decoder the play method still gets the entry, so that its clock goes on.
int CGraphFramePath::DecodeMultiPicture(int direction, SF_INDEX_INFO* entry, int recordFlag)
{
    CPlayMethod* method = m_graph.GetPlayMethod();
    SF_FRAME_INFO& f = entry->stFrameInfo;
    // For the two SVAC codings the merged picture is twice the frame's size each way: 960x544 asks
    // for 1920x1088. The size is set before GetRefFrame, which supplies the buffer for it.
    const int scale = f.nEncodeType == VIDEO_SVAC || f.nEncodeType == VIDEO_SVAC2 ? 2 : 1;
    method->SetFrameSize(int(f.nWidth) * scale, int(f.nHeight) * scale);
    SF_REF_FRAME* buffer = method->GetRefFrame(nullptr, 1);
    IMultiDecodeFront* multi = buffer != nullptr ? m_graph.MakeMultiDecode() : nullptr;
    if (multi == nullptr) {
        method->AddVideoFrame(direction, nullptr, entry, m_graph.Presenter().GetFrameInterval(&f), 0);
        return -1;
    }
    multi->Decode(direction, entry, buffer, m_graph.GetVideoDecode()->GetThreadNum(), recordFlag);
    UpdateLastFrame(&f, 0);
    return 1;
}

// Empties the multi-picture decoder, then the ordinary one. The 2 * kSlots bound ends each loop
// even if a decoder never reports that it is empty.
int CGraphFramePath::FlushFrame(int direction, int clear)
{
    CCallbackScope scope(m_graph.GetPort());
    IVideoDecodeFront* decoder = m_graph.GetVideoDecode();
    SF_LOG(6, "Enter FlushFrame.bClear:%d\n", clear);
    // Each merged set of held pictures goes into a buffer of its own: the one before
    // may still wait in the play method's queue.
    IMultiDecodeFront* multi = m_graph.GetMultiDecode();
    for (int guard = 0; multi != nullptr && guard < 2 * kSlots; ++guard) {
        // When clearing, no buffer is needed and the decoder gets an empty target. Otherwise a
        // missing buffer ends the loop, as there is nowhere to merge into.
        SF_REF_FRAME* buffer = clear ? nullptr : m_graph.GetPlayMethod()->GetRefFrame(nullptr, 1);
        SF_YUV_FRAME target;
        std::memset(&target, 0, sizeof(target));
        if (buffer != nullptr) {
            target.pPlane[0] = buffer->pY;
            target.pPlane[1] = buffer->pU;
            target.pPlane[2] = buffer->pV;
            target.nStride[0] = buffer->nStrideY;
            target.nStride[1] = buffer->nStrideU;
            target.nStride[2] = buffer->nStrideV;
            target.nHeight[0] = buffer->nLinesY;
            target.nHeight[1] = buffer->nLinesU;
            target.nHeight[2] = buffer->nLinesV;
            target.nBufIndex = buffer->nIndex;
        }
        if ((buffer == nullptr && !clear) || multi->GetFrame(&target, direction, clear) != 0) {
            break;
        }
    }
    for (int guard = 0; guard < 2 * kSlots; ++guard) {
        SF_YUV_FRAME picture;
        std::memset(&picture, 0, sizeof(picture));
        if (decoder->GetFrame(&picture, clear) != 0 || picture.nFrameType == kPictureNone) {
            break;
        }
        if (clear == 1) {
            decoder->ReleaseBuffer(&picture, 0);
            continue;
        }
        if (picture.nBufIndex < 0 || picture.nBufIndex >= kSlots) {
            continue;
        }
        // The frame that caused the flush is not the one shown here, so entry and mark come from
        // the slot filed when this picture's buffer was filled.
        SF_INDEX_INFO entry = m_slots[picture.nBufIndex];
        const int slotMark = m_slotMarks[picture.nBufIndex];
        // A picture with mark 1 skips processing and is not queued, but the decode callback still
        // gets it before its buffer is released.
        if (slotMark != 1 && m_graph.ProcessPicture(&entry.stFrameInfo, &picture) < 0) {
            continue;
        }
        if (picture.nWidth[0] > 0 && picture.nHeight[0] > 0) {
            m_graph.GetCallBackManager()->OnDecodedPicture(&entry.stFrameInfo, &picture);
        }
        if (slotMark == 1) {
            decoder->ReleaseBuffer(&picture, 0);
            continue;
        }
        if (m_graph.Recording().RecordPicture(&entry.stFrameInfo, &picture)) {
            continue;
        }
        m_graph.GetPlayMethod()->AddVideoFrame(direction, &picture, &entry,
                                               m_graph.Presenter().UpdateFrameRate(&entry.stFrameInfo), 0);
    }
    // Has to follow the loop above, which needs the decoder open to fetch its remaining pictures.
    const int type = decoder->GetDecodeType();
    if (decoder->GetDecodeEngine() == 1 && (type == 2 || type == 4 || type == 8 || type == 12)) {
        decoder->Close();
    }
    return 1;
}

int CGraphFramePath::DecodeAudio(int direction, SF_INDEX_INFO* entry, int mark)
{
    const SF_FRAME_INFO& f = entry->stFrameInfo;
    if (f.nFrameValid != 0) {
        SF_LOG(4, "DecodeAudio failed. Error nFrameValid:%d\n", int(f.nFrameValid));
        return -1;
    }
    // Without a sample rate, channel count and sample size the sound has no usable format, so
    // nothing is decoded.
    if (f.nSamplesPerSec == 0 || f.nChannels == 0 || f.nBitsPerSample == 0) {
        SF_LOG(4, "DecodeAudio failed. encode param is invalid.\n");
        return -1;
    }
    m_graph.Sound().KeepAudioChannels(f.nAudioTotalChannels);
    SF_AUDIO_PCM pcm;
    std::memset(&pcm, 0, sizeof(pcm));
    if (m_graph.GetAudioDecode()->Decode(&f, &pcm) < 0) {
        return -1;
    }
    // The recorder is offered the sound whatever the mark. It is played if the recorder does not
    // take it and it does not lie before a seek target; the callback below gets it in each case.
    if (!m_graph.Recording().RecordAudio(&f, &pcm) && mark != 1) {
        m_graph.GetPlayMethod()->AddAudioFrame(direction, entry, &pcm, 0);
    }
    m_graph.GetCallBackManager()->OnDecodedAudio(&f, &pcm);
    return 1;
}

// Private data is not queued with the pictures: the recorder and the analysis callbacks get it as
// soon as it arrives.
int CGraphFramePath::DealPrivateData(SF_INDEX_INFO* entry)
{
    if (entry->stFrameInfo.nFrameValid != 0) {
        return -1;
    }
    m_graph.Recording().RecordPrivateData(&entry->stFrameInfo);
    m_graph.GetCallBackManager()->OnAnalysisData(&entry->stFrameInfo);
    return 1;
}

// Takes m_checkLock itself, so DecodeVideo calls it after giving up the lock it held for
// CheckFrame. A reset from another thread can fall between the two.
void CGraphFramePath::UpdateLastFrame(const SF_FRAME_INFO* frame, int flag)
{
    CSFAutoMutexLock check(m_checkLock);
    m_checkFrame.UpdateLastFrame(frame, flag);
}

// ---- the frame checker ----

void CGraphFramePath::ResetCheck(int flag)
{
    CSFAutoMutexLock check(m_checkLock);
    m_checkFrame.Reset(flag);
}

uint32_t CGraphFramePath::FrameGap(const SF_FRAME_INFO* frame)
{
    CSFAutoMutexLock check(m_checkLock);
    return m_checkFrame.GetFrameGap(frame);
}

// Returns a copy read under the lock; decoding may have moved on by the time the caller uses it.
uint32_t CGraphFramePath::LastCheckedFrameSeq()
{
    CSFAutoMutexLock check(m_checkLock);
    return m_checkFrame.m_nLastFrameSeq;
}

} // namespace klplay
