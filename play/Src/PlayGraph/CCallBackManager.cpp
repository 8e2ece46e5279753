/*
 * Keeps the callbacks an application registers for one port and calls them as the play graph
 * reports pictures, sound, stream data, file and recording events. SetCallBack fills one slot per
 * key; the reporting methods look their key up through Function at the moment of the event, cast
 * the pointer to that key's signature and turn internal frame records into the public ones. Slots
 * and settings are read and written atomically, so registration can change during playback.
 * Analysis records also go to the drawer through IvsItem, and OnDraw later lets the drawer paint
 * before the application does.
 */
#include "PlayGraph/CCallBackManager.h"

#include "Common/CDateTime.h"
#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "framesift/FSParseIVS.h"
#include "klplay/PlayAPI.h"

#include <cstring>

namespace klplay {

namespace {

// The record is cleared first, so the fields of the other kind read zero: sound carries no size,
// rate or date, and pictures no sample format.
void fillFrameInfoEx(PLAY_FRAME_INFO_EX& ex, const SF_FRAME_INFO& f, bool audio)
{
    std::memset(&ex, 0, sizeof(ex));
    ex.nType = audio ? kDecodedAudio : kDecodedPicture;
    ex.nFrameID = int32_t(f.nFrameID);
    ex.nStamp = int32_t(f.nTimeStamp);
    if (audio) {
        ex.nChannels = f.nChannels;
        ex.nBitsPerSample = f.nBitsPerSample;
        ex.nSamplesPerSec = int32_t(f.nSamplesPerSec);
        return;
    }
    ex.nWidth = f.nWidth;
    ex.nHeight = f.nHeight;
    ex.nFrameRate = f.nFrameRate;
    ex.stTime.wYear = f.nYear;
    ex.stTime.wMonth = f.nMonth;
    // The weekday isn't worked out from the date; callbacks get 0.
    ex.stTime.wDayOfWeek = 0;
    ex.stTime.wDay = f.nDay;
    ex.stTime.wHour = f.nHour;
    ex.stTime.wMinute = f.nMinute;
    ex.stTime.wSecond = f.nSecond;
    ex.stTime.wMilliseconds = f.nMillisecond;
    ex.nFrameSubType = f.nFrameSubType;
}

// The picture's planes, or those of its 8-bit contiguous copy (rows as long as the
// plane is wide).
void fillPictureDecodeInfo(PLAY_DECODE_INFO& info, const SF_YUV_FRAME& p, const CYUVFrameBuffer* copy)
{
    std::memset(&info, 0, sizeof(info));
    info.nType = kDecodedPicture;
    for (int i = 0; i < 3; ++i) {
        info.pData[i] = p.pPlane[i];
        info.nStride[i] = p.nStride[i];
        info.nWidth[i] = p.nWidth[i];
        info.nHeight[i] = p.nHeight[i];
    }
    if (copy && copy->GetBuffer()) {
        // The planes of the copy follow each other without gaps. For 1920 x 1080 with half-size
        // colour planes, plane 1 starts at byte 2073600 and plane 2 at 2592000.
        info.pData[0] = copy->GetBuffer();
        info.pData[1] = info.pData[0] + size_t(p.nWidth[0]) * size_t(p.nHeight[0]);
        info.pData[2] = info.pData[1] + size_t(p.nWidth[1]) * size_t(p.nHeight[1]);
        for (int i = 0; i < 3; ++i) {
            // The copy has no row padding, so the picture's own strides would lead to wrong rows
            // here.
            info.nStride[i] = p.nWidth[i];
        }
    }
}

void fillAudioDecodeInfo(PLAY_DECODE_INFO& info, const SF_AUDIO_PCM& pcm)
{
    std::memset(&info, 0, sizeof(info));
    info.nType = kDecodedAudio;
    info.pData[0] = pcm.pData;
    // Sound has no rows, so the first stride carries the length of the data in bytes.
    info.nStride[0] = int32_t(pcm.nDataLen);
}

PLAY_FRAME_INFO pictureInfo(const SF_FRAME_INFO& f)
{
    return PLAY_FRAME_INFO{f.nWidth, f.nHeight, int32_t(f.nTimeStamp), kInfoPicture, f.nFrameRate};
}

// The short record has no sound fields: the sample rate travels in the frame rate's place, and the
// type tells the sample size. A size other than 8 bits is reported as 16.
PLAY_FRAME_INFO audioInfo(const SF_FRAME_INFO& f)
{
    return PLAY_FRAME_INFO{0, 0, int32_t(f.nTimeStamp), f.nBitsPerSample == 8 ? kInfoAudio8 : kInfoAudio16,
                           int32_t(f.nSamplesPerSec)};
}

} // namespace

CCallBackManager::CCallBackManager(int port, IIvsDrawerFront* drawer) : m_nPort(port), m_pDrawer(drawer)
{
    // Regions start disabled, so kCbDrawEx stays quiet until EnableDrawRegion turns one on.
    for (auto& r : m_drawRegions) {
        r.store(0);
    }
}

CCallBackManager::~CCallBackManager()
{
}

// A null function removes the callback. Returns 0 for a key outside the slot range, which would
// index past the array.
int CCallBackManager::SetCallBack(int key, void* function, void* user)
{
    if (key < kFirstKey || key > kLastKey) {
        return 0;
    }
    Slot& slot = m_slots[key - kFirstKey];
    // The slot is emptied while the user pointer changes, and the new function is stored last. A
    // thread that loads the new function thus finds its user pointer already in place.
    slot.function.store(nullptr);
    slot.user.store(user);
    slot.function.store(function);
    return 1;
}

// Takes two settings: the frame id reported with analysis records, and which decoded streams are
// reported. Other keys return 0.
int CCallBackManager::SetInt32(int key, int32_t value)
{
    if (key == kKeyAnalyzeFrameId) {
        m_nIvsFrameId.store(value);
        return 1;
    }
    if (key == kKeyDecodeStreams) {
        // 1 lets pictures through, 2 sound and 3 both, as the tests in the picture and sound
        // methods show. Other values are refused and the old setting stays.
        if (value < 1 || value > 3) {
            return 0;
        }
        m_nStreamType.store(value);
        return 1;
    }
    return 0;
}

void CCallBackManager::SetFileEndMsg(PLAY_HWND window, uint32_t message)
{
    // The senders test the window, so the message is stored first; a new window is then never seen
    // with the message from before.
    m_fileEndMessage.store(message);
    m_fileEndWindow.store(window);
}

void CCallBackManager::SetEncChangeMsg(PLAY_HWND window, uint32_t message)
{
    // Same order as in SetEncChangeMsg's file-end counterpart, since CheckEncodeChange tests the
    // window as well.
    m_encChangeMessage.store(message);
    m_encChangeWindow.store(window);
}

void CCallBackManager::EnableDrawRegion(int region, int enable)
{
    if (region >= 0 && region < kRegions) {
        m_drawRegions[region].store(enable ? 1 : 0);
    }
}

int CCallBackManager::IsRegistered(int key) const
{
    return Function(key, nullptr) != nullptr ? 1 : 0;
}

// Returns the untyped pointer, or null for an empty slot or a key out of range. The caller must
// cast it to the signature that belongs to the key, because nothing here checks it. For a key out
// of range `user` is left as it was.
void* CCallBackManager::Function(int key, void** user) const
{
    if (key < kFirstKey || key > kLastKey) {
        return nullptr;
    }
    const Slot& slot = m_slots[key - kFirstKey];
    void* function = slot.function.load();
    if (user) {
        *user = slot.user.load();
    }
    return function;
}

// Serves up to three callbacks in a fixed order. A 0 means the picture wasn't meant for them or a
// copy failed; in the latter case the callbacks after that point are skipped.
int CCallBackManager::OnDecodedPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, intptr_t extra)
{
    const int stream = m_nStreamType.load();
    if (frame == nullptr || picture == nullptr || frame->nFrameType != kFrameVideo || (stream != 1 && stream != 3)) {
        return 0;
    }
    void* user = nullptr;
    PLAY_FRAME_INFO info = pictureInfo(*frame);
    if (auto fn = reinterpret_cast<PLAY_MULTIFRAMEDEC_CALLBACK>(Function(kCbMultiFrameDec, &user))) {
        // m_decoded is filled again for later callbacks and pictures, so a callback has to take
        // what it needs before it returns.
        if (!m_decoded.SaveFrame(picture)) {
            return 0;
        }
        fn(m_nPort, extra, m_decoded.GetBuffer(), m_decoded.GetSize(), &info, user, 0);
    }
    if (auto fn = reinterpret_cast<PLAY_DECODE_CALLBACK>(Function(kCbDecode, &user))) {
        // 10-bit samples go out narrowed: the record has no field for their size. The
        // picture tells its depth whatever the container gave the frame record.
        const bool doubled = frame->nExtByte449 == 10 || picture->nBitDepth == 10;
        if (doubled && !m_decoded.SaveFrame(picture)) {
            return 0;
        }
        PLAY_DECODE_INFO decode;
        // An 8-bit picture goes out with its own planes and strides, without a copy, so rows may
        // be longer than the plane is wide.
        fillPictureDecodeInfo(decode, *picture, doubled ? &m_decoded : nullptr);
        PLAY_FRAME_INFO_EX ex;
        fillFrameInfoEx(ex, *frame, false);
        fn(m_nPort, &decode, &ex, user);
    }
    if (auto fn = reinterpret_cast<PLAY_DEC_CALLBACK>(Function(kCbDec, &user))) {
        if (!m_decoded.SaveFrame(picture)) {
            return 0;
        }
        fn(m_nPort, m_decoded.GetBuffer(), m_decoded.GetSize(), &info, user, intptr_t(frame->nFrameID));
    }
    return 1;
}

