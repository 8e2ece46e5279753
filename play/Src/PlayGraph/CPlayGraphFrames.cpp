// The graph's frame path: what the sources hand it on their threads, checked, decoded and
// queued with the play method; the end of the data and the resets; the frame-dropping
// decision before decoding.
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include "PlayGraph/CCallbackScope.h"

#include "Common/CDateTime.h"
#include "Common/Frame.h"
#include "Common/MessageDispatcher.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace klplay {

namespace {

// Subtypes the dropping code treats as key frames: ThrowFrame and ThrowFrameDetail answer keep for
// each of them. The decode path tests IsKeyFrame instead, so the two tests are not
// interchangeable.
bool IsVideoKey(const SF_FRAME_INFO& f)
{
    return f.nFrameSubType == 0 || f.nFrameSubType == 18 || f.nFrameSubType == 19 || f.nFrameSubType == 20;
}

} // namespace

// ---- hand-over from the sources ----

int CPlayGraph::OnFrame(intptr_t /*user*/, SF_FRAME_INFO* frame)
{
    if (frame == nullptr || m_bReleased.load()) {
        return 0;
    }
    // Runs before the direction test below, so a frame that test turns away has still reached the
    // recorder.
    RecordStreamFrame(frame);
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, 32);
    entry.nAbsTime = uint32_t(MakeTime(frame->nYear, frame->nMonth, frame->nDay, frame->nHour, frame->nMinute,
                                       frame->nSecond));
    // All ones instead of the 0 left by the memset, which would read as a real frame number or
    // play time.
    entry.nFrameNum = 0xFFFFFFFFu;
    entry.nPlayTimeMs = 0xFFFFFFFFu;
    entry.stFrameInfo = *frame;
    const int direction = m_nStreamDirection.load();
    int mark = 0;
    if (m_nSourceMode.load() == 1 && frame->nFrameType == 1) {
        const int32_t watch = m_nBackwardStamp.load();
        if (direction == 0) {
            if (watch != -1) {
                // The signed 16-bit difference orders stamps across the wrap of their low half:
                // stamp 5 against watch 65530 gives 11, so the frame counts as later. It holds
                // while the two are less than 32768 apart.
                const int16_t d = int16_t(uint16_t(frame->nTimeStamp) - uint16_t(watch));
                if (d < 0) {
                    // Mark 1: the frame is decoded, because later frames may refer to it, but
                    // DecodeVideo releases its picture instead of queueing it.
                    mark = 1;
                } else {
                    // The first frame at or past the watched stamp ends the watch. Mark 2 makes
                    // DealFrame empty the play queue and the sound before this frame goes in.
                    m_nBackwardStamp.store(-1);
                    mark = 2;
                }
            }
        } else {
            // Backward, a frame later than the watched stamp is not decoded at all.
            if (watch != -1 && int16_t(uint16_t(frame->nTimeStamp) - uint16_t(watch)) > 0) {
                return 0;
            }
            // The watch ends once a key frame lies at least 2000 before it: with watch 10000 a key
            // at 8040 keeps it, a key at 8000 clears it. This frame itself still goes on to
            // DealFrame.
            if (watch != -1 && (IsKeyFrame(frame) || frame->nFrameSubType == 19) &&
                int16_t(uint16_t(watch) - uint16_t(frame->nTimeStamp)) >= 2000) {
                m_nBackwardStamp.store(-1);
            }
        }
    }
    DealFrame(direction, &entry, mark);
    return 0;
}

int CPlayGraph::OnFrame(int direction, SF_INDEX_INFO* entry, int mark)
{
    if (entry == nullptr || m_bReleased.load()) {
        return 0;
    }
    DealFrame(direction, entry, mark);
    return 0;
}

int CPlayGraph::OnStreamData(const uint8_t* bytes, uint32_t length)
{
    return RecordStreamData(bytes, length);
}

int CPlayGraph::OnFlush(int direction, SF_INDEX_INFO* entry, int clear)
{
    if (m_bReleased.load()) {
        return 1;
    }
    // With sync type 1 a raw audio file gets its entry through the audio queue, without samples
    // and with the last argument 1, and the video flush is left out.
    if (m_nSourceMode.load() == 2 && m_pFileSource->IsRawAudio() && m_pPlayMethod->GetAVSyncType() == 1) {
        m_pPlayMethod->AddAudioFrame(direction, entry, nullptr, 1);
        return 1;
    }
    // The flush comes first so that pictures the decoders still hold are queued ahead of the entry
    // without a picture added below.
    FlushFrame(direction, clear);
    if (clear == 0 && entry != nullptr) {
        m_pPlayMethod->AddVideoFrame(direction, nullptr, entry, 0, 1);
    }
    return 1;
}

int CPlayGraph::OnReset(int flag)
{
    m_pPlayMethod->Clear();
    m_pAudioRender->Reset();
    {
        // The lock covers m_checkFrame alone and is taken after the queue and the sound have been
        // cleared, so it is not held during those calls.
        CSFAutoMutexLock check(m_checkLock);
        m_checkFrame.Reset(flag);
    }
    return 1;
}

