/*
 * Keeps one decoder matched to the frames of a play port. For each frame DecodeBegin closes a
 * decoder that no longer fits, makes a new one at a key frame and finds an output buffer; Decode
 * then hands the frame on and closes the decoder on most errors. Settings, callbacks and the
 * decode key are stored here and given to each new decoder, so it can be replaced in mid-stream.
 * m_lock covers making and closing the decoder and the present and buffer calls, which reach
 * optional abilities through Side.
 */
#include "VideoDecode/CVideoDecode.h"

#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "Common/SFLog.h"
#include "SF_Platform/SFLastError.h"
#include "VideoDecode/DxvaDecode.h"
#include "VideoDecode/VideoDecoderTable.h"

#include <cstring>

namespace klplay {

namespace {

IVideoDecode* defaultCreate(int encodeType, int engine, void* sharedDevice, void* /*user*/)
{
    return CreateVideoDecoder(encodeType, engine, sharedDevice);
}

// Engines 2 and 3 need the platform-video library; 2 also its initialisation.
int defaultProbe(int engine, void* /*user*/)
{
    // Other engines pass without a probe.
    if (engine != DECODE_HW && engine != DECODE_HW_FAST) {
        return 1;
    }
    if (LoadDXVA2Library() != 1) {
        return 0;
    }
    const DXVA_API_TABLE* api = DxvaApi();
    // The conditional takes the whole or-expression: DECODE_HW_FAST gives 1 once the library is
    // loaded, DECODE_HW only if init also returns 0.
    return engine == DECODE_HW_FAST || (api != nullptr && api->init() == 0) ? 1 : 0;
}

// RefI and RefI2 form one key-frame family, the other key subtypes the other.
int keyFamily(int s)
{
    return s == kSubTypeRefI || s == kSubTypeRefI2 ? 1 : 0;
}

} // namespace

CVideoDecode::Hooks CVideoDecode::DefaultHooks()
{
    return Hooks{defaultCreate, defaultProbe, nullptr};
}

CVideoDecode::CVideoDecode(int port) : CVideoDecode(port, DefaultHooks()) {}

CVideoDecode::CVideoDecode(int port, const Hooks& hooks) : m_nPort(port), m_hooks(hooks) {}

CVideoDecode::~CVideoDecode()
{
    Close();
    delete[] m_pDecodeKey;
}

// Asks the decoder for an optional interface; null when there is no decoder or it offers none. The
// pointer travels as void*, so the type id and T must belong together: a wrong pair compiles and
// misreads the object.
template <class T> T* CVideoDecode::Side(int type) const
{
    void* side = nullptr;
    if (m_pDecoder != nullptr) {
        m_pDecoder->QueryInterface(type, &side);
    }
    return static_cast<T*>(side);
}

int CVideoDecode::PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source)
{
    // Held through the call, so that Close on another thread cannot delete the decoder while it
    // presents.
    CSFAutoMutexLock lock(m_lock);
    IPresent* p = Side<IPresent>(VDEC_IF_PRESENT);
    return p != nullptr ? p->PresentMain(picture, source) : 0;
}

int CVideoDecode::PresentSecond(SF_YUV_FRAME* picture, const SF_RECT* source)
{
    CSFAutoMutexLock lock(m_lock);
    IPresent* p = Side<IPresent>(VDEC_IF_PRESENT);
    return p != nullptr ? p->PresentSecond(picture, source) : 0;
}

int CVideoDecode::SetSecondWindow(PLAY_HWND* window)
{
    CSFAutoMutexLock lock(m_lock);
    IPresent* p = Side<IPresent>(VDEC_IF_PRESENT);
    return p != nullptr ? p->SetSecondWindow(window) : 0;
}

// Stores the callback even without a decoder, and CreateDecode registers it again on each new one.
// A null callback empties the region's entry. CreateDecode calls this with m_lock already held, so
// the lock has to admit the same thread twice.
int CVideoDecode::SetRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    if (region < 0 || region >= 64) {
        return 0;
    }
    CSFAutoMutexLock lock(m_lock);
    if (IPresent* p = Side<IPresent>(VDEC_IF_PRESENT)) {
        p->SetRenderCallback(callback, region);
    }
    m_renderCallbacks[region] = RenderCallback{callback, region};
    return 1;
}

