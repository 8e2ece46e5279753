/*
 * Wraps a hardware decoder from the companion library, whose three entry points are kept in one
 * table shared under g_lock. LoadDXVA2Library must have succeeded before Open, which only reads
 * that table. Open copies the settings made so far into a creation record, then asks the new
 * decoder for its decode interface and, with a shared device, its present interface. The surface,
 * window and colour calls go through the present interface, while DecodeGetFrame works only
 * without a device.
 */
#include "VideoDecode/DxvaDecode.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace klplay {

namespace {

std::mutex g_lock;
const DXVA_API_TABLE* g_source = nullptr;
DXVA_API_TABLE g_table{};
bool g_loaded = false;

} // namespace

int LoadDXVA2Library()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_loaded) {
        return 1;
    }
    DXVA_API_TABLE api{};
    if (g_source != nullptr) {
        api = *g_source;
    } else {
        void* module = CLoadDependLibrary::LoadLibrary("libhwdecode_dxva.so");
        if (module == nullptr) {
            SF_LOG(2, "Load Dxvadec failed.\n");
            return -1;
        }
        api.init = reinterpret_cast<HWDXVA_INIT_FN>(dlsym(module, "hwdxva_init"));
        api.create = reinterpret_cast<HWDXVA_CREATE_FN>(dlsym(module, "hwdxva_create"));
        api.release = reinterpret_cast<HWDXVA_RELEASE_FN>(dlsym(module, "hwdxva_release"));
    }
    // Checked before g_table is written, so DxvaApi cannot hand out a table with a null entry.
    if (api.init == nullptr || api.create == nullptr || api.release == nullptr) {
        return -1;
    }
    g_table = api;
    g_loaded = true;
    return 1;
}

const DXVA_API_TABLE* DxvaApi()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_loaded ? &g_table : nullptr;
}

void SetDxvaApiSource(const DXVA_API_TABLE* source)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_source = source;
    // DxvaApi answers null from here until LoadDXVA2Library runs again, so an Open in between
    // returns -1.
    g_loaded = false;
}

CDxvaDecode::~CDxvaDecode()
{
    Close();
}

// These values are only stored. The library sees them when Open builds its creation record, so a
// change made while a decoder is open waits for the next Open.
int CDxvaDecode::SetInt32(int key, int32_t value)
{
    switch (key) {
    case kKeyPlayDirection:
        m_nReverse = value;
        return 1;
    case kKeyDecoderHint:
        m_nHint = value;
        return 1;
    case kKeyStreamMode:
        m_nStreamMode = value;
        return 0;
    case kKeyDisplayBuffers:
        m_nSurfaces = value;
        return 0;
    default:
        return 0;
    }
}

int CDxvaDecode::Open(const VIDEO_DECODE_OPEN_PARAM* param)
{
    const DXVA_API_TABLE* api = DxvaApi();
    if (api == nullptr || param == nullptr) {
        return -1;
    }
    HWDXVA_CREATE create;
    std::memset(&create, 0, sizeof(create));
    create.nWidth = param->nWidth;
    create.nHeight = param->nHeight;
    // H.265 is passed as its four characters with 'H' in the lowest byte, which makes 0x35363248.
    // Any other encode type is passed as 2.
    create.nCodec = param->nEncodeType == VIDEO_H265 ? int32_t('H' | '2' << 8 | '6' << 16 | '5' << 24) : 2;
    create.pSharedDevice = m_pDevice;
    create.nReverse = m_nReverse;
    create.nHint = m_nHint;
    create.nLockClose = m_nLockClose;
    // Stream mode together with direction 1 asks for 80 surfaces, whatever count was set. With a
    // count of 5, stream mode 1 and direction 1 give 80, but direction 0 gives 5.
    create.nSurfaces = m_nStreamMode != 0 && m_nReverse == 1 ? 80 : m_nSurfaces;
    create.nBitDepth = param->nBitDepth;
    HWDXVA_DECODER* decoder = nullptr;
    const int r = api->create(&create, &decoder);
    if (r != 0) {
        return r;
    }
    if (decoder == nullptr) {
        return -1;
    }
    m_pDecoder = decoder;
    void* side = nullptr;
    // A query that writes nothing leaves side null, and Decode then refuses with -1.
    decoder->query(decoder, 1, &side);
    m_pDecode = static_cast<HWDXVA_DECODE_IF*>(side);
    if (m_pDevice != nullptr) {
        // Cleared first, so that a failed second query cannot leave the decode interface to be
        // taken for the present one.
        side = nullptr;
        decoder->query(decoder, 2, &side);
        m_pPresent = static_cast<HWDXVA_PRESENT_IF*>(side);
    }
    return 1;
}