int CPlayGraph::OnSourceEnd()
{
    m_pAudioDecode->Close();
    m_pVideoDecode->Reset();
    // The multi-picture decoder is made on first use, so a port that met no such frame has none to
    // close.
    if (m_pMultiDecode) {
        m_pMultiDecode->Close();
    }
    ProcessChain().ClosePrivacyRecover();
    return 1;
}

int CPlayGraph::GetDecodeThreadNum()
{
    return m_pVideoDecode->GetThreadNum();
}

int CPlayGraph::OnDecoderClose(int reason)
{
    const int engine = m_pVideoDecode->GetDecodeEngine();
    const int type = m_pVideoDecode->GetDecodeType();
    // For engine 3 and codings 11 and 13 nothing is flushed out: the queue, the sound and the
    // frame check are all reset.
    if (engine == 3 || type == 11 || type == 13) {
        return OnReset(reason);
    }
    int32_t backward = 0;
    m_pVideoDecode->GetInt32(0x486, &backward);
    // DecodeVideo stores the coding of the incoming frame before it calls DecodeFrame, so during a
    // decode a difference from the decoder's own type shows that the coding is changing. In
    // backward play, or with another reason, the held pictures are not flushed here.
    if (reason == 0 && backward == 0 && m_nDecodingEncodeType != type) {
        // The stream goes on in another coding: the pictures the decoder still holds go
        // out before it closes.
        FlushFrame(0, 0);
    }
    return 0;
}

int CPlayGraph::OnMultiVideoDecodeFinished(intptr_t direction, SF_FRAME_INFO* frame, SF_YUV_FRAME* picture,
                                           int rateFlag, int recordFlag)
{
    if (frame == nullptr || picture == nullptr) {
        return 0;
    }
    SF_INDEX_INFO entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.stFrameInfo = *frame;
    SF_YUV_FRAME processed = *picture;
    // On failure the chain has already released the picture, so there is nothing left to hand
    // back.
    if (ProcessPicture(&entry.stFrameInfo, &processed) < 0) {
        return 0;
    }
    // With rateFlag set the interval is the plain frame time; otherwise GetFrameInterval may
    // lengthen it for gaps in the frame numbers.
    const int interval = rateFlag ? UpdateFrameRate(&entry.stFrameInfo) : GetFrameInterval(&entry.stFrameInfo);
    // A picture meant for the recorder is not queued for showing, but the decoded-picture callback
    // still gets it.
    if (recordFlag) {
        const int recorded = RecordMultiPicture(frame, &processed);
        m_pCallBack->OnDecodedPicture(frame, &processed);
        return recorded;
    }
    m_pPlayMethod->AddVideoFrame(int(direction), &processed, &entry, interval, 0);
    m_pCallBack->OnDecodedPicture(frame, &processed);
    return 1;
}

// ---- the frame path ----

int CPlayGraph::DealFrame(int direction, SF_INDEX_INFO* entry, int mark)
{
    CCallbackScope scope(m_nPort);
    SF_FRAME_INFO& f = entry->stFrameInfo;
    // While either of these callbacks is registered, frames go to the watermark check only:
    // nothing is pre-recorded, decoded or played.
    if (m_pCallBack->IsRegistered(0x2090) || m_pCallBack->IsRegistered(0x208F)) {
        m_pCallBack->OnWatermark(&f);
        return 0;
    }
    // Placed before the decryption steps, so the pre-recording gets the frame as it arrived.
    WritePreRecord(&f);
    // Mark 2 is the first frame wanted after a skip: what was queued before it is thrown away, and
    // this must happen before the frame is decoded and queued.
    if (mark == 2) {
        m_pPlayMethod->Clear();
        m_pAudioRender->Reset();
        m_pPlayMethod->SetStepCount(1);
    }
    // A false answer from the demux callback ends the frame's way here, and the source still sees
    // 0.
    if (!m_pCallBack->OnDemux(&f)) {
        return 0;
    }
    if (f.nFrameType == 1 && IsKeyFrame(&f)) {
        m_pCallBack->OnOsdInfo(&f);
    }
    if (f.nFrameType == 1) {
        m_pCallBack->SetInt32(0x20A6, int32_t(f.nFrameID));
    }
    if (m_keys.DecryptAes(&f) < 0) {
        m_pCallBack->FireDigitalSign(f.nFrameID, 0);
        return -1;
    }
    // Only reported here: the frame goes on to the checks below and is not stopped at this point.
    if (f.nFrameValid == CPlayGraphKeys::kParserDecryptFailed) {
        // The parser could not decrypt the frame or verify its signature.
        m_pCallBack->FireDigitalSign(f.nFrameID, 0);
    }
    // Types 8 and 9 still set after DecryptAes mean that decryption failed. Both also satisfy the
    // >= 4 test further down, so they must be caught first or they would go to the hook.
    if (f.nEncryptType == 8) {
        SF_LOG(5, "aes256 decrypt failed.\n");
        m_pCallBack->FireDigitalSign(f.nFrameID, 0);
        return -1;
    }
    if (f.nEncryptType == 9) {
        SF_LOG(5, "aes256_gdpr2 decrypt failed.\n");
        m_pCallBack->FireDigitalSign(f.nFrameID, -1);
        return -1;
    }
    if (f.nEncryptType >= 4 && m_keys.DecryptHook(&f) < 0) {
        return -1;
    }
    switch (f.nFrameType) {
    case 1: DecodeVideo(direction, entry, mark); break;
    case 2: DecodeAudio(direction, entry, mark); break;
    case 3: DealPrivateData(entry); break;
    default: break;
    }
    // The results of the decode methods are not passed on: a frame that failed to decode also
    // gives 0.
    return 0;
}

