/*
 * Runs a port's recording and decides, for everything the frame path offers, whether the recorder
 * takes it. The start functions all pass through OpenRecord, which keeps the code the recording
 * was opened with; GetRecordRoute combines that code with the recorder's reported type into a
 * route. The Record methods compare against the route or type, so stream bytes, undecoded frames,
 * decoded pictures and sound each reach the recordings that want them. The pre-recording ring is
 * separate: its creation, use and removal happen under its own lock.
 */
#include "PlayGraph/CGraphRecording.h"

#include "Common/FrameTypes.h"
#include "Common/FilePath.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "SF_Platform/SFLastError.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

// Characters packed with the first in the highest byte: 0x53 0x41 0x56 0x49 reads SAVI, and the
// three-letter codes have a zero top byte. All are far above 12, the limit by which GetRecordRoute
// tells a re-encoding recording from a plain one.
constexpr uint32_t kCodeSAVI = 0x53415649u;
constexpr uint32_t kCodeSASF = 0x53415346u;
constexpr uint32_t kCodeSMP4 = 0x534D5034u;
constexpr uint32_t kCodeSTS = 0x00535453u;
constexpr uint32_t kCodeSPS = 0x00535053u;

// The re-encoding variant a recording switches to for merged multi-pictures.
uint32_t ReEncodeCode(int type)
{
    switch (type) {
    case 1: return kCodeSAVI;
    case 2: return kCodeSASF;
    case 5: return kCodeSMP4;
    case 9: return kCodeSTS;
    case 10: return kCodeSPS;
    // A type without a variant comes back unchanged, which RecordMultiPicture takes as no need to
    // reopen.
    default: return uint32_t(type);
    }
}

bool IsDecodedOnly(int encodeType)
{
    // RecordVideoFrame refuses these encode types and RecordPicture accepts them on the compressed
    // route. Both must use the same test, or a frame would be recorded twice or not at all.
    return encodeType == 11 || encodeType == 13 || encodeType == 129;
}