int CDxvaDecode::Decode(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* out)
{
    if (m_pDecode == nullptr || input == nullptr || out == nullptr) {
        return -1;
    }
    HWDXVA_DECODE record;
    std::memset(&record, 0, sizeof(record));
    // Without an output buffer the record keeps its zeros: null planes, no state pointer and
    // buffer index 0.
    if (SF_REF_FRAME* b = input->pOutBuffer) {
        record.pPlane[0] = b->pY;
        record.pPlane[1] = b->pU;
        record.pPlane[2] = b->pV;
        record.nBufIndex = b->nIndex;
        record.pState = b->pState;
    }
    record.nWidth = frame != nullptr ? frame->nWidth : 0;
    record.nHeight = frame != nullptr ? frame->nHeight : 0;
    record.pData = input->pData;
    record.nDataLen = input->nDataLen;
    record.nThrowMode = m_nThrowMode;
    record.nThrowFlag = m_nThrowFlag;
    int r = -1;
    try {
        r = m_pDecode->decode(m_pDecode, &record, out);
    } catch (...) {
        r = -1;
    }
    // The library reports success as 0, which becomes the full input length, so callers see the
    // data as wholly consumed.
    if (r == 0) {
        return input->nDataLen;
    }
    SF_LOG(2, "dxva2 decode failed.\n");
    // A shortage of surfaces gets its own log line, but the caller receives the same -1 as for
    // other failures.
    if (r == -11) {
        SF_LOG(2, "surface num is too less.\n");
    }
    return -1;
}

// Asks for a held picture by sending a record with no data. The result is 0 when a picture came
// out, 1 when the call worked but gave none, and -1 on failure or when a shared device is in use.
int CDxvaDecode::DecodeGetFrame(SF_YUV_FRAME* out, int /*reserved*/)
{
    if (m_pDevice != nullptr || m_pDecode == nullptr || out == nullptr) {
        return -1;
    }
    HWDXVA_DECODE record;
    std::memset(&record, 0, sizeof(record));
    int r = -1;
    try {
        r = m_pDecode->decode(m_pDecode, &record, out);
    } catch (...) {
        SF_LOG(2, "dxvadec occur exception.\n");
        r = -1;
    }
    if (r == 0) {
        return out->nFrameType != kPictureNone ? 0 : 1;
    }
    SF_LOG(2, "dxva2 decode failed.\n");
    if (r == -11) {
        SF_LOG(2, "surface num is too less.\n");
    }
    return -1;
}

int CDxvaDecode::Close()
{
    if (m_pDecoder == nullptr) {
        return 1;
    }
    const DXVA_API_TABLE* api = DxvaApi();
    if (api == nullptr) {
        return -1;
    }
    // Both interface pointers came from this decoder, so they are cleared along with it and later
    // calls fall into their null checks.
    api->release(m_pDecoder);
    m_pDecoder = nullptr;
    m_pDecode = nullptr;
    m_pPresent = nullptr;
    // The throw settings and the lock-close flag go back to their defaults and must be set again
    // for the next stream. Direction, hint, stream mode and surface count are kept for the next
    // Open.
    m_nThrowMode = 1;
    m_nThrowFlag = 0;
    m_nLockClose = 0;
    return 1;
}

// The result is 0 whether or not the type is known, and an unknown type leaves *out untouched.
// Callers should set *out to null first and test it afterwards. The casts matter because each base
// interface has its own address inside the object, which a plain this stored in a void pointer
// would lose.
int CDxvaDecode::QueryInterface(int type, void** out)
{
    if (out == nullptr) {
        return 0;
    }
    switch (type) {
    case VDEC_IF_GET_FRAME:
        *out = static_cast<IDecodeGetFrame*>(this);
        break;
    case VDEC_IF_PRESENT:
        *out = static_cast<IPresent*>(this);
        break;
    case VDEC_IF_RELEASE_BUFFER:
        *out = static_cast<IReleaseBuffer*>(this);
        break;
    case VDEC_IF_THROW_FRAME:
        *out = static_cast<IThrowFrame*>(this);
        break;
    case VDEC_IF_LOCK_CLOSE:
        *out = static_cast<ISetLockCloseHW*>(this);
        break;
    default:
        break;
    }
    return 0;
}