int CPlayGraph::DecodeVideo(int direction, SF_INDEX_INFO* entry, int mark)
{
    SF_FRAME_INFO& f = entry->stFrameInfo;
    SF_LOG(6, "DecodeVideo port:%d, [IN]nFrameID:%d\n", m_nPort, int(f.nFrameID));
    // Posted only when the stamp has grown, which leaves out the first frame and backward play and
    // keeps the subtraction from wrapping. Stamps 40 apart post 40000.
    if (m_nLastVideoStamp != 0 && m_nLastVideoStamp < f.nTimeStamp) {
        MessageDispatcher::Instance()->PostStatisticMessage(m_nPort, 3,
                                                            int64_t(f.nTimeStamp - m_nLastVideoStamp) * 1000,
                                                            f.nFrameID);
    }
    m_nLastVideoStamp = f.nTimeStamp;
    m_bMultiPicture.store(IsMultiPictureFrame(&f) ? 1 : 0);
    int recorded = 0;
    int recordFlag = 0;
    // True means the recording has dealt with the frame; its result is returned and the frame is
    // neither decoded nor shown here.
    if (RecordVideoFrame(&f, &recorded, &recordFlag)) {
        return recorded;
    }
    // ThrowFrame is called even for marked frames because it also keeps the skipping setting and
    // the group counters; only its answer is ignored for them. A frame dropped here never reaches
    // CheckFrame.
    if (ThrowFrame(&f) >= 1 && mark == 0) {
        return -1;
    }
    int checked = 0;
    {
        CSFAutoMutexLock check(m_checkLock);
        checked = m_checkFrame.CheckFrame(&f, 1);
    }
    // A frame that fails the check is queued without a picture, so that its time still passes in
    // the play method.
    if (checked < 0) {
        m_pPlayMethod->AddVideoFrame(direction, nullptr, entry, GetFrameInterval(&f), 0);
        return -1;
    }
    if (IsKeyFrame(&f)) {
        m_pCallBack->OnFisheyeInfo(&f);
        m_pCallBack->OnMultiSensor(&f);
    }
    const int mode = m_nSourceMode.load();
    // The thread count is chosen here only while the decoder reports 0 threads and none was set by
    // the caller, and only on a key frame of source modes 1 and 2.
    if (IsKeyFrame(&f) && (mode == 1 || mode == 2) && m_pVideoDecode->GetThreadNum() == 0 &&
        !m_bThreadNumSet.load()) {
        const int adjust = m_nLargePicAdjust.load();
        const float speed = m_fSpeed.load();
        int count = int(std::thread::hardware_concurrency());
        // hardware_concurrency may answer 0 when it cannot tell, so the count is held between 1
        // and 8.
        count = count < 1 ? 1 : (count > 8 ? 8 : count);
        // The limits sit just above whole speeds, so exactly 4x (or 2x for modes 3 and 4) does not
        // start more threads.
        if (adjust == 0 && speed > 4.01f) {
            m_pVideoDecode->SetInt32(0x482, count);
        } else if ((adjust == 3 || adjust == 4) && speed > 2.01f) {
            // Mode 4 leaves one thread out when it can: 16 cores are cut to 8 and give 7, while a
            // single core stays at 1.
            m_pVideoDecode->SetInt32(0x482, adjust == 4 && count > 1 ? count - 1 : count);
        }
    }
    // An SVAC stream that changes codec or picture size: what is queued belongs to the old one.
    const int decodeType = m_pVideoDecode->GetDecodeType();
    if ((decodeType == 11 || decodeType == 13) &&
        (f.nEncodeType != decodeType || f.nWidth != m_nPicWidth.load() || f.nHeight != m_nPicHeight.load())) {
        m_pPlayMethod->Clear();
    }
    if (m_bMultiPicture.load()) {
        return DecodeMultiPicture(direction, entry, recordFlag);
    }
    // The engine is chosen only at a key frame, since the frames after it need reference pictures
    // that a newly chosen decoder would not have.
    if (IsKeyFrame(&f)) {
        m_pVideoDecode->ChooseEngine(&f);
    }
    if (m_pVideoDecode->GetDecodeEngine() == 3) {
        m_pVideoDecode->CountGOP(&f);
        m_pPlayMethod->ApplyDirectionToPool();
    }
    // Must be set before DecodeFrame: OnDecoderClose compares it with the decoder's type to see a
    // change of coding.
    m_nDecodingEncodeType = int(f.nEncodeType);
    // A copy, because DecodeFrame may replace it with the entry of an earlier frame whose picture
    // comes out now. From here on f is the frame fed in and queued the frame of the picture.
    SF_INDEX_INFO queued = *entry;
    SF_YUV_FRAME picture;
    std::memset(&picture, 0, sizeof(picture));
    int pictureMark = mark;
    const int r = DecodeFrame(&queued, &picture, &pictureMark);
    SF_LOG(5, "DecodeFrame port:%d, [OUT]FrameID:%d, nRet:%d\n", m_nPort, int(queued.stFrameInfo.nFrameID), r);
    int32_t decodeDirection = 0;
    m_pVideoDecode->GetInt32(0x486, &decodeDirection);
    // The picture is given back when its own frame was marked 1, or when the decoder's direction
    // no longer matches the one this frame was handed over with.
    if (pictureMark == 1 || decodeDirection != direction) {
        if (picture.nFrameType != 0) {
            m_pVideoDecode->ReleaseBuffer(&picture, 0);
        }
        UpdateLastFrame(&f, 1);
        return 0;
    }
    if (r <= 0 || picture.nFrameType == 0) {
        if (r < 0) {
            SF_LOG(2, "video decode failed. ret:%d, FrameID:%d\n", r, int(f.nFrameID));
            return -1;
        }
        return 0;
    }
    // When the recorder takes the picture it is not queued, and this method does not release it.
    if (RecordPicture(&queued.stFrameInfo, &picture)) {
        UpdateLastFrame(&f, f.nFrameSubType == 20 ? 1 : 0);
        return 1;
    }
    // Pictures of subtype 20 are decoded but never queued here; their buffer goes straight back to
    // the decoder.
    if (f.nFrameSubType != 20) {
        // The exchange clears the request as it reads it, so one request swallows exactly one
        // picture.
        if (m_bRefreshPending.exchange(0)) {
            m_pVideoDecode->ReleaseBuffer(&picture, 0);
        } else {
            const int interval = GetFrameInterval(&queued.stFrameInfo);
            m_pPlayMethod->AddVideoFrame(direction, &picture, &queued, interval, 0);
        }
    } else {
        m_pVideoDecode->ReleaseBuffer(&picture, 0);
    }
    UpdateLastFrame(&f, f.nFrameSubType == 20 ? 1 : 0);
    return 1;
}