// Sound is passed on without a copy: both callbacks get the PCM buffer itself, which they may use
// during the call.
int CCallBackManager::OnDecodedAudio(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm)
{
    const int stream = m_nStreamType.load();
    if (frame == nullptr || pcm == nullptr || frame->nFrameType != kFrameAudio || (stream != 2 && stream != 3)) {
        return 0;
    }
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_DECODE_CALLBACK>(Function(kCbDecode, &user))) {
        PLAY_DECODE_INFO decode;
        fillAudioDecodeInfo(decode, *pcm);
        PLAY_FRAME_INFO_EX ex;
        fillFrameInfoEx(ex, *frame, true);
        fn(m_nPort, &decode, &ex, user);
    }
    if (auto fn = reinterpret_cast<PLAY_DEC_CALLBACK>(Function(kCbDec, &user))) {
        PLAY_FRAME_INFO info = audioInfo(*frame);
        fn(m_nPort, pcm->pData, int(pcm->nDataLen), &info, user, intptr_t(frame->nFrameID));
    }
    return 1;
}

// Serves the callbacks for pictures being shown. `second` is needed by kCbDoubleVisibleDec alone
// and may be null.
int CCallBackManager::OnPresentedPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture,
                                         const SF_YUV_FRAME* second, int graphValue)
{
    const int stream = m_nStreamType.load();
    if (frame == nullptr || picture == nullptr || picture->nWidth[0] <= 0 || picture->nHeight[0] <= 0 ||
        frame->nFrameType != kFrameVideo || (stream != 1 && stream != 3)) {
        return 0;
    }
    void* user92 = nullptr;
    void* user91 = nullptr;
    void* user84 = nullptr;
    void* user9F = nullptr;
    // All four slots are read once up front, so the choice whether a copy is needed and the calls
    // below agree even if a callback is changed meanwhile.
    auto fn92 = reinterpret_cast<PLAY_DECODE_CALLBACK>(Function(kCbVisibleDecode, &user92));
    auto fn91 = reinterpret_cast<PLAY_DEC_CALLBACK>(Function(kCbVisibleDec, &user91));
    auto fn84 = reinterpret_cast<PLAY_DISPLAY_CALLBACK>(Function(kCbDisplay, &user84));
    auto fn9F = reinterpret_cast<PLAY_DOUBLEVISIBLEDEC_CALLBACK>(Function(kCbDoubleVisibleDec, &user9F));
    // 10-bit samples reach the plane record narrowed, through the copy, as for kCbDecode.
    const bool narrow92 = fn92 && picture->nBitDepth == 10;
    const auto call92 = [&](const CYUVFrameBuffer* copy) {
        PLAY_DECODE_INFO decode;
        fillPictureDecodeInfo(decode, *picture, copy);
        PLAY_FRAME_INFO_EX ex;
        fillFrameInfoEx(ex, *frame, false);
        // The frame record has no such value, so it is added after the record is filled.
        ex.nRemain = graphValue;
        fn92(m_nPort, &decode, &ex, user92);
    };
    if (fn92 && !narrow92) {
        call92(nullptr);
    }
    // Copying a whole picture is costly, so it is skipped when no callback wants contiguous bytes.
    if (!fn91 && !fn84 && !fn9F && !narrow92) {
        return 1;
    }
    // Never waits: the callbacks run with the copies held, and may call back into the API.
    std::unique_lock<std::recursive_mutex> own(m_presentedLock, std::try_to_lock);
    // Used when another thread holds the member buffers. They last until this call returns, which
    // covers the callbacks below.
    CYUVFrameBuffer sparePresented;
    CYUVFrameBuffer spareSecond;
    CYUVFrameBuffer& presented = own.owns_lock() ? m_presented : sparePresented;
    CYUVFrameBuffer& secondCopy = own.owns_lock() ? m_second : spareSecond;
    if (!presented.SaveFrame(picture)) {
        return 0;
    }
    // This call had to wait for the copy; an 8-bit picture was already reported above.
    if (narrow92) {
        call92(&presented);
    }
    if (fn91) {
        PLAY_FRAME_INFO info = pictureInfo(*frame);
        fn91(m_nPort, presented.GetBuffer(), presented.GetSize(), &info, user91, intptr_t(frame->nFrameID));
    }
    if (fn84) {
        fn84(m_nPort, presented.GetBuffer(), presented.GetSize(), picture->nWidth[0], picture->nHeight[0],
             int(frame->nTimeStamp), 3, user84);
    }
    // Without a second picture, or when its copy fails, just this callback is left out and the
    // result stays 1.
    if (fn9F && second && secondCopy.SaveFrame(second)) {
        fn9F(m_nPort, presented.GetBuffer(), presented.GetSize(), presented.GetWidth(), presented.GetHeight(),
             secondCopy.GetBuffer(), secondCopy.GetSize(), secondCopy.GetWidth(), secondCopy.GetHeight(), user9F);
    }
    return 1;
}