int CVideoDecode::SetInt32(int key, int32_t value)
{
    switch (key) {
    case kKeyDecodeThreads: {
        if (value < 0) {
            return -1;
        }
        CSFAutoMutexLock lock(m_lock); // read while the reading thread makes a decoder
        // Only an open software H.26x decoder that did not start on a RefI frame is remade for a
        // new count; otherwise the value waits for the next decoder.
        if (m_pDecoder != nullptr && value != m_nThreadNum && m_nOpenSubType != kSubTypeRefI &&
            m_nEngine == DECODE_SW && IsH26xEncodeType(m_open.nEncodeType)) {
            m_nResetPending = 1;
        }
        m_nThreadNum = value;
        return 1;
    }
    case kKeyDecodeStrategy: {
        CSFAutoMutexLock lock(m_lock);
        // Refused while a decoder is open, since the strategy is handed over only when one is
        // made.
        if (m_pDecoder != nullptr || value < 0) {
            return 0;
        }
        m_nResetPending = 1;
        m_nStrategy = value;
        return 1;
    }
    case kKeySvcLayer: {
        if (value != 0 && value != 1) {
            return 0;
        }
        CSFAutoMutexLock lock(m_lock);
        // Applied to the running decoder at once, without a reset, and stored for the next one.
        if (m_pDecoder != nullptr) {
            m_pDecoder->SetInt32(kKeySvcLayer, value);
        }
        m_nSvcLayer = value;
        return 1;
    }
    case kKeyPlayDirection: {
        if (value != 0 && value != 1) {
            return 0;
        }
        CSFAutoMutexLock lock(m_lock); // a decoder being made takes the direction and the reset
        // Repeating the current direction costs nothing; a real change makes the next DecodeBegin
        // close the decoder.
        if (value != m_nReverse) {
            m_nResetPending = 1;
        }
        m_nReverse = value;
        return 1;
    }
    case kKeyDecodeEngine: {
        if (value < DECODE_SW || value > DECODE_MSDK) {
            return 0;
        }
        // Probed before anything is stored, so an engine that cannot run leaves the present choice
        // and decoder untouched.
        if ((value == DECODE_HW || value == DECODE_HW_FAST) &&
            (m_hooks.probeEngine == nullptr || m_hooks.probeEngine(value, m_hooks.user) == 0)) {
            return 0;
        }
        CSFAutoMutexLock lock(m_lock); // the reading thread makes a decoder by it
        if (value != m_nEngine) {
            m_nResetPending = 1;
        }
        // Both are set because ChooseEngine may lower m_nEngine for a stream, while
        // m_nRequestedEngine remembers what was asked for and lets a later stream return to it.
        m_nEngine = value;
        m_nRequestedEngine = value;
        return 1;
    }
    default:
        return 0;
    }
}

int CVideoDecode::GetInt32(int key, int32_t* value)
{
    if (key != kKeyPlayDirection || value == nullptr) {
        return 0;
    }
    *value = m_nReverse;
    return 1;
}

// Tells whether the open decoder can take this frame. Bit depth is compared record against record,
// not with the declared format, which TakePictureFormat has already dealt with.
bool CVideoDecode::FrameMatches(const SF_FRAME_INFO* frame) const
{
    if (frame->nEncodeType != m_open.nEncodeType || frame->nWidth != m_open.nWidth ||
        frame->nHeight != m_open.nHeight || FrameBitDepth(*frame) != m_nOpenFrameBitDepth) {
        return false;
    }
    if (!IsKeyFrame(frame)) {
        return true;
    }
    return keyFamily(frame->nFrameSubType) == keyFamily(m_nOpenSubType);
}