int CDxvaDecode::ReleaseBuffer(SF_YUV_FRAME* picture)
{
    return m_pPresent == nullptr || picture == nullptr
               ? -1
               : Done(m_pPresent->giveBack(m_pPresent, PictureSurfaceID(*picture)));
}

int CDxvaDecode::GetFreeBuffer(SF_YUV_FRAME* target)
{
    return m_pPresent == nullptr ? -1 : Done(m_pPresent->freeBuffer(m_pPresent, target));
}

int CDxvaDecode::UnlockGPUBuffer(SF_YUV_FRAME* target)
{
    return m_pPresent == nullptr ? -1 : Done(m_pPresent->unlock(m_pPresent, target));
}

int CDxvaDecode::LockGPUBuffer(SF_YUV_FRAME* target)
{
    return m_pPresent == nullptr ? -1 : Done(m_pPresent->lock(m_pPresent, target));
}

int CDxvaDecode::IsBufferBusy()
{
    // With no present interface there are no surfaces to wait for, so the answer is 0 and not the
    // -1 of the neighbouring calls.
    return m_pPresent == nullptr ? 0 : m_pPresent->busy(m_pPresent);
}

int CDxvaDecode::PresentMain(SF_YUV_FRAME* picture, const SF_RECT* source)
{
    return m_pPresent == nullptr || picture == nullptr
               ? -1
               : Done(m_pPresent->show(m_pPresent, PictureSurfaceID(*picture), source));
}

int CDxvaDecode::PresentSecond(SF_YUV_FRAME* picture, const SF_RECT* source)
{
    return m_pPresent == nullptr || picture == nullptr
               ? -1
               : Done(m_pPresent->showSecond(m_pPresent, PictureSurfaceID(*picture), source));
}

int CDxvaDecode::SetSecondWindow(PLAY_HWND* window)
{
    // The handle is passed on by value, so the pointer has to be checked before it is read.
    return m_pPresent == nullptr || window == nullptr ? -1 : Done(m_pPresent->setSecondWindow(m_pPresent, *window));
}

int CDxvaDecode::CopyToMemory(SF_YUV_FRAME* picture)
{
    return m_pPresent == nullptr ? -1 : Done(m_pPresent->copyToMemory(m_pPresent, picture));
}

int CDxvaDecode::SetRenderCallback(ISFVideoRenderCallback* callback, int region)
{
    return m_pPresent == nullptr ? -1 : Done(m_pPresent->renderCallback(m_pPresent, callback, region));
}

int CDxvaDecode::SetColor(int brightness, int contrast, int saturation, int hue)
{
    if (m_pPresent == nullptr) {
        return -1;
    }
    // The library's answer is not looked at here: 0 only says that the values were handed over.
    m_pPresent->colour(m_pPresent, brightness, contrast, saturation, hue);
    return 0;
}

int CDxvaDecode::SetThrowFrameMode(int level)
{
    // Takes effect with the next Decode, which copies the mode and the flag into its record.
    m_nThrowMode = level;
    return 1;
}

int CDxvaDecode::CanThrowFrame()
{
    if (m_pDecoder == nullptr) {
        return 0;
    }
    // Starts at 0, so a decoder that writes no value counts as able to throw frames. Only 32 and
    // 64 give 0.
    int value = 0;
    m_pDecoder->value(m_pDecoder, &value);
    return value == 32 || value == 64 ? 0 : 1;
}

int CDxvaDecode::SetThrowFrameFlag(int flag)
{
    m_nThrowFlag = flag;
    return 1;
}

int CDxvaDecode::SetLockClose(int flag)
{
    // Read by Open alone and cleared by Close, so it has to be set before each Open that needs it.
    m_nLockClose = flag;
    return 1;
}

} // namespace klplay