// Reports a new picture size, judged by key frames alone. After 1920 x 1080 a key frame of 1280 x
// 720 fires once; further key frames of that size return 0.
int CCallBackManager::CheckEncodeChange(const SF_FRAME_INFO* frame)
{
    if (!IsKeyFrame(frame)) {
        return 0;
    }
    // A frame without a size would otherwise count as a change, and so would the next proper
    // frame.
    if (frame->nWidth == 0 || frame->nHeight == 0) {
        return 0;
    }
    if (frame->nWidth == m_nLastWidth && frame->nHeight == m_nLastHeight) {
        return 0;
    }
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_ENCCHANGE_CALLBACK>(Function(kCbEncTypeChange, &user))) {
        fn(m_nPort, user);
    }
    if (auto fn = reinterpret_cast<PLAY_ENCCHANGE_CALLBACK_EX>(Function(kCbEncTypeChangeEx, &user))) {
        fn(m_nPort, user, frame->nWidth, frame->nHeight);
    }
    const PLAY_HWND window = m_encChangeWindow.load();
    if (window != 0) {
        CSFSystem::SFPostMessage(window, m_encChangeMessage.load(), uintptr_t(m_nPort), intptr_t(m_nPort));
    }
    // Remembered even when nobody is registered, so a callback set later isn't told about a size
    // that has already passed.
    m_nLastWidth = frame->nWidth;
    m_nLastHeight = frame->nHeight;
    return 1;
}