// H.26x key frames declare their picture format in their parameter sets: a change closes
// the decoder, so that the next one gets buffers of the new size. Without a declaration
// the frame record's bit depth holds, with 4:2:0 chroma.
bool CVideoDecode::TakePictureFormat(const SF_FRAME_INFO* frame, const VIDEO_DECODE_INPUT* input)
{
    if (IsKeyFrame(frame) && IsH26xEncodeType(frame->nEncodeType)) {
        PICTURE_FORMAT declared;
        if (m_probe.Probe(frame->nEncodeType, input->pData, input->nDataLen, &declared)) {
            // Closes only when one declared format replaces another. A first declaration following
            // a format taken from the frame record just updates m_format and keeps the decoder.
            if (m_pDecoder != nullptr && m_bFormatDeclared && !(declared == m_format)) {
                if (m_pListener != nullptr) {
                    m_pListener->OnDecoderClose(0);
                }
                Close();
            }
            // A new format may be logged again if it cannot be shown; the same one repeated at
            // each key frame stays silent.
            if (!(declared == m_format) || !m_bFormatDeclared) {
                m_bUnshownLogged = false;
            }
            m_format = declared;
            m_bFormatDeclared = true;
        }
    }
    // A declaration holds for the following H.26x frames until Reset. Without one the format is
    // rebuilt from each frame: a recorded depth of 10 gives 10, other values give 8.
    if (!m_bFormatDeclared || !IsH26xEncodeType(frame->nEncodeType)) {
        m_format = PICTURE_FORMAT{};
        m_format.nBitDepth = FrameBitDepth(*frame) == 10 ? 10 : 8;
    }
    if (m_format.Shown()) {
        return true;
    }
    if (!m_bUnshownLogged) {
        char name[32];
        SF_LOG(2, "port:%d, picture format %s cannot be shown (8 or 10 bits, YUV only): video not decoded\n", m_nPort,
               PictureFormatName(m_format, name, int(sizeof name)));
        m_bUnshownLogged = true;
    }
    return false;
}

// Returns 1 when decoder and buffer are ready for Decode, VDEC_ERR_FORMAT_NOT_SHOWN for a format
// that cannot be handed on, and -1 otherwise. The order matters: a pending reset and the format
// check may both close the decoder, and creation further down uses the format found here.
int CVideoDecode::DecodeBegin(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* /*picture*/)
{
    if (frame == nullptr || input == nullptr) {
        return -1;
    }
    // Carried out here, between frames, instead of in the setter. If this frame is no key frame,
    // frames are refused with -1 until one arrives.
    if (m_nResetPending) {
        Close();
    }
    if (!TakePictureFormat(frame, input)) {
        if (m_pDecoder != nullptr) {
            Close();
        }
        return VDEC_ERR_FORMAT_NOT_SHOWN;
    }
    if (m_pDecoder != nullptr) {
        // An SVAC key frame can bring its own key. It is stored before the match test, so a
        // decoder made for this same frame receives it too.
        if (IsSvacFrame(frame) && IsKeyFrame(frame) && FrameKeyLength(*frame) > 0) {
            SetDecodeKey(FrameKeyBytes(*frame), FrameKeyLength(*frame));
        }
        if (!FrameMatches(frame)) {
            if (m_pListener != nullptr) {
                m_pListener->OnDecoderClose(0);
            }
            Close();
        }
    }
    if (m_pDecoder == nullptr) {
        // A new decoder has no reference pictures, so it has to start at a key frame.
        if (!IsKeyFrame(frame)) {
            return -1;
        }
        ChooseEngine(frame);
        const int r = CreateDecode(frame);
        if (r < 0) {
            // A result of -7, or a failure of the software engine itself, is final for this frame.
            // Other failures are tried again below in software with the same frame.
            if (r == -7 || m_nEngine == DECODE_SW) {
                return -1;
            }
            SF_LOG(2, "Open HW Decoder Failed, DecodeType:%d. Switch to SW Decoder.\n", m_nEngine.load());
            // The requested engine changes as well; otherwise ChooseEngine would pick the failed
            // hardware again at the next creation. Software then stays until SetInt32 selects
            // another engine.
            m_nEngine = m_nRequestedEngine = DECODE_SW;
            m_nAllocatePlanes = 1;
            if (CreateDecode(frame) < 0) {
                SF_LOG(2, "Switch to SW Decoder, Open Failed.\n");
                return -1;
            }
        }
    }
    // A buffer supplied by the caller is used as it is; the pool is asked only when there is none.
    if (input->pOutBuffer == nullptr) {
        if (m_pRefGetter == nullptr) {
            return -1;
        }
        // 10-bit samples take two bytes; other chroma layouts are handed on as 4:2:0.
        const bool doubled = IsSvacFrame(frame) || IsSvac2Frame(frame) || m_format.nBitDepth == 10;
        // Width and height are both doubled, so a 1920x1080 10-bit frame asks for 3840x2160.
        m_pRefGetter->SetFrameSize(frame->nWidth * (doubled ? 2 : 1), frame->nHeight * (doubled ? 2 : 1));
        // The pool never waits: a miss grows it by a slot, so ask again.
        for (int attempt = 0; attempt < 4 && input->pOutBuffer == nullptr; ++attempt) {
            input->pOutBuffer = m_pRefGetter->GetRefFrame(nullptr, m_nAllocatePlanes);
        }
        if (input->pOutBuffer == nullptr) {
            return -1;
        }
    }
    // Decided by the key frame the decoder was opened on, not by the subtype of the current frame.
    if (m_nOpenSubType == kSubTypeRefI || m_nOpenSubType == kSubTypeRefI2) {
        input->nFlag = frame->nEncodeType == VIDEO_H265 ? 1 : 3;
    }
    return 1;
}