int CPlayGraph::DecodeFrame(SF_INDEX_INFO* entry, SF_YUV_FRAME* picture, int* mark)
{
    SF_FRAME_INFO& f = entry->stFrameInfo;
    const float speed = m_fSpeed.load();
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
    if (ProcessChain().IsPrivacyRecoverEver()) {
        if (IPrivateRecoverFront* privacy = ProcessChain().PrivacyRecover()) {
            // The entry and the slot table both go to the recovery decoder. When it handles the
            // frame, only the mark is stored below and the normal decoder is skipped.
            r = privacy->Decode(GetPrivacyRecover(), entry, &input, m_slots, picture, &handled, &privacySlot);
        }
    }
    int slot = -1;
    if (handled) {
        if (input.pOutBuffer != nullptr && input.pOutBuffer->nIndex >= 0 && input.pOutBuffer->nIndex < kSlots) {
            slot = input.pOutBuffer->nIndex;
            m_slotMarks[slot] = *mark;
        }
    } else {
        r = m_pVideoDecode->DecodeBegin(&f, &input, picture);
        if (r == VDEC_ERR_FORMAT_NOT_SHOWN && IsKeyFrame(&f)) {
            // Reported once a group of pictures, as a failed decode.
            MessageDispatcher::Instance()->PostStatisticMessage(m_nPort, 1000, r, f.nFrameID);
        }
        if (r <= 0) {
            return r;
        }
        // Entry and mark are filed under the output buffer's index before decoding, because
        // pictures can leave the decoder in another order than their frames went in.
        if (input.pOutBuffer != nullptr && input.pOutBuffer->nIndex >= 0 && input.pOutBuffer->nIndex < kSlots) {
            slot = input.pOutBuffer->nIndex;
            m_slots[slot] = *entry;
            m_slotMarks[slot] = *mark;
        }
        const uint64_t begin = CSFSystem::SFGetMicroseconds();
        r = m_pVideoDecode->Decode(&f, &input, picture);
        const int64_t spent = int64_t(CSFSystem::SFGetMicroseconds() - begin);
        MessageDispatcher::Instance()->PostStatisticMessage(m_nPort, 4, spent, f.nFrameID);
        SF_LOG(5, "[VidCore statistic] Decode video, port: %d, frame id: %d, time: %d\n", m_nPort, int(f.nFrameID),
               int(spent / 1000));
        if (r < 0) {
            MessageDispatcher::Instance()->PostStatisticMessage(m_nPort, 1000, r, f.nFrameID);
        }
    }
    // Shared by both decoders: 0 or less means no picture to go on with, and the caller tells
    // failure by the sign.
    if (r <= 0) {
        return r;
    }
    if (picture->nFrameType == 0) {
        SF_LOG(5, "decode video nIsUseful==0, seq:%d\n", int(f.nFrameID));
        UpdateLastFrame(&f, 0);
        return 0;
    }
    // The buffer index of the picture finds its frame. If frame B is decoded into slot 4 and the
    // picture that comes out is in slot 3, the entry and mark of slot 3 replace those of B.
    const int from = handled ? privacySlot : picture->nBufIndex;
    if (from != slot && from >= 0 && from < kSlots) {
        *entry = m_slots[from];
        *mark = m_slotMarks[from];
    }
    // Only pictures of the normal decoder pass through WeaveFields, and before the picture chain,
    // which then works on its result.
    if (!handled && WeaveFields(&f, &input, r, picture) < 0) {
        SF_LOG(2, "process yuv failed. FrameID:%d\n", int(f.nFrameID));
        UpdateLastFrame(&f, 0);
        return -1;
    }
    // A failed chain has already released the picture; the negative answer keeps the caller from
    // queueing it.
    if (ProcessPicture(&entry->stFrameInfo, picture) < 0) {
        return -2;
    }
    if (picture->nFrameType != 1) {
        m_nPicWidth.store(picture->nWidth[0]);
        m_nPicHeight.store(picture->nHeight[0]);
        m_nPicStride.store(picture->nStride[0]);
    }
    // Called after the chain, so the callback sees the processed picture.
    if (picture->nWidth[0] > 0 && picture->nHeight[0] > 0) {
        m_pCallBack->OnDecodedPicture(&entry->stFrameInfo, picture);
    }
    return r;
}