// The sound counterpart of OnPresentedPicture: it uses the two visible-decode keys and adds
// kCbAudio. Both records are built before the lookups.
int CCallBackManager::OnAudioHandedOver(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm)
{
    const int stream = m_nStreamType.load();
    if (frame == nullptr || pcm == nullptr || frame->nFrameType != kFrameAudio || (stream != 2 && stream != 3)) {
        return 0;
    }
    void* user = nullptr;
    PLAY_DECODE_INFO decode;
    fillAudioDecodeInfo(decode, *pcm);
    PLAY_FRAME_INFO_EX ex;
    fillFrameInfoEx(ex, *frame, true);
    if (auto fn = reinterpret_cast<PLAY_DECODE_CALLBACK>(Function(kCbVisibleDecode, &user))) {
        fn(m_nPort, &decode, &ex, user);
    }
    if (auto fn = reinterpret_cast<PLAY_DEC_CALLBACK>(Function(kCbVisibleDec, &user))) {
        PLAY_FRAME_INFO info = audioInfo(*frame);
        fn(m_nPort, pcm->pData, int(pcm->nDataLen), &info, user, intptr_t(frame->nFrameID));
    }
    if (auto fn = reinterpret_cast<PLAY_AUDIO_CALLBACK>(Function(kCbAudio, &user))) {
        // The sample size comes from the PCM record here, whereas audioInfo takes it from the
        // frame record.
        fn(m_nPort, pcm->pData, int(pcm->nDataLen), int(frame->nTimeStamp),
           pcm->nBitsPerSample == 8 ? kInfoAudio8 : kInfoAudio16, user);
    }
    return 1;
}