// Makes the decoder, passes on the stored settings, opens it, then adds the decode key and render
// callbacks. The lock is held throughout, so a setter on another thread runs either before the
// settings are copied or after the decoder is complete. Returns 1, -1 when the factory gives no
// decoder, or the negative result of Open.
int CVideoDecode::CreateDecode(const SF_FRAME_INFO* frame)
{
    CSFAutoMutexLock lock(m_lock);
    const int type = frame->nEncodeType;
    SF_LOG(5, "Create Video Decode type is %d\n", type);
    if (IsH264EncodeType(type)) {
        static const char* const names[] = {"DECODE_SW", "DECODE_HW", "DECODE_HW_FAST", "DECODE_MSDK"};
        // Read once, so the range test and the index use the same value. Engines 1 to 4 map to
        // names 0 to 3; others are logged under the first name.
        const int engine = m_nEngine;
        SF_LOG(5, "Create h264Decoder %s\n", names[(engine >= 1 && engine <= 4 ? engine : 1) - 1]);
    } else if (type == VIDEO_H265 && (m_nEngine == DECODE_HW || m_nEngine == DECODE_HW_FAST)) {
        SF_LOG(5, "Create h265Decoder %s\n", m_nEngine == DECODE_HW ? "DECODE_HW" : "DECODE_HW_FAST");
    }
    const bool hw = m_nEngine == DECODE_HW || m_nEngine == DECODE_HW_FAST || m_nEngine == DECODE_MSDK;
    // DECODE_HW gets no shared device even if one is set.
    void* device = m_nEngine == DECODE_HW_FAST || m_nEngine == DECODE_MSDK ? m_pSharedDevice : nullptr;
    m_pDecoder = m_hooks.create != nullptr ? m_hooks.create(type, m_nEngine, device, m_hooks.user) : nullptr;
    if (m_pDecoder == nullptr) {
        return -1;
    }
    if (m_nEngine == DECODE_HW_FAST) {
        // DecodeBegin passes this to GetRefFrame, so buffers for this engine are requested with 0;
        // CloseLocked puts it back to 1.
        m_nAllocatePlanes = 0;
    }
    m_pDecoder->SetInt32(kKeyDecodeThreads, m_nThreadNum);
    m_pDecoder->SetInt32(kKeyDecodeStrategy, m_nStrategy);
    m_pDecoder->SetInt32(kKeySvcLayer, m_nSvcLayer);
    m_pDecoder->SetInt32(kKeyPlayDirection, m_nReverse);
    m_pDecoder->SetInt32(kKeyDisplayBuffers, m_nDisplayBufCount);
    m_pDecoder->SetInt32(kKeyStreamMode, m_nStreamMode);
    m_pDecoder->SetInt32(kKeyDecoderHint, FrameDecoderHint(*frame) != 0 ? 1 : 0);
    m_pDecoder->SetCallBack(kKeyExtReceiver, m_pExtReceiver, nullptr);
    m_pDecoder->SetCallBack(kKeyDecodeListener, m_pListener, nullptr);
    // Leaves DECODE_HW and DECODE_HW_FAST. Stream mode 0 turns the close lock on, other modes turn
    // it off.
    if (hw && m_nEngine != DECODE_MSDK) {
        if (ISetLockCloseHW* l = Side<ISetLockCloseHW>(VDEC_IF_LOCK_CLOSE)) {
            l->SetLockClose(m_nStreamMode == 0 ? 1 : 0);
        }
    }
    const VIDEO_DECODE_OPEN_PARAM param{frame->nWidth, frame->nHeight, type, frame->nFrameRate, m_format.nBitDepth};
    const int r = m_pDecoder->Open(&param);
    if (r < 0) {
        // Deletes the decoder that failed to open, so m_pDecoder is null again and DecodeBegin can
        // retry in software. The lock is already held here.
        CloseLocked();
        return r;
    }
    // Recorded only after a successful Open; FrameMatches compares later frames with these values.
    m_open = param;
    m_nOpenFrameBitDepth = FrameBitDepth(*frame);
    m_nOpenSubType = frame->nFrameSubType;
    m_nDecodeType = type;
    // The new decoder has every setting given so far (the setters wait for the lock): a
    // reset asked for while there was no decoder is done. Kept, it would close this one at
    // the next frame, before a threaded decoder gave out a picture.
    m_nResetPending = 0;
    if (m_pDecodeKey != nullptr) {
        m_pDecoder->SetBuffer(kKeyDecodeKey, m_pDecodeKey, m_nKeyLen);
    }
    for (int i = 0; i < 64; ++i) {
        if (m_renderCallbacks[i].callback != nullptr) {
            SetRenderCallback(m_renderCallbacks[i].callback, m_renderCallbacks[i].region);
        }
    }
    return 1;
}