// Sub-pictures are decoded and merged into one picture buffer of the play method; the
// merged picture comes back through OnMultiVideoDecodeFinished. Without a buffer or a
// decoder the play method still gets the entry, so that its clock goes on.
int CPlayGraph::DecodeMultiPicture(int direction, SF_INDEX_INFO* entry, int recordFlag)
{
    SF_FRAME_INFO& f = entry->stFrameInfo;
    // Codings 11 and 13 get a merged picture twice as wide and high as the frame header says: 1920
    // x 1080 becomes 3840 x 2160. The size is set before the buffer is asked for.
    const int scale = f.nEncodeType == 11 || f.nEncodeType == 13 ? 2 : 1;
    m_pPlayMethod->SetFrameSize(int(f.nWidth) * scale, int(f.nHeight) * scale);
    SF_REF_FRAME* buffer = m_pPlayMethod->GetRefFrame(nullptr, 1);
    if (buffer != nullptr && !m_pMultiDecode) {
        m_pMultiDecode.reset(CPlayFrontFactory::CreateMultiDecode(m_nPort, this));
    }
    if (buffer == nullptr || !m_pMultiDecode) {
        m_pPlayMethod->AddVideoFrame(direction, nullptr, entry, GetFrameInterval(&f), 0);
        return -1;
    }
    // The return value below says only that the frame was handed over; the picture itself arrives
    // through the listener call.
    m_pMultiDecode->Decode(direction, entry, buffer, m_pVideoDecode->GetThreadNum(), recordFlag);
    UpdateLastFrame(&f, 0);
    return 1;
}

int CPlayGraph::FlushFrame(int direction, int clear)
{
    CCallbackScope scope(m_nPort);
    SF_LOG(6, "Enter FlushFrame.bClear:%d\n", clear);
    // Each merged set of held pictures goes into a buffer of its own: the one before
    // may still wait in the play method's queue.
    for (int guard = 0; m_pMultiDecode && guard < 2 * kSlots; ++guard) {
        // When clearing, no buffer is taken and the target stays all zero, as nothing is to be
        // shown.
        SF_REF_FRAME* buffer = clear ? nullptr : m_pPlayMethod->GetRefFrame(nullptr, 1);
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
        // Ends when the play method has no buffer left or the decoder has no more to give; the
        // guard bounds the loop if neither happens.
        if ((buffer == nullptr && !clear) || m_pMultiDecode->GetFrame(&target, direction, clear) != 0) {
            break;
        }
    }
    for (int guard = 0; guard < 2 * kSlots; ++guard) {
        SF_YUV_FRAME picture;
        std::memset(&picture, 0, sizeof(picture));
        if (m_pVideoDecode->GetFrame(&picture, clear) != 0 || picture.nFrameType == 0) {
            break;
        }
        if (clear == 1) {
            m_pVideoDecode->ReleaseBuffer(&picture, 0);
            continue;
        }
        if (picture.nBufIndex < 0 || picture.nBufIndex >= kSlots) {
            continue;
        }
        // A held picture belongs to a frame decoded earlier, so its entry and mark come from the
        // slot filed by DecodeFrame.
        SF_INDEX_INFO entry = m_slots[picture.nBufIndex];
        const int slotMark = m_slotMarks[picture.nBufIndex];
        // A picture marked 1 skips the chain; the callback below still gets it, then its buffer is
        // released and it is not queued.
        if (slotMark != 1 && ProcessPicture(&entry.stFrameInfo, &picture) < 0) {
            continue;
        }
        if (picture.nWidth[0] > 0 && picture.nHeight[0] > 0) {
            m_pCallBack->OnDecodedPicture(&entry.stFrameInfo, &picture);
        }
        if (slotMark == 1) {
            m_pVideoDecode->ReleaseBuffer(&picture, 0);
            continue;
        }
        if (RecordPicture(&entry.stFrameInfo, &picture)) {
            continue;
        }
        // Uses the plain frame time, without the lengthening for number gaps that GetFrameInterval
        // applies.
        m_pPlayMethod->AddVideoFrame(direction, &picture, &entry, UpdateFrameRate(&entry.stFrameInfo), 0);
    }
    // Comes after the loop above, since closing the decoder first would lose the pictures it still
    // holds.
    const int type = m_pVideoDecode->GetDecodeType();
    if (m_pVideoDecode->GetDecodeEngine() == 1 && (type == 2 || type == 4 || type == 8 || type == 12)) {
        m_pVideoDecode->Close();
    }
    return 1;
}