// Hands sound to a callback that may work on it through `process`. A 1 means the callback ran; 0
// tells the caller that nobody touched the buffers. Source and destination must both be set.
int CCallBackManager::OnAudioProcess(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm, PLAY_PROCESS_INFO* process)
{
    const int stream = m_nStreamType.load();
    if (frame == nullptr || pcm == nullptr || process == nullptr || frame->nFrameType != kFrameAudio ||
        (stream != 2 && stream != 3) || process->pSrc == nullptr || process->pDst == nullptr) {
        return 0;
    }
    void* user = nullptr;
    auto fn = reinterpret_cast<PLAY_DECODEDATAPROCESS_CALLBACK>(Function(kCbDecodeDataProcess, &user));
    if (fn == nullptr) {
        return 0;
    }
    PLAY_DECODE_INFO decode;
    fillAudioDecodeInfo(decode, *pcm);
    PLAY_FRAME_INFO_EX ex;
    fillFrameInfoEx(ex, *frame, true);
    fn(m_nPort, &decode, &ex, process, user);
    return 1;
}

void CCallBackManager::PostFileEndMessage()
{
    const PLAY_HWND window = m_fileEndWindow.load();
    // Window 0 means no message was asked for. FireFileEnd is the separate callback route and
    // doesn't depend on this one.
    if (window != 0) {
        CSFSystem::SFPostMessage(window, m_fileEndMessage.load(), uintptr_t(m_nPort), intptr_t(m_nPort));
    }
}

void CCallBackManager::FireFileEnd()
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_FILEEND_CALLBACK>(Function(kCbFileEnd, &user))) {
        fn(m_nPort, user);
    }
}

// Turns a watermark frame into the numbers the callbacks know. The result is 0 in every case.
int CCallBackManager::OnWatermark(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return 0;
    }
    int type = 0;
    // Maps the frame's state to the callback's type: 0 becomes 1, each of 2, 3 and 4 becomes 3,
    // and a state without a case, such as 6, becomes 0.
    switch (frame->nFrameValid) {
    case 0: type = 1; break;
    case 2: case 3: case 4: type = 3; break;
    case 5: type = 6; break;
    case 7: type = 4; break;
    case 8: type = 2; break;
    case 13: type = 7; break;
    default: type = 0; break;
    }
    // 255 stands unless the frame is a data frame with state 0 and one of the mark subtypes: text
    // gives 0, a JPEG or BMP picture gives 1.
    int check = 255;
    if (frame->nFrameType == kFrameData && frame->nFrameValid == 0) {
        if (frame->nFrameSubType == kDataTextMark) {
            check = 0;
        } else if (frame->nFrameSubType == kDataJpegMark || frame->nFrameSubType == kDataBmpMark) {
            check = 1;
        }
    }
    int64_t time = 0;
    // A zero year, month or day means the frame has no date, and the time stays 0.
    if (frame->nYear && frame->nMonth && frame->nDay) {
        time = MakeTime(frame->nYear, frame->nMonth, frame->nDay, frame->nHour, frame->nMinute, frame->nSecond);
    }
    void* user = nullptr;
    const int len = int(frame->nFrameBodyLen);
    // The extended callback takes precedence, so a frame is reported once even when both are
    // registered. The plain one gets neither port nor time.
    if (auto fn = reinterpret_cast<PLAY_WATERMARK_CALLBACK_EX>(Function(kCbWaterMarkEx, &user))) {
        fn(m_nPort, frame->pFrameBodyData, time, check, len, len, type, user);
    } else if (auto fn2 = reinterpret_cast<PLAY_WATERMARK_CALLBACK>(Function(kCbWaterMark, &user))) {
        fn2(frame->pFrameBodyData, check, len, len, type, user);
    }
    return 0;
}