// Passes the frame to the decoder DecodeBegin prepared and returns its result. A negative result
// normally closes the decoder, after which DecodeBegin needs a key frame to go on.
int CVideoDecode::Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* picture)
{
    if (m_pDecoder == nullptr) {
        return -1;
    }
    const int r = m_pDecoder->Decode(frame, input, picture);
    if (r >= 0) {
        return r;
    }
    SF_LOG(2, "nRet:%d, pRef.index:%d, pOutParam.index:%d\n", r,
           input != nullptr && input->pOutBuffer != nullptr ? input->pOutBuffer->nIndex : -1,
           picture != nullptr ? picture->nBufIndex : -1);
    const bool hwEngine = m_nEngine == DECODE_HW || m_nEngine == DECODE_HW_FAST;
    // A decoder opened on RefI outside the two hardware engines survives an error and takes the
    // next frame; one opened on RefI2 does not.
    if (m_nOpenSubType == kSubTypeRefI && !hwEngine) {
        return r;
    }
    if (m_pListener != nullptr) {
        // Told before Close, while the decoder still exists. The argument is 1 after a decode
        // error and 0 when DecodeBegin replaces the decoder for a changed stream.
        m_pListener->OnDecoderClose(1);
    }
    Close();
    // These two results from hardware move the port to software for good, not just for this
    // stream. The failed frame is not decoded again: its error is returned and the software
    // decoder starts at the next key frame.
    if ((r == -6 || r == -8) && hwEngine) {
        SF_LOG(5, "Decode type:%d, nRet:%d, change to SW\n", m_nEngine.load(), r);
        m_nEngine = m_nRequestedEngine = DECODE_SW;
        m_nAllocatePlanes = 1;
    }
    return r;
}

int CVideoDecode::GetFrame(SF_YUV_FRAME* picture, int flag)
{
    IDecodeGetFrame* g = Side<IDecodeGetFrame>(VDEC_IF_GET_FRAME);
    return g != nullptr ? g->DecodeGetFrame(picture, flag) : -1;
}