int CPlayGraph::DecodeAudio(int direction, SF_INDEX_INFO* entry, int mark)
{
    const SF_FRAME_INFO& f = entry->stFrameInfo;
    if (f.nFrameValid != 0) {
        SF_LOG(4, "DecodeAudio failed. Error nFrameValid:%d\n", int(f.nFrameValid));
        return -1;
    }
    // A zero rate, channel count or sample size describes no playable sound, so the frame is
    // refused before the decoder sees it.
    if (f.nSamplesPerSec == 0 || f.nChannels == 0 || f.nBitsPerSample == 0) {
        SF_LOG(4, "DecodeAudio failed. encode param is invalid.\n");
        return -1;
    }
    m_nAudioChannels.store(f.nAudioTotalChannels);
    SF_AUDIO_PCM pcm;
    std::memset(&pcm, 0, sizeof(pcm));
    if (m_pAudioDecode->Decode(&f, &pcm) < 0) {
        return -1;
    }
    // RecordAudio runs first whatever the mark is, so a frame marked 1 can still be recorded; the
    // mark only keeps it from being played.
    if (!RecordAudio(&f, &pcm) && mark != 1) {
        m_pPlayMethod->AddAudioFrame(direction, entry, &pcm, 0);
    }
    m_pCallBack->OnDecodedAudio(&f, &pcm);
    return 1;
}

int CPlayGraph::DealPrivateData(SF_INDEX_INFO* entry)
{
    if (entry->stFrameInfo.nFrameValid != 0) {
        return -1;
    }
    RecordPrivateData(&entry->stFrameInfo);
    m_pCallBack->OnAnalysisData(&entry->stFrameInfo);
    return 1;
}

void CPlayGraph::UpdateLastFrame(const SF_FRAME_INFO* frame, int flag)
{
    CSFAutoMutexLock check(m_checkLock);
    m_checkFrame.UpdateLastFrame(frame, flag);
}

// ---- frame intervals and dropping ----

int CPlayGraph::UpdateFrameRate(SF_FRAME_INFO* frame)
{
    // The default is written into the caller's record too, so later readers see 25, and the
    // whole-number division below cannot meet a zero.
    if (frame->nFrameRate == 0) {
        frame->nFrameRate = 25;
    }
    m_nFrameRate.store(frame->nFrameRate);
    m_fFrameRate.store(frame->fFrameRate);
    // The exact rate wins when the stream gives one: 29.97 makes 33366 microseconds, where the
    // whole rate 30 would make 33333.
    if (std::fabs(frame->fFrameRate) > 0.000001f) {
        return int(1e6 / frame->fFrameRate);
    }
    return 1000000 / frame->nFrameRate;
}

int CPlayGraph::GetFrameInterval(SF_FRAME_INFO* frame)
{
    int interval = UpdateFrameRate(frame);
    const int mode = m_nSourceMode.load();
    const int adjust = m_nLargePicAdjust.load();
    // Gaps in the frame numbers lengthen a picture's time only in forward play: backward,
    // frames arrive group by group against the numbering.
    if ((mode == 1 || mode == 2) && m_bFrameGapCorrection.load() && adjust != 3 && adjust != 4 &&
        m_pPlayMethod->GetDirection() == 0) {
        CSFAutoMutexLock check(m_checkLock);
        const uint32_t gap = m_checkFrame.GetFrameGap(frame);
        // A gap of 3 at 25 frames a second makes 120000 microseconds instead of 40000. From 1000
        // on, the jump is not taken as lost frames and the plain time stays.
        if (gap > 1 && gap < 1000) {
            interval *= int(gap);
        }
    }
    return interval;
}