// Lets a callback look at a frame and decide about it. Returns 1 to keep the frame, 0 to drop it;
// without a callback frames are kept.
int CCallBackManager::OnDemux(const SF_FRAME_INFO* frame)
{
    void* user = nullptr;
    auto fn = reinterpret_cast<PLAY_DEMUX_CALLBACK>(Function(kCbDemux, &user));
    if (frame == nullptr || fn == nullptr) {
        return 1;
    }
    PLAY_DEMUX_INFO info;
    info.nFrameType = frame->nFrameType;
    // Subtypes are counted from 1 in the public record: 0 becomes 1 and 2 becomes 3. JPEG is
    // reported as 1, the same as subtype 0.
    info.nFrameSubType = frame->nFrameSubType == kSubTypeJpeg ? 1 : frame->nFrameSubType + 1;
    info.nEncodeType = frame->nEncodeType;
    info.nFrameID = int32_t(frame->nFrameID);
    info.nWidth = frame->nWidth;
    info.nHeight = frame->nHeight;
    info.nFrameRate = frame->nFrameRate;
    info.nYear = frame->nYear;
    info.nMonth = frame->nMonth;
    info.nDay = frame->nDay;
    info.nHour = frame->nHour;
    info.nMinute = frame->nMinute;
    info.nSecond = frame->nSecond;
    info.nTimeStamp = int32_t(frame->nTimeStamp);
    info.nChannels = frame->nChannels;
    info.nBitsPerSample = frame->nBitsPerSample;
    info.nSamplesPerSec = int32_t(frame->nSamplesPerSec);
    PLAY_DEMUX_EXTRA extra;
    // Clearing sets bDrop to 0, so a callback that ignores the field keeps the frame.
    std::memset(&extra, 0, sizeof(extra));
    extra.pFrameData = frame->pFrameData;
    extra.nFrameLen = int32_t(frame->nFrameLen);
    extra.pFrameBodyData = frame->pFrameBodyData;
    extra.nFrameBodyLen = int32_t(frame->nFrameBodyLen);
    extra.nEncryptType = frame->nEncryptType;
    extra.nRotationAngle = frame->nRotationAngle;
    extra.nStreamType = frame->nStreamType;
    fn(m_nPort, frame->pFrameData, int(frame->nFrameLen), &info, &extra, user);
    // Just the exact value 1 drops the frame; other nonzero values keep it.
    return extra.bDrop == 1 ? 0 : 1;
}

void CCallBackManager::OnOsdInfo(const SF_FRAME_INFO* frame)
{
    void* user = nullptr;
    if (frame == nullptr) {
        return;
    }
    if (auto fn = reinterpret_cast<PLAY_OSDINFO_CALLBACK>(Function(kCbOsdInfo, &user))) {
        // The extra data is passed by pointer without a copy, so it is good for the length of the
        // call.
        fn(m_nPort, frame->pExtraData, frame->nExtraDataLen, user);
    }
}

void CCallBackManager::OnFisheyeInfo(const SF_FRAME_INFO* frame)
{
    void* user = nullptr;
    if (frame == nullptr) {
        return;
    }
    if (auto fn = reinterpret_cast<PLAY_FISHEYEINFO_CALLBACK>(Function(kCbFishEyeInfo, &user))) {
        fn(m_nPort, frame->nFisheyeCorrectMode, int16_t(frame->nFisheyeRadius), int16_t(frame->nFisheyeCircleX),
           int16_t(frame->nFisheyeCircleY), int32_t(frame->nRatioWidth), int32_t(frame->nRatioHeight),
           frame->nFisheyeGain, frame->nFisheyeDenoiseLevel, frame->nFisheyeInstallStyle, user);
    }
}

void CCallBackManager::OnMultiSensor(const SF_FRAME_INFO* frame)
{
    void* user = nullptr;
    // The data lies inside the frame (its offset is one of the frame's bytes).
    if (frame == nullptr || frame->pFrameData == nullptr || frame->nExtByte432 == 0 || frame->nExtByte433 == 0 ||
        frame->nExtByte434 >= frame->nFrameLen) {
        return;
    }
    // The test above puts the start inside the frame: offset 40 passes in a frame of 41 bytes but
    // not in one of 40.
    if (auto fn = reinterpret_cast<PLAY_MULTISENSOR_CALLBACK>(Function(kCbMultiSensor, &user))) {
        fn(m_nPort, frame->pFrameData + frame->nExtByte434, frame->nExtByte432, frame->nExtByte433, frame->nWidth,
           frame->nHeight, user);
    }
}

// The function ParseIvs gives to FS_ParseIVS. It has to be static, so the manager comes back
// through `user`. Record types are translated to the callback's numbers, for example 3 to 14 and
// 161 to 15.
int CCallBackManager::OnParsedIvs(int recordType, void* records, int size, void* user)
{
    int type = 0;
    switch (recordType) {
    case 1: type = 6; break;
    case 3: type = 14; break;
    case 64: type = 7; break;
    case 161: type = 15; break;
    case 162: type = 17; break;
    case 177: type = 19; break;
    default: return 0; // other record types are not reported
    }
    static_cast<CCallBackManager*>(user)->IvsItem(static_cast<const uint8_t*>(records), type, size);
    return 0;
}