// Bilinear scaling of one 8-bit plane.
void ScalePlane(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstWidth,
                int dstHeight)
{
    // Source pixels per output pixel in 16.16 fixed point: 1920 to 1280 gives 98304, which is 1.5.
    // The shift is done in 64 bits because a size of 32768 would overflow an int. The target sizes
    // must not be zero.
    const int64_t stepX = (int64_t(srcWidth) << 16) / dstWidth;
    const int64_t stepY = (int64_t(srcHeight) << 16) / dstHeight;
    for (int y = 0; y < dstHeight; ++y) {
        // Pixel centres are aligned by adding half a step and taking off half a pixel (32768).
        // With a step of 1.5, row 0 samples at 0.25 and row 1 at 1.75. A step below 1 would start
        // negative, hence the clamp to 0.
        const int64_t fy = std::max<int64_t>(0, (y * stepY) + stepY / 2 - 32768);
        const int y0 = std::min(int(fy >> 16), srcHeight - 1);
        // At the bottom edge both rows become the last one, so nothing is read past the plane; the
        // columns are held in the same way.
        const int y1 = std::min(y0 + 1, srcHeight - 1);
        // The top 8 bits of the fraction are the weight of the lower row: 0.25 gives 64 of 256.
        const int wy = int(fy & 0xFFFF) >> 8;
        const uint8_t* r0 = src + size_t(y0) * size_t(srcStride);
        const uint8_t* r1 = src + size_t(y1) * size_t(srcStride);
        uint8_t* out = dst + size_t(y) * size_t(dstWidth);
        for (int x = 0; x < dstWidth; ++x) {
            const int64_t fx = std::max<int64_t>(0, (x * stepX) + stepX / 2 - 32768);
            const int x0 = std::min(int(fx >> 16), srcWidth - 1);
            const int x1 = std::min(x0 + 1, srcWidth - 1);
            const int wx = int(fx & 0xFFFF) >> 8;
            const int top = r0[x0] * (256 - wx) + r0[x1] * wx;
            const int bottom = r1[x0] * (256 - wx) + r1[x1] * wx;
            // Both weight pairs sum to 256, so the total is scaled by 65536; 32768 rounds it. The
            // largest total, 255 * 65536 plus the rounding, fits an int and gives 255.
            out[x] = uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
    }
}

// Three 8-bit planes in memory, each with a size and rows at least as long as it is wide.
bool HasScalablePlanes(const SF_YUV_FRAME& p)
{
    // ScalePlane reads one byte per sample, so 10-bit pictures and those not in memory are
    // refused.
    if (p.nFrameType != kPictureMemory || p.nBitDepth == 10) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (p.pPlane[i] == nullptr || p.nWidth[i] <= 0 || p.nHeight[i] <= 0 || p.nStride[i] < p.nWidth[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

CGraphRecording::CGraphRecording(CPlayGraph& graph)
    : m_graph(graph), m_pRecorder(CPlayFrontFactory::CreateRecorder(graph.GetPort()))
{
}

CGraphRecording::~CGraphRecording() = default;

// ---- starting and stopping ----

int CGraphRecording::OpenRecord(int type, const char* path, bool withListener)
{
    // The constructor may have got no recorder from the factory; the other methods allow for that
    // too.
    if (!m_pRecorder) {
        SFSetLastError(kErrorCreateRecorder);
        return 0;
    }
    if (path == nullptr || *path == 0) {
        // The front would fall back on the previous recording's path.
        SFSetLastError(kErrorRecorderOpen);
        return 0;
    }
    if (withListener && !m_pRecordListener) {
        m_pRecordListener = std::make_unique<CGraphRecordListener>(m_graph.GetCallBackManager());
    }
    // Cleared for each recording, so that its first merged multi-picture can again switch the
    // recorder to re-encoding.
    m_bMultiRecordStarted.store(0);
    // Stored before the recorder opens, because source threads read it in GetRecordRoute as soon
    // as a type is reported.
    m_nRecordOpenType.store(uint32_t(type));
    return m_pRecorder->Open(type, path, withListener ? m_pRecordListener.get() : nullptr);
}

int CGraphRecording::StartDataRecord(const char* path, int type)
{
    CreateFileDirectory(path);
    return OpenRecord(type, path, false);
}

int CGraphRecording::StartDataRecordEx(const char* path, int type, void* listener, void* user)
{
    CreateFileDirectory(path);
    // Registered before opening, so an event raised while the recorder opens already finds the
    // callback.
    m_graph.GetCallBackManager()->SetCallBack(kCbDataRecord, listener, user);
    return OpenRecord(type, path, true);
}

int CGraphRecording::SetSegmentRecordData(int megabytes, void* listener, void* user)
{
    // The callback stays registered even when there is no recorder and the answer is 0.
    m_graph.GetCallBackManager()->SetCallBack(kCbSegmentRecord, listener, user);
    if (!m_pRecorder) {
        return 0;
    }
    // Finished segments are reported through the graph's listener.
    if (!m_pRecordListener) {
        m_pRecordListener = std::make_unique<CGraphRecordListener>(m_graph.GetCallBackManager());
    }
    return m_pRecorder->SetSegmentSize(megabytes);
}

int CGraphRecording::StopDataRecord()
{
    // Without a recorder there is nothing to close, which counts as success.
    return m_pRecorder ? m_pRecorder->Close() : 1;
}

int CGraphRecording::StartAVIConvert(const char* path, void* callback, void* user)
{
    m_graph.GetCallBackManager()->SetCallBack(kCbAviConvert, callback, user);
    return OpenRecord(1, path, true);
}

int CGraphRecording::StartAVIResizeConvert(const char* path, int width, int height)
{
    CreateFileDirectory(path);
    // The size goes to the graph before the recorder opens, so it is in place for the first
    // picture. Type 4 takes decoded pictures, see GetRecordRoute.
    m_graph.ResolutionScale(width, height);
    return OpenRecord(4, path, false);
}

int CGraphRecording::GetRecordType()
{
    return m_pRecorder ? m_pRecorder->GetRecordType() : -1;
}

int CGraphRecording::WriteData(const uint8_t* data, int length)
{
    if (GetRecordType() != 3) {
        SFSetLastError(kErrorNoWritableRecord);
        return 0;
    }
    // Null data is accepted with length 0.
    if (data == nullptr && length != 0) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    SF_FRAME_INFO frame;
    // Everything but the data pointer and the length stays zero, as the caller's bytes come with
    // no frame description.
    std::memset(&frame, 0, sizeof(frame));
    frame.pFrameData = const_cast<uint8_t*>(data);
    frame.nFrameLen = uint32_t(length);
    m_pRecorder->Write(&frame, nullptr, nullptr);
    return 1;
}

int CGraphRecording::SetInt32(int key, int value)
{
    return m_pRecorder ? m_pRecorder->SetInt32(key, value) : -1;
}

// ---- pre-recording ----

IPreRecordFront* CGraphRecording::PreRecordRing()
{
    if (!m_pPreRecord) {
        m_pPreRecord.reset(CPlayFrontFactory::CreatePreRecord(m_graph.GetPort()));
        if (!m_pPreRecord) {
            SFSetLastError(kErrorNoMemory);
            return nullptr;
        }
        // Set once the ring exists. WritePreRecord reads this flag without the lock.
        m_bPreRecord.store(true);
    }
    return m_pPreRecord.get();
}

int CGraphRecording::SetupPrepareTime(int seconds, const char* folder)
{
    CSFAutoMutexLock lock(m_preRecordLock);
    IPreRecordFront* ring = PreRecordRing();
    return ring != nullptr ? ring->Setup(seconds, folder) : 0;
}

int CGraphRecording::StartPrepareRecord(const char* path)
{
    CSFAutoMutexLock lock(m_preRecordLock);
    IPreRecordFront* ring = PreRecordRing();
    return ring != nullptr ? ring->Start(path) : 0;
}

int CGraphRecording::StopPrepareRecord()
{
    CSFAutoMutexLock lock(m_preRecordLock);
    if (!m_pPreRecord) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    // The ring is stopped and removed under the lock, so no frame can be written into it
    // meanwhile. It goes even when stopping fails; the next setup or start makes a new one.
    const int r = m_pPreRecord->Stop();
    m_bPreRecord.store(false);
    m_pPreRecord.reset();
    if (r == 0) {
        SFSetLastError(kErrorFailed);
    }
    return r;
}

void CGraphRecording::WritePreRecord(const SF_FRAME_INFO* frame)
{
    // Spares the frame path the lock when there is no ring. The pointer is tested again under the
    // lock, because the ring can be removed between the two checks.
    if (!m_bPreRecord.load()) {
        return;
    }
    CSFAutoMutexLock lock(m_preRecordLock);
    if (m_pPreRecord) {
        m_pPreRecord->Write(frame);
    }
}

void CGraphRecording::Release()
{
    // The recorder is closed but kept, while the ring is destroyed.
    if (m_pRecorder) {
        m_pRecorder->Close();
    }
    CSFAutoMutexLock lock(m_preRecordLock);
    if (m_pPreRecord) {
        m_bPreRecord.store(false);
        m_pPreRecord->Stop();
        m_pPreRecord.reset();
    }
}

// ---- what the frame path hands the recorder ----

CGraphRecording::RecordRoute CGraphRecording::GetRecordRoute()
{
    // The same type can give two routes: type 5 opened plainly is kRecordCompressed, but once
    // RecordMultiPicture has stored 0x534D5034 as the open code it is kRecordPictures.
    const int type = GetRecordType();
    switch (type) {
    case -1: return kRecordNone;
    case 0: return kRecordRaw;
    case 3: return kRecordCaller;
    case 4:
    case 6:
    case 8:
    case 11: return kRecordPictures;
    default:
        // A re-encoding code records pictures although it reports its plain type.
        return m_nRecordOpenType.load() > 12 ? kRecordPictures : kRecordCompressed;
    }
}

void CGraphRecording::RecordStreamFrame(const SF_FRAME_INFO* frame)
{
    const int s = frame->nStreamType;
    if (s == 7 || s == 12 || s == 31 || s == 144 || s == 145) {
        return;
    }
    if (GetRecordRoute() == kRecordRaw) {
        m_pRecorder->Write(frame, nullptr, nullptr);
    }
}

int CGraphRecording::RecordStreamData(const uint8_t* bytes, uint32_t length)
{
    if (bytes != nullptr && length != 0 && GetRecordRoute() == kRecordRaw) {
        m_pRecorder->WriteData(bytes, int(length));
    }
    return 0;
}

// Three outcomes: 1 with the result set when the frame was recorded undecoded; 0 with the flag at
// 1 when it must first be merged; 0 with the flag at 0 when this path does not record it. The
// result is left untouched whenever 0 is returned.
int CGraphRecording::RecordVideoFrame(const SF_FRAME_INFO* frame, bool multiPicture, int* result, int* recordFlag)
{
    *recordFlag = 0;
    if (GetRecordRoute() != kRecordCompressed || IsDecodedOnly(frame->nEncodeType)) {
        return 0;
    }
    if (multiPicture) {
        *recordFlag = 1;
        return 0;
    }
    *result = RecordDataNoResize(frame);
    return 1;
}

int CGraphRecording::RecordDataNoResize(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        SF_LOG(2, "frame info is null!\n");
        return -1;
    }
    // With privacy recovery ever on, a frame that carries privacy data is recorded as its
    // restored privacy frame.
    if (m_graph.ProcessChain().IsPrivacyRecoverEver()) {
        // Call this on the source thread, the sole user of the recovery decoder. Without a
        // decoder, or when either step yields nothing, the frame is written as it came.
        if (IPrivateRecoverFront* privacy = m_graph.ProcessChain().PrivacyRecover()) {
            // Demixing takes a writable frame, so it works on a copy and the caller's frame stays
            // as it was for the fallback.
            SF_FRAME_INFO demixed = *frame;
            SF_FRAME_INFO restored;
            if (privacy->DemixProcess(&demixed) >= 0 && privacy->GetPrivacyFrame(&demixed, &restored) > 0) {
                m_pRecorder->Write(&restored, nullptr, nullptr);
                return 1;
            }
        }
    }
    m_pRecorder->Write(frame, nullptr, nullptr);
    return 1;
}

bool CGraphRecording::RecordPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture)
{
    // False leaves the picture with the caller. True means it has been written and its buffer
    // given back to the decoder, so the caller must not use it again.
    const RecordRoute route = GetRecordRoute();
    if (route != kRecordPictures && !(route == kRecordCompressed && IsDecodedOnly(frame->nEncodeType))) {
        return false;
    }
    SF_YUV_FRAME scaled = *picture;
    // The limit compares areas, not sides: with a maximum of 1280 x 720 (921600), a 2000 x 400
    // picture (800000) passes unscaled. Products are 64-bit to avoid overflow.
    const int maxWidth = m_graph.GetMaxPicWidth();
    const int maxHeight = m_graph.GetMaxPicHeight();
    const int width = picture->nWidth[0];
    const int height = picture->nHeight[0];
    // Pictures larger than the maximum size reach a resizing recorder at exactly that size.
    if (maxWidth > 1 && maxHeight > 1 && int64_t(width) * height > int64_t(maxWidth) * maxHeight &&
        HasScalablePlanes(*picture)) {
        // Made even so that the half-size chroma planes come out whole: 1281 becomes 1280.
        const int w = maxWidth & ~1;
        const int h = maxHeight & ~1;
        const size_t luma = size_t(w) * size_t(h);
        // One luma plane and two quarter-size chroma planes: 1280 x 720 needs 921600 + 2 * 230400
        // = 1382400 bytes. The buffer is reused by the next scaled picture.
        m_recordPicture.resize(luma * 3 / 2);
        uint8_t* y = m_recordPicture.data();
        ScalePlane(picture->pPlane[0], picture->nStride[0], width, height, y, w, h);
        for (int p = 1; p <= 2; ++p) {
            ScalePlane(picture->pPlane[p], picture->nStride[p], picture->nWidth[p], picture->nHeight[p],
                       y + luma + (p - 1) * luma / 4, w / 2, h / 2);
        }
        scaled.pPlane[0] = y;
        scaled.pPlane[1] = y + luma;
        scaled.pPlane[2] = y + luma + luma / 4;
        scaled.nStride[0] = scaled.nWidth[0] = w;
        scaled.nHeight[0] = h;
        scaled.nStride[1] = scaled.nStride[2] = scaled.nWidth[1] = scaled.nWidth[2] = w / 2;
        scaled.nHeight[1] = scaled.nHeight[2] = h / 2;
    }
    m_pRecorder->Write(frame, &scaled, nullptr);
    // Released after the write, because an unscaled copy still points at the decoder's planes. The
    // original is handed back, not the copy, whose planes may lie in the scaling buffer.
    m_graph.GetVideoDecode()->ReleaseBuffer(const_cast<SF_YUV_FRAME*>(picture), 0);
    return true;
}

bool CGraphRecording::RecordAudio(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm)
{
    // The raw and the caller's recordings hold stream bytes only: sound is played.
    const RecordRoute route = GetRecordRoute();
    if (route == kRecordNone || route == kRecordRaw || route == kRecordCaller) {
        return false;
    }
    m_pRecorder->Write(frame, nullptr, pcm);
    return true;
}

void CGraphRecording::RecordPrivateData(const SF_FRAME_INFO* frame)
{
    if (GetRecordType() == 11) {
        m_pRecorder->Write(frame, nullptr, nullptr);
    }
}

int CGraphRecording::RecordMultiPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture)
{
    const int type = GetRecordType();
    if (type < 0) {
        return 0;
    }
    // The exchange lets one call per recording do the switch.
    if (!m_bMultiRecordStarted.exchange(1)) {
        const uint32_t code = ReEncodeCode(type);
        if (code != uint32_t(type)) {
            // The new code makes GetRecordRoute answer kRecordPictures, so later frames are no
            // longer recorded undecoded. This holds until the next OpenRecord.
            m_nRecordOpenType.store(code);
            m_pRecorder->ReOpen(code);
        }
    }
    // Unlike RecordPicture, the picture is not released here and stays with the caller.
    if (m_pRecorder->Write(frame, picture, nullptr) < 0) {
        SF_LOG(2, "MultiWrite false,can't create record\n");
        return 0;
    }
    return 1;
}

} // namespace klplay