int CPlayGraph::ThrowFrame(const SF_FRAME_INFO* frame)
{
    // Here and below, 1 means drop and -1 means decode. A real-time stream is never thinned out by
    // this method.
    if (m_nSourceMode.load() == 0) {
        return -1;
    }
    const int adjust = m_nLargePicAdjust.load();
    if (adjust == 0) {
        m_pPlayMethod->SetFrameSkipping(0);
        return -1;
    }
    const float speed = m_fSpeed.load();
    const int rate = frame->nFrameRate == 0 ? 25 : frame->nFrameRate;
    // The frames per second the decoder would have to manage at this speed.
    const float load = float(rate) * speed;
    if (adjust == 1) {
        // Below 1920 x 1080 a load up to 485 is decoded in full, otherwise up to 125. A 1080p
        // stream at 25 frames a second is complete at 4x (100) and thinned at 8x (200).
        const bool small = uint32_t(frame->nWidth) * frame->nHeight < 2073600u;
        if ((small && load <= 485.0f) || (!small && load <= 125.0f)) {
            m_pPlayMethod->SetFrameSkipping(0);
            return -1;
        }
    } else if (adjust == 3 || adjust == 4) {
        return ThrowFrameHardware(frame, speed, rate);
    }
    m_pPlayMethod->SetFrameSkipping(1);
    if (frame->nFrameSubType == 8) {
        // Load 200 gives c = 5: frames whose number divides by 5 are kept. Others are dropped if
        // they follow the last checked frame by at most 5, so a longer hole is not made wider.
        const int c = int(load) / 50 + 1;
        if (frame->nFrameID % uint32_t(c) == 0) {
            return -1;
        }
        uint32_t last = CCheckFrame::kNone;
        {
            CSFAutoMutexLock check(m_checkLock);
            last = m_checkFrame.m_nLastFrameSeq;
        }
        return last != CCheckFrame::kNone && frame->nFrameID - last <= uint32_t(c) ? 1 : -1;
    }
    return IsVideoKey(*frame) ? -1 : 1;
}

int CPlayGraph::ThrowFrameHardware(const SF_FRAME_INFO* frame, float speed, int rate)
{
    m_pPlayMethod->SetFrameSkipping(0);
    const float load = speed * float(rate);
    if (m_pVideoDecode->GetDecodeEngine() == 3) {
        m_nFrameRate.store(rate);
        // Engine 3 drops only inside this window: 25 frames a second at 16x make load 400 and
        // qualify, at 8x the speed is too low.
        if (speed <= 8.9f || load <= 250.0f || speed >= 20.0f || load >= 600.0f) {
            return -1;
        }
        return ThrowFrameDetail(frame);
    }
    // 1280 x 720 itself counts as large, so at 25 frames a second it reaches the detailed decision
    // at 4x, with load 100 over the limit of 60.
    const bool small = uint32_t(frame->nWidth) * frame->nHeight < 921600u;
    const float speedLimit = small ? 4.01f : 2.01f;
    const float loadLimit = small ? 120.0f : 60.0f;
    if (speed <= speedLimit || load <= loadLimit) {
        // Keeping the speed and clearing the flag here stops ThrowDeepAdaption too; a later rise
        // of 0.1 or more makes ThrowFrameDetail start measuring afresh.
        m_adaption.fLastSpeed = speed;
        m_adaption.bDropping = 0;
        return -1;
    }
    return ThrowFrameDetail(frame);
}