void CCallBackManager::ParseIvs(const uint8_t* body, int length, int mode)
{
    // An empty body never reaches the parser, so the callers needn't test for it.
    if (body != nullptr && length > 0) {
        FS_ParseIVS(body, length, mode, &CCallBackManager::OnParsedIvs, this);
    }
}

// Each record goes to the drawer, if there is one, and then to kCbIvs. The frame id is the one
// last set under kKeyAnalyzeFrameId, so that has to be set before the data of a frame comes in.
void CCallBackManager::IvsItem(const uint8_t* data, int type, int length)
{
    const int frameId = m_nIvsFrameId.load();
    if (m_pDrawer) {
        m_pDrawer->InputIVSInfo(data, type, length, frameId, type);
    }
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_IVS_CALLBACK>(Function(kCbIvs, &user))) {
        fn(const_cast<uint8_t*>(data), type, length, frameId, type, user);
    }
}

// The whole frame goes to kCbData first, whatever its subtype. The body is then routed by subtype:
// passed on as one record, parsed into several, or rebuilt from fields of the frame.
int CCallBackManager::OnAnalysisData(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return 0;
    }
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_DATA_CALLBACK>(Function(kCbData, &user))) {
        fn(m_nPort, frame->pFrameData, int(frame->nFrameLen), user);
    }
    const uint8_t* body = frame->pFrameBodyData;
    const int len = int(frame->nFrameBodyLen);
    switch (frame->nFrameSubType) {
    case kDataIvsItem9: IvsItem(body, 9, len); break;
    case kDataIvsItem5: IvsItem(body, 5, len); break;
    case kDataIvsItem4: IvsItem(body, 4, len); break;
    case kDataIvsItem18: IvsItem(body, 18, len); break;
    case kDataIvsItem20: IvsItem(body, 20, len); break;
    case kDataIvsItem21: IvsItem(body, 21, len); break;
    case kDataIvsObjects:
        // The first two bytes form a little-endian number: 0D 00 reads as 13 and sends the body
        // through the parser in mode 21. Other numbers pass the body on unparsed as type 16.
        // Bodies under nine bytes are ignored.
        if (len >= 9 && body) {
            const int first = body[0] | (body[1] << 8);
            if (first == 13) {
                ParseIvs(body, len, 21);
            } else {
                IvsItem(body, 16, len);
            }
        }
        break;
    case kDataGps:
        if (auto fn = reinterpret_cast<PLAY_GPS_CALLBACK>(Function(kCbGps, &user))) {
            fn(const_cast<uint8_t*>(body), len, user);
        }
        // Position data is reported twice on purpose of routing: to its own callback, and as type
        // 13 to the drawer and kCbIvs.
        IvsItem(body, 13, len);
        break;
    case kDataIvsPrefix3: {
        // Built from the frame record instead of the body, and sent to kCbIvs without going to the
        // drawer. The array is local, so the callback mustn't keep the pointer.
        const uint8_t record[3] = {frame->nExtByte436, frame->nExtByte437, frame->nExtByte438};
        if (auto fn = reinterpret_cast<PLAY_IVS_CALLBACK>(Function(kCbIvs, &user))) {
            fn(const_cast<uint8_t*>(record), 11, 3, m_nIvsFrameId.load(), 11, user);
        }
        break;
    }
    case kDataIvsPrefix16: {
        // Two 16-bit values lie at bytes 0 and 2, single bytes at 4 and 5, and a 32-bit value at
        // 12. Bytes 6 to 11 stay zero. The copies keep the machine's byte order.
        uint8_t record[16] = {};
        std::memcpy(record, &frame->nExtWord439, 2);
        std::memcpy(record + 2, &frame->nExtWord441, 2);
        record[4] = frame->nExtByte443;
        record[5] = frame->nExtByte444;
        const uint32_t value = frame->nExtValue445;
        std::memcpy(record + 12, &value, 4);
        if (auto fn = reinterpret_cast<PLAY_IVS_CALLBACK>(Function(kCbIvs, &user))) {
            fn(record, 12, 16, m_nIvsFrameId.load(), 12, user);
        }
        break;
    }
    case kDataIvsTrackEx: ParseIvs(body, len, 1); break;
    case kDataIvsTrackEx3: ParseIvs(body, len, 3); break;
    case kDataIvsTrackEx2:
        ParseIvs(body, len, 2);
        // Such a body goes out a second time, unparsed, as type 10, after the records the parser
        // reports.
        if (len > 0 && body && body[0] == 0xA1) {
            IvsItem(body, 10, len);
        }
        break;
    default: break;
    }
    return 0;
}