// Settles the engine for the stream about to be opened. It starts from the requested engine each
// time, so a stream forced to software does not bind the next one. Requests other than the two
// hardware engines are left alone.
int CVideoDecode::ChooseEngine(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr || (m_nRequestedEngine != DECODE_HW && m_nRequestedEngine != DECODE_HW_FAST)) {
        return m_nEngine;
    }
    // In reverse, a GOP of 71 frames or a width of 3840 forces software; forward, neither does.
    // The remaining conditions hold in both directions, so hardware needs H.26x, nDeinterlace
    // equal to 2 and a stream type other than 145 and 13.
    const bool software = (m_nReverse == 1 && (m_nGopMax > 70 || frame->nWidth > 2880 || frame->nHeight > 2160)) ||
                          !IsH26xEncodeType(frame->nEncodeType) || frame->nStreamType == 145 ||
                          frame->nStreamType == 13 || frame->nDeinterlace != 2;
    if (software) {
        m_nEngine = DECODE_SW;
        m_nAllocatePlanes = 1;
    } else if (m_nRequestedEngine == DECODE_HW_FAST && m_pSharedDevice == nullptr) {
        m_nEngine = DECODE_HW;
        m_nAllocatePlanes = 1;
    } else {
        m_nEngine = m_nRequestedEngine.load();
    }
    return m_nEngine;
}

int CVideoDecode::CountGOP(const SF_FRAME_INFO* frame)
{
    if (frame == nullptr) {
        return 0;
    }
    const int s = frame->nFrameSubType;
    if (s == kSubTypeI || s == kSubTypeRefI || s == kSubTypeRefP || s == kSubTypeRefI2) {
        if (m_nGopCount > m_nGopMax) {
            m_nGopMax = m_nGopCount;
        }
        m_nGopCount = 1;
    } else if (m_nGopCount > 0) {
        ++m_nGopCount;
    }
    return m_nGopCount;
}

// Prepares the port for another stream. Direction, stream mode and the learned format go; engine,
// thread count, decode key and callbacks stay.
void CVideoDecode::Reset()
{
    m_nReverse = 0;
    m_nStreamMode = 0;
    Close();
    // Drops the remembered parameter sets, so those of the old stream cannot describe the new one.
    m_probe.Reset();
    m_format = PICTURE_FORMAT{};
    m_bFormatDeclared = false;
    m_bUnshownLogged = false;
}

// The caller must hold m_lock. The decoder is owned here and deleted; m_format is kept, because
// TakePictureFormat and DecodeBegin close a decoder while still working with the format. Without a
// decoder it just clears the state, including a pending reset.
void CVideoDecode::CloseLocked()
{
    if (m_pDecoder != nullptr) {
        m_pDecoder->Close();
        delete m_pDecoder;
        m_pDecoder = nullptr;
        if (m_pRefGetter != nullptr) {
            // Comes after the delete, when the decoder can no longer be using the pool's buffers
            // as references.
            m_pRefGetter->ResetRefStates();
        }
    }
    m_nResetPending = 0;
    m_nAllocatePlanes = 1;
    m_open = VIDEO_DECODE_OPEN_PARAM{};
    m_nOpenFrameBitDepth = 0;
}

void CVideoDecode::Close()
{
    CSFAutoMutexLock lock(m_lock);
    CloseLocked();
}

int CVideoDecode::Present(SF_YUV_FRAME* picture)
{
    // Pictures without a type or a surface ID have nothing to copy from a surface.
    if (picture == nullptr || picture->nFrameType == kPictureNone || PictureSurfaceID(*picture) == 0) {
        return 0;
    }
    CSFAutoMutexLock lock(m_lock);
    IPresent* p = Side<IPresent>(VDEC_IF_PRESENT);
    return p != nullptr ? p->CopyToMemory(picture) : 0;
}

int CVideoDecode::GetFreeBuffer(SF_YUV_FRAME* target)
{
    CSFAutoMutexLock lock(m_lock);
    IReleaseBuffer* r = Side<IReleaseBuffer>(VDEC_IF_RELEASE_BUFFER);
    // A decoder without this interface counts as having a free buffer, and so does having no
    // decoder at all.
    return r == nullptr || r->GetFreeBuffer(target) > 0 ? 1 : 0;
}

int CVideoDecode::LockGPUBuffer(SF_YUV_FRAME* target)
{
    CSFAutoMutexLock lock(m_lock);
    // Checked separately because a null interface means success below: no decoder gives 0, a
    // decoder that needs no locking gives 1.
    if (m_pDecoder == nullptr) {
        return 0;
    }
    IReleaseBuffer* r = Side<IReleaseBuffer>(VDEC_IF_RELEASE_BUFFER);
    return r == nullptr || r->LockGPUBuffer(target) > 0 ? 1 : 0;
}