int CPlayGraph::ThrowFrameDetail(const SF_FRAME_INFO* frame)
{
    Adaption& a = m_adaption;
    const float speed = m_fSpeed.load();
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    // A new speed makes the old measurement worthless, so clock, stream time, group count and
    // budget start again.
    if (std::fabs(speed - a.fLastSpeed) >= 0.1f) {
        a.nDropBudget = 0;
        a.fLastSpeed = speed;
        a.nStartTime = now;
        a.nStreamTimeBase = a.nStreamTime = 0;
        a.nGopFrameCount = 0;
        a.bDropping = 0;
    }
    // UpdateFrameRate writes a missing rate into its argument, and the caller's frame is const.
    SF_FRAME_INFO copy = *frame;
    const int g = UpdateFrameRate(&copy);
    a.nStreamTime += g;
    const int64_t bufferSize = m_pNetSource->GetBufferSize();
    const bool fullBuffer = bufferSize > 0 && int64_t(m_pNetSource->GetSourceBufferRemain()) > bufferSize / 2;
    if (frame->nFrameSubType == 8) {
        a.nNowTime = now;
        const int64_t elapsed = (now - a.nStartTime) / 1000;
        const int64_t stream = (a.nStreamTime - a.nStreamTimeBase) / 1000;
        if (fullBuffer) {
            // The time allowed is the stream time at three quarters of the set speed plus 200 ms:
            // 3000 ms of stream at 4x may take 1200 ms, and beyond that the frame is dropped.
            const int64_t limit = int64_t(double(stream) / (double(speed) * 6 / 8)) + 200;
            if (elapsed > limit) {
                a.bDropping = 1;
                return 1;
            }
        }
        return -1;
    }
    if (!IsVideoKey(*frame)) {
        // Counting starts at a key frame, which sets 1, so a group joined in the middle is not
        // measured.
        if (a.nGopFrameCount > 0) {
            ++a.nGopFrameCount;
        }
        if (!a.bDropping) {
            return -1;
        }
        // Signed: a budget larger than the group's time drops the frame.
        const int64_t n = a.nGopFrameCount;
        // The budget is the time in ms cut from the end of each group. With 40 ms frames, a group
        // of 50 and a budget of 480, 1520 ms remain: frames up to the 38th are decoded, the 39th
        // to 50th dropped.
        const int64_t budgetLeft = int64_t(g) * a.nGopSize / 1000 - a.nDropBudget;
        if (budgetLeft >= int64_t(g) * n / 1000) {
            // This is the last frame kept in the group. Its number is noted, and the previous one
            // moves to B, so that ThrowDeepAdaption shows it.
            if (budgetLeft < int64_t(g) * (n + 1) / 1000) {
                a.nMustShowB.store(a.nMustShowA.load());
                a.nMustShowA.store(frame->nFrameID);
            }
            return -1;
        }
        return 1;
    }
    // A new group size is accepted only when two groups in a row agree: after groups of 50, a
    // single group of 30 leaves the size at 50, a second one changes it.
    if (a.nGopSize > 0 || a.nPrevGopSize > 0) {
        if (a.nPrevGopSize == a.nGopFrameCount) {
            a.nGopSize = a.nGopFrameCount;
        } else {
            a.nPrevGopSize = a.nGopFrameCount;
        }
    } else {
        a.nGopSize = a.nPrevGopSize = a.nGopFrameCount;
    }
    a.nGopFrameCount = 1;
    a.nNowTime = now;
    const int64_t elapsed = (now - a.nStartTime) / 1000;
    // Less than 200 ms is too short to judge the speed, and the test also keeps elapsed above zero
    // for the division below.
    if (a.nGopSize <= 0 || elapsed <= 200) {
        return -1;
    }
    const int64_t stream = (a.nStreamTime - a.nStreamTimeBase) / 1000;
    const double trueSpeed = double(stream) / double(elapsed);
    const int G = g / 1000;
    if (fullBuffer || IsFile()) {
        // The decoder is too slow below 75 percent of the set speed, or 93.75 percent for engine
        // 3: at 8x that is below 6 or 7.5.
        const double needed = double(speed) * (m_pVideoDecode->GetDecodeEngine() == 3 ? 0.9375 : 0.75);
        if (trueSpeed < needed) {
            a.fLastSpeed = speed;
            a.nStartTime = a.nNowTime = now;
            a.nStreamTimeBase = a.nStreamTime = 0;
            a.bDropping = 1;
            if (a.nDropBudget == 0) {
                // The first budget is 3 frames at 4x, 6 at 8x and 12 at other speeds: with 40 ms
                // frames 120, 240 or 480 ms.
                a.nDropBudget = std::fabs(speed - 4.0f) <= 0.000001f   ? g * 3 / 1000
                                : std::fabs(speed - 8.0f) <= 0.000001f ? g * 6 / 1000
                                                                       : g * 12 / 1000;
                return -1;
            }
            a.nDropBudget += G;
            // Each further slow group adds one frame time. Once the budget would reach the whole
            // group's time, control falls through to the subtraction at the end, which takes that
            // step back.
            if (a.nDropBudget < g * a.nGopSize / 1000) {
                return -1;
            }
        } else if (a.nDropBudget < G) {
            a.bDropping = 0;
            return -1;
        }
    } else if (a.nDropBudget < G) {
        a.nDropBudget = 0;
        a.bDropping = 0;
        return -1;
    }
    // Also reached when the decoder keeps up, or when a stream's buffer is not over half: the
    // budget then shrinks by one frame per group until dropping ends. Key frames are kept in every
    // case.
    a.nDropBudget -= G;
    return -1;
}

int CPlayGraph::ThrowDeepAdaption(SF_FRAME_INFO* frame, int* skip)
{
    // Without dropping the answer is 0 and *skip is left untouched, so the caller must read it
    // only after a 1.
    if (!m_adaption.bDropping || frame == nullptr || skip == nullptr) {
        return 0;
    }
    int flag = 1;
    const int64_t now = int64_t(CSFSystem::SFGetMicroseconds());
    // Key frames, the two noted last frames and the first picture of all are shown; the others are
    // candidates for skipping.
    if (m_adaption.nLastMustShowTime.load() != 0 && !IsKeyFrame(frame)) {
        if (frame->nFrameID == m_adaption.nMustShowA || frame->nFrameID == m_adaption.nMustShowB) {
            flag = 0;
        }
    } else {
        flag = 0;
    }
    // At least one picture is shown whenever more than 30 ms have passed: with pictures 10 ms
    // apart and one shown at 0, those at 10, 20 and 30 may be skipped and the one at 40 is shown.
    if (now - m_adaption.nLastMustShowTime.load() > 30000) {
        flag = 0;
    }
    // The time moves only when a picture is shown; moving it on skips as well would keep the 30 ms
    // limit from ever being reached.
    if (flag == 0) {
        m_adaption.nLastMustShowTime.store(now);
    }
    *skip = flag;
    return 1;
}

} // namespace klplay