// Both callbacks fire when both are registered, unlike the watermark pair; just the extended one
// learns the result.
void CCallBackManager::FireFileRef(int result)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_FILEREF_CALLBACK>(Function(kCbFileRef, &user))) {
        fn(m_nPort, user);
    }
    if (auto fn = reinterpret_cast<PLAY_FILEREF_CALLBACK_EX>(Function(kCbFileRefEx, &user))) {
        fn(m_nPort, result, user);
    }
}

void CCallBackManager::FireDigitalSign(uint32_t frameId, int result)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_DIGITALSIGN_CALLBACK>(Function(kCbDigitalSign, &user))) {
        // The callback takes a signed id, so frame ids from 2147483648 upwards arrive as negative
        // numbers.
        fn(m_nPort, int(frameId), result, user);
    }
}

void CCallBackManager::FireFileTimeDone(uint32_t start, uint32_t end)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_FILETIMEDONE_CALLBACK>(Function(kCbFileTimeDone, &user))) {
        fn(m_nPort, start, end, user);
    }
}

void CCallBackManager::FireIndexProgress(float progress)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_INDEXPROGRESS_CALLBACK>(Function(kCbIndexProgress, &user))) {
        fn(m_nPort, progress, user);
    }
}

void CCallBackManager::FirePercent(int percent)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_PERCENT_CALLBACK>(Function(kCbPercent, &user))) {
        fn(m_nPort, percent, user);
    }
}

// The drawer paints first, so what the application draws on the same context lands on top of it.
int CCallBackManager::OnDraw(PLAY_HWND /*window*/, void* deviceContext, int region)
{
    if (m_pDrawer) {
        m_pDrawer->DrawIvs(deviceContext);
    }
    void* user = nullptr;
    // The plain callback has no region argument, so it is called for region 0 alone and needs no
    // enabling.
    if (region == 0) {
        if (auto fn = reinterpret_cast<PLAY_DRAW_CALLBACK>(Function(kCbDraw, &user))) {
            fn(m_nPort, deviceContext, user);
        }
    }
    // The range is tested before the flag is read. With region 0 enabled, both draw callbacks run
    // for the same paint.
    if (region >= 0 && region < kRegions && m_drawRegions[region].load()) {
        if (auto fn = reinterpret_cast<PLAY_DRAW_CALLBACK_EX>(Function(kCbDrawEx, &user))) {
            fn(m_nPort, region, deviceContext, user);
        }
    }
    return 0;
}

int CCallBackManager::OnEncodeInfo(int value, int /*type*/)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_ENCODEINFO_CALLBACK>(Function(kCbEncodeInfo, &user))) {
        // The callback gets 18 as its type whatever type the caller passed in.
        fn(m_nPort, value, 18, user);
    }
    return 0;
}

int CCallBackManager::OnDecodeInfo(const void* record)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_DECINFO_CALLBACK>(Function(kCbDecInfo, &user))) {
        // The callback's signature takes a plain pointer, hence the cast; the record itself still
        // belongs to the caller.
        fn(m_nPort, const_cast<void*>(record), user, 0);
    }
    return 0;
}

// ---- recording ----

void CCallBackManager::FireConvertEvent(int event, intptr_t second, intptr_t third)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_AVICONVERT_CALLBACK>(Function(kCbAviConvert, &user))) {
        // The user pointer comes before the last two values here, while the recording callbacks
        // below take it last.
        fn(m_nPort, event, user, second, third);
    }
}

void CCallBackManager::FireRecordNotify(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_DATARECORD_CALLBACK>(Function(kCbDataRecord, &user))) {
        // The four values pass through unchanged and nothing is copied, so a pointer carried in
        // one of them must stay valid during the call.
        fn(m_nPort, a, b, c, d, user);
    }
}

void CCallBackManager::FireSegmentNotify(intptr_t a, intptr_t b)
{
    void* user = nullptr;
    if (auto fn = reinterpret_cast<PLAY_SEGMENTRECORD_CALLBACK>(Function(kCbSegmentRecord, &user))) {
        // Works like FireRecordNotify with two values and a key of its own, so either callback can
        // be registered alone.
        fn(m_nPort, a, b, user);
    }
}

} // namespace klplay