int CVideoDecode::UnlockGPUBuffer(SF_YUV_FRAME* target)
{
    CSFAutoMutexLock lock(m_lock);
    if (m_pDecoder == nullptr) {
        return 0;
    }
    IReleaseBuffer* r = Side<IReleaseBuffer>(VDEC_IF_RELEASE_BUFFER);
    return r == nullptr || r->UnlockGPUBuffer(target) > 0 ? 1 : 0;
}

int CVideoDecode::IsBufferBusy()
{
    CSFAutoMutexLock lock(m_lock);
    IReleaseBuffer* r = Side<IReleaseBuffer>(VDEC_IF_RELEASE_BUFFER);
    return r != nullptr ? r->IsBufferBusy() : 0;
}

int CVideoDecode::ReleaseBuffer(SF_YUV_FRAME* picture, int flag)
{
    if (picture == nullptr || PictureSurfaceID(*picture) == 0 || picture->nFrameType == kPictureNone) {
        return 0;
    }
    // Only the low byte counts: 0x100 is treated like 0 and the release goes ahead, while 1 holds
    // back a kPictureSurface2 picture, and a kPictureSurface one under DECODE_MSDK.
    const bool low = (flag & 0xFF) != 0;
    if ((picture->nFrameType == kPictureSurface2 && low) ||
        (picture->nFrameType == kPictureSurface && low && m_nEngine == DECODE_MSDK)) {
        return 0;
    }
    CSFAutoMutexLock lock(m_lock);
    IReleaseBuffer* r = Side<IReleaseBuffer>(VDEC_IF_RELEASE_BUFFER);
    return r != nullptr ? r->ReleaseBuffer(picture) : 0;
}

// Returns 1 only for a changed key. The key goes to the running decoder, if there is one, and a
// private copy is kept for later decoders, so the caller's buffer is not needed afterwards.
int CVideoDecode::SetDecodeKey(const uint8_t* key, int length)
{
    if (key == nullptr || length <= 0) {
        SFSetLastError(kErrorParameter);
        return 0;
    }
    CSFAutoMutexLock lock(m_lock);
    // Comparing lengths first keeps memcmp within the stored copy. An unchanged key is reported as
    // 0 with kErrorFailed and does not disturb the decoder.
    if (length == m_nKeyLen && std::memcmp(key, m_pDecodeKey, size_t(length)) == 0) {
        SFSetLastError(kErrorFailed);
        return 0;
    }
    if (m_pDecoder != nullptr) {
        m_pDecoder->SetBuffer(kKeyDecodeKey, key, length);
    }
    uint8_t* copy = new uint8_t[size_t(length)];
    std::memcpy(copy, key, size_t(length));
    // Freed only after the copy is made, so key may point into the stored key itself.
    delete[] m_pDecodeKey;
    m_pDecodeKey = copy;
    m_nKeyLen = length;
    return 1;
}

int CVideoDecode::SetColor(int brightness, int contrast, int saturation, int hue)
{
    CSFAutoMutexLock lock(m_lock);
    IPresent* p = Side<IPresent>(VDEC_IF_PRESENT);
    return p != nullptr ? p->SetColor(brightness, contrast, saturation, hue) : 0;
}

int CVideoDecode::SetThrowFrameMode(int level)
{
    IThrowFrame* t = Side<IThrowFrame>(VDEC_IF_THROW_FRAME);
    return t != nullptr ? t->SetThrowFrameMode(level) : 0;
}

int CVideoDecode::CanThrowFrame()
{
    IThrowFrame* t = Side<IThrowFrame>(VDEC_IF_THROW_FRAME);
    return t != nullptr ? t->CanThrowFrame() : 0;
}

// The argument is ignored; the decoder is given the current play direction instead.
int CVideoDecode::SetThrowFrameFlag(int /*flag*/)
{
    IThrowFrame* t = Side<IThrowFrame>(VDEC_IF_THROW_FRAME);
    return t != nullptr ? t->SetThrowFrameFlag(m_nReverse) : 0;
}

} // namespace klplay
