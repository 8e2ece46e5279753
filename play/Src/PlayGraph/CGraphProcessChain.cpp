/*
 * Turns a decoded picture into what is shown, in two stages. ProcessPicture runs an in-memory
 * 8-bit picture through a fixed table of steps, where a step that changes it writes into a fresh
 * buffer from the play method and the next step reads that buffer. PresentPicture later passes the
 * picture through the started algorithm slots of the main holder, renders it, and repeats this
 * from the same input for a second fisheye view. The setters store settings in atomics or under
 * small locks, or forward them to a slot holder. Key frames tie the stages together:
 * UpdateAlgorithmSize resizes the holders and applies the stream's fog and fisheye hints.
 */
#include "PlayGraph/CGraphProcessChain.h"

#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "Common/Frame.h"
#include "Common/SFLog.h"
#include "ImageProcessor/CDeHazeProc.h"
#include "ImageProcessor/CFisheyeProc.h"
#include "ImageProcessor/CImageProcessor.h"
#include "ImageProcessor/CScaleSymbol.h"
#include "ImageProcessor/CVideoMosaic.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"

#include <atomic>
#include <cstring>
#include <new>

namespace klplay {

namespace {

// The slot numbers of an algorithm holder. Their order is also the processing order, because
// RunAlgorithms counts from kDehaze up to kMosaic; renumbering them changes which algorithm sees
// the output of which.
enum { kDehaze = 0, kSharpen = 1, kIvse = 2, kStable = 3, kFisheye = 4, kSplit = 5, kMosaic = 6 };

bool IsSurface(const SF_YUV_FRAME& p)
{
    return p.nFrameType == kPictureSurface || p.nFrameType == kPictureSurface2;
}

} // namespace

CGraphProcessChain::CGraphProcessChain(CPlayGraph& graph) : m_graph(graph) {}

CGraphProcessChain::~CGraphProcessChain() = default;

// ---- picture buffers ----

// A fresh picture buffer of the play method's supply laid out for width x height with the
// given strides: in the buffer's own three regions when they are large enough, else the
// planes one after the other from its start (a rotated picture is wider than the buffer's
// rows). -1 when there is no buffer or the picture does not fit it.
int CGraphProcessChain::GetProcessBuffer(const SF_YUV_FRAME* like, int width, int height, int lumaStride,
                                         int chromaStride, SF_YUV_FRAME* out)
{
    // The chroma width is rounded up, so a picture 1081 wide needs a chroma stride of at least
    // 541.
    if (width <= 0 || height <= 0 || lumaStride < width || chromaStride < (width + 1) / 2) {
        return -1;
    }
    SF_REF_FRAME* b = m_graph.GetPlayMethod()->GetRefFrame(like != nullptr ? like->pPlane[0] : nullptr, 1);
    // The room of a plane is measured below as the distance to the next plane, so the buffer must
    // hold Y, U and V in rising address order.
    if (b == nullptr || b->pY == nullptr || b->pU <= b->pY || b->pV <= b->pU) {
        return -1;
    }
    const int chromaRows = (height + 1) / 2;
    const size_t lumaBytes = size_t(lumaStride) * size_t(height);
    const size_t chromaBytes = size_t(chromaStride) * size_t(chromaRows);
    const size_t lumaRoom = size_t(b->pU - b->pY);
    const size_t uRoom = size_t(b->pV - b->pU);
    // No plane follows V to measure against, so its room comes from its own stride and line count,
    // and a value of zero or less counts as no room.
    const size_t vRoom = size_t(b->nStrideV > 0 ? b->nStrideV : 0) * size_t(b->nLinesV > 0 ? b->nLinesV : 0);
    *out = like != nullptr ? *like : SF_YUV_FRAME{};
    // Each plane has to fit its own region here. The second layout needs only the sum to fit,
    // which works because the three rooms lie back to back from pY.
    if (lumaBytes <= lumaRoom && chromaBytes <= uRoom && chromaBytes <= vRoom) {
        out->pPlane[0] = b->pY;
        out->pPlane[1] = b->pU;
        out->pPlane[2] = b->pV;
    } else if (lumaBytes + 2 * chromaBytes <= lumaRoom + uRoom + vRoom) {
        out->pPlane[0] = b->pY;
        out->pPlane[1] = b->pY + lumaBytes;
        out->pPlane[2] = b->pY + lumaBytes + chromaBytes;
    } else {
        SF_LOG(2, "process buffer too small for %dx%d\n", width, height);
        return -1;
    }
    out->nStride[0] = lumaStride;
    out->nStride[1] = out->nStride[2] = chromaStride;
    out->nWidth[0] = width;
    out->nWidth[1] = out->nWidth[2] = (width + 1) / 2;
    out->nHeight[0] = height;
    out->nHeight[1] = out->nHeight[2] = chromaRows;
    out->nFrameType = kPictureMemory;
    // The index names the new buffer and not the one copied from the input picture, so the record
    // stays matched to the memory its planes point into.
    out->nBufIndex = b->nIndex;
    out->nSurfaceID = 0; // not the decoder's: releasing it is the pool's business
    out->nBitDepth = 8;
    return 0;
}

// ---- the chain ----

namespace {

// Keeps a decoded buffer from being handed out again while the picture in it is used.
class HeldBuffer {
public:
    explicit HeldBuffer(SF_REF_FRAME* buffer) : m_state(buffer != nullptr ? buffer->pState : nullptr)
    {
        if (m_state != nullptr) {
            // The earlier state is remembered and put back by the destructor, so holding a buffer
            // that was already marked in use does not free it at the end of the scope.
            m_old = std::atomic_ref<int32_t>(*m_state).exchange(1);
        }
    }
    ~HeldBuffer()
    {
        if (m_state != nullptr) {
            std::atomic_ref<int32_t>(*m_state).store(m_old);
        }
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

private:
    int32_t* m_state;
    int32_t m_old = 0;
};

} // namespace

// Decodes the second field from the bytes the first decode left over and joins both into a picture
// of double height. Answers 1 when the picture was replaced, 0 when it stands as it is, and -1
// when no buffer was available or the merge failed.
int CGraphProcessChain::WeaveFields(SF_FRAME_INFO* frame, const VIDEO_DECODE_INPUT* input, int taken,
                                    SF_YUV_FRAME* picture)
{
    SF_REF_FRAME* first = input->pOutBuffer;
    const int h = picture->nHeight[0];
    // The weave applies only when input bytes remain, the picture lies in the buffer the input
    // supplied, and it is at most half the height the frame announces. With an announced height of
    // 576, a decoded height of 288 passes (2 * 288 is not above 576), while a full 576 lines gives
    // 1152 and is left alone.
    if (picture->nFrameType != kPictureMemory || taken <= 0 || taken >= input->nDataLen || first == nullptr ||
        picture->nBufIndex != first->nIndex || IsSvacFrame(frame) || IsSvac2Frame(frame) || h <= 0 ||
        2 * h > int(frame->nHeight) || picture->nBitDepth == 10) {
        return 0;
    }
    // The first field must stay held while two more buffers are requested, one for the second
    // field and one for the woven result; otherwise the supply could hand its memory out again
    // before the merge reads it.
    const HeldBuffer holdFirst(first);
    VIDEO_DECODE_INPUT rest = *input;
    // The taken count is what the first decode consumed, so the second field starts there. With
    // 1000 bytes of input and 600 taken, the copy describes the last 400; the caller's input
    // record is not changed.
    rest.pData += taken;
    rest.nDataLen -= taken;
    rest.pOutBuffer = m_graph.GetPlayMethod()->GetRefFrame(picture->pPlane[0], 1);
    if (rest.pOutBuffer == nullptr) {
        return -1;
    }
    SF_YUV_FRAME second;
    std::memset(&second, 0, sizeof(second));
    if (m_graph.GetVideoDecode()->DecodeBegin(frame, &rest, &second) <= 0 ||
        m_graph.GetVideoDecode()->Decode(frame, &rest, &second) <= 0 || second.nFrameType != kPictureMemory ||
        second.nWidth[0] != picture->nWidth[0] || second.nHeight[0] != h) {
        return 0; // the first field alone
    }
    // With deinterlacing on, the second field alone is handed on at field height and nothing is
    // woven.
    if (frame->nDeinterlace != 0) {
        // The record describes the picture handed on.
        *picture = second;
        frame->nHeight = uint16_t(second.nHeight[0]);
        return 1;
    }
    // The second field's buffer is held as well before the target is requested, so that the merge
    // cannot be given one of its own sources to write into.
    const HeldBuffer holdSecond(rest.pOutBuffer);
    SF_YUV_FRAME woven;
    if (GetProcessBuffer(nullptr, picture->nWidth[0], 2 * h, picture->nStride[0], picture->nStride[1], &woven) < 0 ||
        CImageProcessor::MergeFields(picture, &second, &woven) < 0) {
        return -1;
    }
    *picture = woven;
    return 1;
}

// Takes over a changed rotation setting for the coming pictures. In play direction 1 the change
// waits for a frame of sub type 0, 18 or 19; in the other directions it applies at once. Rotate
// reads the value kept here, not the setting.
void CGraphProcessChain::ApplyRotationSetting(const SF_FRAME_INFO* frame)
{
    const int setting = m_graph.GetRotateSetting();
    if (setting == m_graph.GetRotation()) {
        return;
    }
    int32_t direction = 0;
    m_graph.GetVideoDecode()->GetInt32(kKeyPlayDirection, &direction);
    const int sub = frame->nFrameSubType;
    // Backward, a group of pictures is not rotated half-way.
    if (direction != 1 || sub == 0 || sub == 18 || sub == 19) {
        m_graph.KeepRotation(setting);
    }
}

// The chain a decoded in-memory picture passes, in order. Step 1, the weave of a picture
// decoded as two fields, runs in the decoder's path (WeaveFields); a failure of step n
// makes ProcessPicture answer -n.
const CGraphProcessChain::Step CGraphProcessChain::kChain[8] = {
    &CGraphProcessChain::WeaveLines,   // 2: the lines of a field-coded picture as two fields
    &CGraphProcessChain::Rotate,       // 3: the set rotation, else the stream's
    &CGraphProcessChain::StretchLuma,  // 4: picture quality
    &CGraphProcessChain::AdjustColour, // 5: brightness, contrast, saturation and hue
    &CGraphProcessChain::CallerMosaic, // 6: the regions the caller's function gives
    &CGraphProcessChain::ScaleDown,    // 7: to the maximum picture size
    &CGraphProcessChain::DrawTexts,    // 8: the texts of the 276-byte overlay record
    &CGraphProcessChain::PaintItems,   // 9: the caller's overlay items
};

// Runs the chain over one picture and replaces the picture and the frame's size when a step
// produced a new one. Answers 0 when done or when there is nothing to do, and minus the step
// number on failure, so a failed Rotate gives -3. After a failure the decoder's buffer is released
// and the picture is marked kPictureNone, so the caller must not show it.
int CGraphProcessChain::ProcessPicture(SF_FRAME_INFO* frame, SF_YUV_FRAME* picture)
{
    if (frame == nullptr || picture == nullptr) {
        return 0;
    }
    if (picture->nFrameType != kPictureMemory) {
        if (picture->nFrameType == kPictureSurface) {
            UpdateAlgorithmSize(frame, picture);
        }
        return 0;
    }
    // This runs before the 10-bit exit and before the chain, so the algorithm slots and the
    // rotation are kept up to date even for pictures the steps skip, and the size recorded is the
    // decoded one.
    UpdateAlgorithmSize(frame, picture);
    ApplyRotationSetting(frame);
    if (picture->nBitDepth == 10) {
        return 0; // the picture operations work on 8-bit planes
    }
    // The work goes on in a copy, because picture has to keep naming the decoder's buffer until
    // that buffer is released.
    SF_YUV_FRAME current = *picture;
    int step = kFirstChainStep;
    for (const Step run : kChain) {
        SF_YUV_FRAME next;
        // A step answers 0 when it has nothing to do, 1 when next holds its result, and a negative
        // value on failure. Only a 1 moves the chain on to the new buffer, so steps that are
        // switched off cost no copy.
        const int r = (this->*run)(frame, &current, &next);
        if (r < 0) {
            SF_LOG(2, "process yuv failed. FrameID:%d\n", int(frame->nFrameID));
            m_graph.GetVideoDecode()->ReleaseBuffer(picture, 0);
            picture->nFrameType = kPictureNone;
            return -step;
        }
        if (r > 0) {
            current = next;
        }
        ++step;
    }
    // Each step that answers 1 has written into a buffer other than its input, so a changed luma
    // pointer shows that the result lives elsewhere. The decoder's buffer can then be released;
    // with an unchanged pointer it is still the picture and must be kept.
    if (current.pPlane[0] != picture->pPlane[0]) {
        m_graph.GetVideoDecode()->ReleaseBuffer(picture, 0);
        *picture = current;
        // The frame's record describes the picture handed on (rotated or scaled).
        frame->nWidth = uint16_t(current.nWidth[0]);
        frame->nHeight = uint16_t(current.nHeight[0]);
    }
    return 0;
}

int CGraphProcessChain::GetSameLayoutBuffer(const SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    return GetProcessBuffer(in, in->nWidth[0], in->nHeight[0], in->nStride[0], in->nStride[1], out);
}

// ---- the steps ----

int CGraphProcessChain::WeaveLines(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    // Acts only for encode types 129 and 130 with deinterlacing off. Fewer than four lines are
    // passed over, since the halved chroma planes would be left with less than one line per field.
    if (frame->nDeinterlace != 0 || (frame->nEncodeType != 129 && frame->nEncodeType != 130) || in->nHeight[0] < 4) {
        return 0;
    }
    // Even and odd lines as two fields, woven.
    SF_YUV_FRAME first = *in;
    // A field is described without copying, by doubling the strides and halving the heights. A
    // picture of 576 lines with a stride of 704 becomes two fields of 288 lines with a stride of
    // 1408, the second starting 704 bytes further on.
    for (int i = 0; i < 3; ++i) {
        first.nStride[i] = in->nStride[i] * 2;
        first.nHeight[i] = in->nHeight[i] / 2;
    }
    SF_YUV_FRAME second = first;
    for (int i = 0; i < 3; ++i) {
        second.pPlane[i] = in->pPlane[i] + in->nStride[i];
    }
    if (GetSameLayoutBuffer(in, out) < 0) {
        return -1;
    }
    return CImageProcessor::MergeFields(&first, &second, out) < 0 ? -1 : 1;
}

int CGraphProcessChain::Rotate(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    // A kept rotation of -1 means that none is set, and the angle in the frame's record is used. A
    // set value of 0 therefore also suppresses the stream's own rotation.
    int rotation = m_graph.GetRotation();
    if (rotation == -1) {
        rotation = frame->nRotationAngle;
    }
    if (rotation == 0) {
        return 0;
    }
    if (rotation < 0 || rotation > 3) {
        SF_LOG(4, "unknown rotateType %d\n", rotation);
        return 0;
    }
    // Rotations 1 and 3 exchange width and height, and 2 keeps them.
    const bool swap = rotation != 2;
    const int dw = swap ? in->nHeight[0] : in->nWidth[0];
    const int dh = swap ? in->nWidth[0] : in->nHeight[0];
    // The rotation writes the planes packed from the buffer's start.
    if (GetProcessBuffer(in, dw, dh, dw, dw / 2, out) < 0) {
        return -1;
    }
    // GetProcessBuffer may have placed the planes in the buffer's separate regions, so the chroma
    // pointers are set again for the packed layout. For 1920x1080 turned to 1080x1920 the luma
    // takes 2073600 bytes and each chroma plane 518400, which puts V at offset 2592000. This fits
    // in either layout, because both leave room for the sum of the planes.
    out->pPlane[1] = out->pPlane[0] + size_t(dw) * size_t(dh);
    out->pPlane[2] = out->pPlane[1] + size_t(dw / 2) * size_t(dh / 2);
    return CImageProcessor::RotateAngle(in, out, rotation) < 0 ? -1 : 1;
}

int CGraphProcessChain::StretchLuma(const SF_FRAME_INFO* /*frame*/, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (m_graph.GetPicQuality() == 0) {
        return 0;
    }
    if (GetSameLayoutBuffer(in, out) < 0) {
        return -1;
    }
    return CImageProcessor::LumaStretch(in, out) < 0 ? -1 : 1;
}

int CGraphProcessChain::AdjustColour(const SF_FRAME_INFO* /*frame*/, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    const int brightness = m_graph.GetBrightness();
    const int contrast = m_graph.GetContrast();
    const int saturation = m_graph.GetSaturation();
    const int hue = m_graph.GetHue();
    // These are the neutral values; with all four in place the step is skipped without a copy.
    // Note that AdjustColor takes contrast before brightness and hue before saturation.
    if (brightness == 0 && contrast == 128 && saturation == 64 && hue == 0) {
        return 0;
    }
    if (GetSameLayoutBuffer(in, out) < 0) {
        return -1;
    }
    return CImageProcessor::AdjustColor(in, out, contrast, brightness, hue, saturation) < 0 ? -1 : 1;
}

int CGraphProcessChain::CallerMosaic(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    MosaicCallback callback = nullptr;
    void* user = nullptr;
    // The function and its user value are copied together under the lock, so a change by
    // StartMosaic cannot pair one caller's function with another's value. The call itself is made
    // after the lock is released, so the function may set or stop the mosaic without blocking on
    // it.
    if (m_nMosaicType.load() == 2) {
        CSFAutoMutexLock guard(m_mosaicLock);
        callback = reinterpret_cast<MosaicCallback>(m_pMosaicCallback);
        user = m_pMosaicUser;
    }
    if (callback == nullptr) {
        return 0;
    }
    MOSAIC_REGION_LIST list;
    std::memset(&list, 0, sizeof(list));
    callback(m_graph.GetPort(), int(frame->nFrameID), &list, user);
    // A count outside 0 to 32 is treated as an empty list, which keeps the mosaic from reading
    // regions the caller did not give.
    if (list.count < 0 || list.count > 32) {
        list.count = 0;
    }
    if (GetSameLayoutBuffer(in, out) < 0) {
        return -1;
    }
    // An empty list (or no block size) still gives the copied picture.
    CImageProcessor::Mosaic(in, out, &list);
    return 1;
}

int CGraphProcessChain::ScaleDown(const SF_FRAME_INFO* /*frame*/, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    const int w = in->nWidth[0];
    const int h = in->nHeight[0];
    const int maxWidth = m_graph.GetMaxPicWidth();
    const int maxHeight = m_graph.GetMaxPicHeight();
    // The limit compares areas, not sides, in 64 bits so the products cannot overflow. With a
    // limit of 1280x720 (921600 pixels) a picture of 1920x400 (768000) passes unscaled, while
    // 1920x1080 is brought to exactly 1280x720.
    if (maxWidth <= 0 || maxHeight <= 0 || int64_t(w) * h <= int64_t(maxWidth) * maxHeight) {
        return 0;
    }
    // The stride is rounded up to a multiple of 16: a maximum width of 1000 gives 1008, and 504
    // for the chroma planes.
    const int stride = (maxWidth + 15) & ~15;
    if (GetProcessBuffer(in, maxWidth, maxHeight, stride, stride / 2, out) < 0) {
        return -1;
    }
    SCALE_HANDLE* handle = nullptr;
    CScaleSymbol::Instance()->CreateScale(w, h, in->nStride[0], maxWidth, maxHeight, stride, PIX_FMT_YUV420P,
                                          PIX_FMT_YUV420P, &handle);
    // The handle is the sign of success here; it lives for this one picture and is destroyed
    // whether or not the scaling worked.
    if (handle == nullptr) {
        return -1;
    }
    const int r = CScaleSymbol::Instance()->Scale(handle, out, in);
    CScaleSymbol::Instance()->DestroyScale(handle);
    return r < 0 ? -1 : 1;
}

int CGraphProcessChain::DrawTexts(const SF_FRAME_INFO* frame, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    YUV_OSD_INFO info;
    {
        // The record is copied under the lock and drawn from the copy, so SetYUVOSDInfo never
        // waits for the drawing and a half-written record is never drawn.
        CSFAutoMutexLock guard(m_osdLock);
        std::memcpy(&info, m_osdInfo, sizeof(info));
    }
    if (!CGraphOverlay::HasTexts(info)) {
        return 0;
    }
    if (!m_pOverlay) {
        m_pOverlay.reset(new (std::nothrow) CGraphOverlay);
    }
    if (!m_pOverlay || GetSameLayoutBuffer(in, out) < 0) {
        return -1;
    }
    return m_pOverlay->DrawTexts(info, in, out, frame->nFrameRate) < 0 ? -1 : 1;
}

int CGraphProcessChain::PaintItems(const SF_FRAME_INFO* /*frame*/, SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    const int w = in->nWidth[0];
    const int h = in->nHeight[0];
    {
        CSFAutoMutexLock guard(m_osdLock);
        if (!m_bOsdEx) {
            return 0;
        }
        if (!m_pOverlay) {
            m_pOverlay.reset(new (std::nothrow) CGraphOverlay);
            if (!m_pOverlay) {
                return -1;
            }
            m_nOsdChanged = 1;
        }
        // Rendering the items is separate from painting them: they are rendered again only after a
        // setter ran or when the picture size differs from the one they were rendered for. Other
        // pictures go straight to Paint with the stored result.
        if (m_nOsdChanged || !m_pOverlay->IsSizedFor(w, h)) {
            // The caller's items are read under the lock that their setter takes.
            YUV_OSD_INFO_EX ex;
            ex.fontPath = static_cast<const char*>(m_osdEx[0]);
            ex.items = static_cast<const YUV_OSD_ITEM*>(m_osdEx[1]);
            // The third entry is pointer-sized but carries the item count, so just the bytes of
            // the count are copied out of it.
            std::memcpy(&ex.count, &m_osdEx[2], sizeof(ex.count));
            m_nOsdChanged = 0;
            if (!m_pOverlay->RenderItems(ex, w, h)) {
                return 0;
            }
        }
    }
    if (!m_pOverlay->HasItems()) {
        return 0;
    }
    if (GetSameLayoutBuffer(in, out) < 0) {
        return -1;
    }
    return m_pOverlay->Paint(in, out) < 0 ? -1 : 1;
}

// ---- algorithm picture size ----

void CGraphProcessChain::UpdateAlgorithmSize(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture)
{
    // Size changes and the stream's fog and fisheye hints are taken from key frames only; other
    // frames leave the holders untouched.
    if (!IsKeyFrame(frame)) {
        return;
    }
    if (frame->nFisheyeInstallStyle == 4) {
        m_nFisheyeStartType.store(3);
    }
    const int w = picture->nWidth[0];
    const int h = picture->nHeight[0];
    const int s = picture->nStride[0];
    IVideoAlgorithmFront* main = m_pMainHolder.load();
    IVideoAlgorithmFront* second = m_pSecondHolder.load();
    // The size is compared with the one kept at an earlier key frame. The play method is cleared
    // before the holders are resized when fisheye, dehaze, IVSE or stabilization is running, and
    // the new size is kept last so that the next key frame compares equal.
    if (w != m_graph.GetPicWidth() || h != m_graph.GetPicHeight()) {
        if (main != nullptr && (main->IsStart(kFisheye) || main->IsStart(kDehaze) || main->IsStart(kIvse) ||
                                main->IsStart(kStable))) {
            m_graph.GetPlayMethod()->Clear();
        }
        if (main != nullptr) {
            main->Resize(w, h, s);
        }
        if (second != nullptr) {
            second->Resize(w, h, s);
        }
        m_graph.KeepPictureSize(w, h, s);
    } else if (s != m_graph.GetPicStride()) {
        // Only the stride changed here. The IVSE slot receives the stride in its start record, so
        // it is stopped and started again to learn the new one.
        m_graph.KeepPictureSize(w, h, s);
        if (main != nullptr && main->IsStart(kIvse)) {
            ALGORITHM_SIZE_PARAM size{w, h, s};
            main->Stop(kIvse);
            main->Start(kIvse, &size, nullptr);
        }
    }
    if (frame->nFogFlag == 1) {
        const int mode = frame->nFogThMode;
        IVideoAlgorithmFront* holder = MainAlgorithm();
        if (holder == nullptr) {
            return;
        }
        // Mode 0 starts dehazing regardless of the caller, mode 1 respects an earlier StopDeHaze,
        // and mode 2 stops it. The parameters are passed on afterwards in each of these cases.
        if (mode == 0 || (mode == 1 && !m_bDehazeStopped.load())) {
            ALGORITHM_SIZE_PARAM size{w, h, 0};
            holder->Start(kDehaze, &size, nullptr);
        } else if (mode == 2) {
            holder->Stop(kDehaze);
        }
        DEHAZE_PARAM params{{frame->nFogAirLightIntensity, frame->nFogThIntensity, frame->nFogAirLightMode,
                             frame->nFogThMode}};
        holder->SetParams(kDehaze, 0, &params, nullptr);
    }
}

// ---- presentation ----

int CGraphProcessChain::PresentPicture(SF_YUV_FRAME* picture, const SF_FRAME_INFO* frame, SF_YUV_FRAME shown[2])
{
    shown[0] = *picture;
    if (picture->nFrameType != kPictureMemory && !IsSurface(*picture)) {
        m_graph.GetVideoRender()->Render(picture, 0);
        return 0;
    }
    const int frameNumber = frame != nullptr ? int(frame->nFrameID) : 0;
    // The holder is loaded directly instead of through MainAlgorithm, so presenting a picture
    // never creates one; without a holder the picture is rendered as it came.
    if (IVideoAlgorithmFront* main = m_pMainHolder.load()) {
        RunAlgorithms(main, picture, &shown[0], picture->nFrameType == kPictureMemory ? frameNumber : 0, true);
    }
    m_graph.GetVideoRender()->Render(&shown[0], 0);
    IVideoAlgorithmFront* second = m_pSecondHolder.load();
    if (second == nullptr || !second->IsStart(kFisheye)) {
        return 1;
    }
    // The second view starts again from the original picture, not from the main view's output,
    // since that may already be unrolled by the main fisheye slot. Region 16 is the one
    // FisheyeSecondRegion sets up.
    shown[1] = *picture;
    RunAlgorithms(second, picture, &shown[1], frameNumber, false);
    m_graph.GetVideoRender()->Render(&shown[1], 16);
    return 2;
}

// Chains the started slots, each reading the result of the one before. A slot whose Process fails
// is left out and the next one works on the same input; a failure to get an output buffer or to
// set parameters ends the chain. In both cases out receives the last good picture, or the input if
// no slot succeeded.
int CGraphProcessChain::RunAlgorithms(IVideoAlgorithmFront* holder, SF_YUV_FRAME* in, SF_YUV_FRAME* out,
                                      int frameNumber, bool main)
{
    SF_YUV_FRAME current = *in;
    for (int slot = kDehaze; slot <= kMosaic; ++slot) {
        if (!holder->IsStart(slot)) {
            continue;
        }
        SF_YUV_FRAME next = current;
        if (IsSurface(current) && slot == kFisheye) {
            FISHEYE_OPT_PARAM size;
            std::memset(&size, 0, sizeof(size));
            if (holder->SetParams(kFisheye, 1, &size, nullptr) < 0) {
                SF_LOG(2, "Process VideoAlgorithm failed, Get fisheye output size failed.\n");
                break;
            }
            if (m_graph.GetVideoDecode()->GetFreeBuffer(&next) == 0) {
                SF_LOG(2, "Process VideoAlgorithm failed, GetFreeBuffer failed.\n");
                break;
            }
            if (m_graph.GetVideoDecode()->LockGPUBuffer(&current) == 0) {
                SF_LOG(2, "LockGPUBuffer error\n");
                continue;
            }
            if (holder->Process(slot, &current, &next) < 0) {
                SF_LOG(2, "Process VideoAlgorithm failed. type:%d\n", slot);
                continue;
            }
            if (m_graph.GetVideoDecode()->UnlockGPUBuffer(&current) == 0) {
                SF_LOG(2, "UnlockGPUBuffer error\n");
                continue;
            }
        } else {
            // The mosaic slot is told the frame number and port before each picture, so that its
            // regions can be matched to the frame being processed.
            if (slot == kMosaic) {
                int32_t id = frameNumber;
                int32_t port = m_graph.GetPort();
                if (holder->SetParams(kMosaic, 4, &id, &port) < 0) {
                    SF_LOG(2, "Process VideoAlgorithm failed, Set mosaic frame id failed.\n");
                    break;
                }
            }
            if (holder->GetOutBuffer(&next) < 0) {
                SF_LOG(2, "Process VideoAlgorithm failed, GetFreeBuffer failed.\n");
                break;
            }
            if (holder->Process(slot, &current, &next) < 0) {
                SF_LOG(2, "Process VideoAlgorithm failed. type:%d\n", slot);
                continue;
            }
        }
        // Only the main view reports its output size, and only when it changes. StopFisheye zeroes
        // the stored size, so the first picture after a restart is reported even if it has the
        // same dimensions as before.
        if (main && slot == kFisheye &&
            (next.nWidth[0] != m_nFisheyeOutWidth.load() || next.nHeight[0] != m_nFisheyeOutHeight.load())) {
            m_nFisheyeOutWidth.store(next.nWidth[0]);
            m_nFisheyeOutHeight.store(next.nHeight[0]);
            // The size-change callbacks, as for a key frame of the new size.
            SF_FRAME_INFO resized;
            std::memset(&resized, 0, sizeof(resized));
            resized.nFrameType = kPictureMemory;
            resized.nWidth = uint16_t(next.nWidth[0]);
            resized.nHeight = uint16_t(next.nHeight[0]);
            m_graph.GetCallBackManager()->CheckEncodeChange(&resized);
        }
        current = next;
    }
    *out = current;
    return 1;
}

// ---- algorithm slots ----

IVideoAlgorithmFront* CGraphProcessChain::MainAlgorithm()
{
    // A holder that exists is returned without the lock. Otherwise it is created under the lock,
    // where the second check keeps two threads from making one each, and it is published only
    // after Resize so that readers without the lock find it sized. After a failed creation the
    // next call tries again.
    if (IVideoAlgorithmFront* holder = m_pMainHolder.load()) {
        return holder;
    }
    CSFAutoMutexLock guard(m_algorithmLock);
    if (!m_pAlgorithm) {
        m_pAlgorithm.reset(CPlayFrontFactory::CreateVideoAlgorithm(m_graph.GetPort()));
        if (m_pAlgorithm && m_graph.GetPicWidth() > 0) {
            m_pAlgorithm->Resize(m_graph.GetPicWidth(), m_graph.GetPicHeight(), m_graph.GetPicStride());
        }
        m_pMainHolder.store(m_pAlgorithm.get());
    }
    return m_pAlgorithm.get();
}

int CGraphProcessChain::StartDeHaze()
{
    // Clearing the flag lets fog mode 1 of the stream start dehazing again at later key frames.
    // The holder's calls answer 0 for success, which this and the similar methods below turn into
    // 1.
    m_bDehazeStopped.store(0);
    IVideoAlgorithmFront* holder = MainAlgorithm();
    ALGORITHM_SIZE_PARAM size{m_graph.GetPicWidth(), m_graph.GetPicHeight(), 0};
    return holder != nullptr && holder->Start(kDehaze, &size, nullptr) == 0 ? 1 : 0;
}

int CGraphProcessChain::SetDehazeParams(int lightValue, int lightOn, int autoRun)
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    DEHAZE_PARAM params{{lightValue, 1, lightOn, autoRun}};
    return holder != nullptr && holder->SetParams(kDehaze, 0, &params, nullptr) == 0 ? 1 : 0;
}

int CGraphProcessChain::StopDeHaze()
{
    // The flag is set before the slot is stopped, so that a key frame with fog mode 1 arriving in
    // between does not start it again.
    m_bDehazeStopped.store(1);
    IVideoAlgorithmFront* holder = MainAlgorithm();
    return holder != nullptr && holder->Stop(kDehaze) == 0 ? 1 : 0;
}

int CGraphProcessChain::StartSharpening(void* parameters, void* extra)
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    return holder != nullptr && holder->Start(kSharpen, parameters, extra) == 0 ? 1 : 0;
}

int CGraphProcessChain::StopSharpening()
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    return holder != nullptr && holder->Stop(kSharpen) == 0 ? 1 : 0;
}

int CGraphProcessChain::StartIVSE()
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    ALGORITHM_SIZE_PARAM size{m_graph.GetPicWidth(), m_graph.GetPicHeight(), m_graph.GetPicStride()};
    return holder != nullptr && holder->Start(kIvse, &size, nullptr) == 0 ? 1 : 0;
}

int CGraphProcessChain::SetIVSEParams(void* parameters, void* extra)
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    return holder != nullptr && holder->SetParams(kIvse, 0, parameters, extra) == 0 ? 1 : 0;
}

int CGraphProcessChain::StopIVSE()
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    return holder != nullptr && holder->Stop(kIvse) == 0 ? 1 : 0;
}

int CGraphProcessChain::StartStabilization()
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    ALGORITHM_SIZE_PARAM size{m_graph.GetPicWidth(), m_graph.GetPicHeight(), m_graph.GetPicStride()};
    return holder != nullptr && holder->Start(kStable, &size, nullptr) == 0 ? 1 : 0;
}

int CGraphProcessChain::StopStabilization()
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    return holder != nullptr && holder->Stop(kStable) == 0 ? 1 : 0;
}

// Starts the fisheye slot of the given holder from the kept picture size and the stored start and
// function types. Without maxOutput the output is limited to 1280x1024. The caller must have
// stored the types beforehand, as StartFisheyeEx does.
int CGraphProcessChain::StartFisheyeIn(IVideoAlgorithmFront* holder, void* channels, int channelCount,
                                       const int* maxOutput)
{
    if (holder == nullptr) {
        return 0;
    }
    FISHEYE_START_PARAM start;
    std::memset(&start, 0, sizeof(start));
    start.width = m_graph.GetPicWidth();
    start.height = m_graph.GetPicHeight();
    start.startType = m_nFisheyeStartType.load();
    start.funcType = m_nFisheyeFuncType.load();
    start.channelParam = static_cast<FISHEYE_CHANNEL_PARAM*>(channels);
    start.channelNum = channelCount;
    start.maxOutputWidth = maxOutput != nullptr ? maxOutput[0] : 1280;
    start.maxOutputHeight = maxOutput != nullptr ? maxOutput[1] : 1024;
    start.surfaceOutput = m_graph.GetVideoDecode()->GetDecodeEngine() == 3 ? 1 : 0;
    return holder->Start(kFisheye, &start, nullptr) == 0 ? 1 : 0;
}

int CGraphProcessChain::StartFisheye()
{
    return StartFisheyeIn(MainAlgorithm(), nullptr, 0, nullptr);
}

int CGraphProcessChain::StartFisheyeEx(int startType, int funcType, void* channels, int channelCount,
                                       const int* maxOutput)
{
    // A start type of 3 set by the stream's mounting stays.
    if (m_nFisheyeStartType.load() != 3) {
        m_nFisheyeStartType.store(startType);
    }
    m_nFisheyeFuncType.store(funcType);
    return StartFisheyeIn(MainAlgorithm(), channels, channelCount, maxOutput);
}

int CGraphProcessChain::OptFisheyeParams(int operation, void* parameters)
{
    if (parameters == nullptr) {
        return 0;
    }
    auto* options = static_cast<FISHEYE_OPT_PARAM*>(parameters);
    SF_LOG(5, "OptParam.originX:%d,originY:%d,radius:%d\n", options->originX, options->originY, options->radius);
    int rendered = -1;
    // Operation 0 goes to the renderer as well as to the slot. For modes 26 to 30 the renderer's
    // answer decides the result, for the others the slot's does.
    if (operation == 0) {
        rendered = m_graph.GetVideoRender()->SetFishRenderParam(options->originX, options->originY, options->radius,
                                                      options->value24, options->mode, 180);
    }
    IVideoAlgorithmFront* holder = MainAlgorithm();
    const int r = holder != nullptr ? holder->SetParams(kFisheye, operation, parameters, nullptr) : -1;
    if (options->mode >= 26 && options->mode <= 30) {
        // Views the renderer draws itself.
        m_nFisheyeOutWidth.store(0);
        m_nFisheyeOutHeight.store(0);
        return rendered == 0 ? 1 : 0;
    }
    return r == 0 ? 1 : 0;
}

int CGraphProcessChain::FisheyeEptzUpdate(void* parameters, int secondRegion)
{
    // The second holder is not created on demand: without an enabled second region the update
    // answers 0.
    IVideoAlgorithmFront* holder = secondRegion ? m_pSecondHolder.load() : MainAlgorithm();
    return holder != nullptr && holder->SetParams(kFisheye, 2, parameters, nullptr) == 0 ? 1 : 0;
}

// Turns the second fisheye view on or off. Enabling creates its holder once, starts it and sets
// its parameters; disabling stops the slot but keeps the holder, so enabling again reuses it.
int CGraphProcessChain::FisheyeSecondRegion(PLAY_HWND window, void* parameters, int enable)
{
    IVideoAlgorithmFront* second = m_pSecondHolder.load();
    if (enable) {
        if (second == nullptr) {
            CSFAutoMutexLock guard(m_algorithmLock);
            if (!m_pAlgorithmSecond) {
                m_pAlgorithmSecond.reset(CPlayFrontFactory::CreateVideoAlgorithm(m_graph.GetPort()));
                if (m_pAlgorithmSecond && m_graph.GetPicWidth() > 0) {
                    m_pAlgorithmSecond->Resize(m_graph.GetPicWidth(), m_graph.GetPicHeight(),
                                               m_graph.GetPicStride());
                }
            }
            second = m_pAlgorithmSecond.get();
        }
        if (second == nullptr) {
            return 0;
        }
        if (!StartFisheyeIn(second, nullptr, 0, nullptr) || second->SetParams(kFisheye, 0, parameters, nullptr) != 0) {
            second->Stop(kFisheye);
            return 0;
        }
        // The holder is published only after its slot has started and taken the parameters, so
        // PresentPicture cannot pick up a view that is half set up.
        m_pSecondHolder.store(second);
    } else if (second != nullptr) {
        second->Stop(kFisheye);
    }
    m_graph.GetVideoRender()->SetSecondRegion(enable ? 1 : 0);
    // With decode engine 3 the second window is given to the decoder's own renderer, and a zero
    // window takes it away again. The other engines use display region 16.
    if (m_graph.GetVideoDecode()->GetDecodeEngine() == 3) {
        if (IDecodeRender* present = m_graph.GetVideoDecode()->GetDecodeRender()) {
            PLAY_HWND target = enable ? window : 0;
            present->SetSecondWindow(&target);
        }
        return 1;
    }
    if (!m_graph.SetDisplayRegion(16, nullptr, nullptr, window, enable)) {
        if (second != nullptr) {
            second->Stop(kFisheye);
        }
        return 0;
    }
    return 1;
}

int CGraphProcessChain::StopFisheye()
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    const int r = holder != nullptr ? holder->Stop(kFisheye) : -1;
    if (IVideoAlgorithmFront* second = m_pSecondHolder.load()) {
        second->Stop(kFisheye);
    }
    m_graph.GetVideoRender()->SetCalibratMode(1);
    m_nFisheyeOutWidth.store(0);
    m_nFisheyeOutHeight.store(0);
    // Back to 0, so that a type 3 set by the stream no longer blocks the start type of a later
    // StartFisheyeEx; a key frame that still carries the hint sets it again.
    m_nFisheyeStartType.store(0);
    m_nFisheyeFuncType.store(0);
    return r == 0 ? 1 : 0;
}

int CGraphProcessChain::SplitProc(int mode)
{
    IVideoAlgorithmFront* holder = MainAlgorithm();
    if (holder == nullptr) {
        return 0;
    }
    // A running split is stopped first, so a new mode replaces the old one and mode 0 simply
    // leaves it off.
    holder->Stop(kSplit);
    if (mode == 0) {
        return 1;
    }
    int32_t value = mode;
    return holder->Start(kSplit, &value, nullptr);
}

int CGraphProcessChain::SplitProcUpdate(void* area)
{
    if (IVideoAlgorithmFront* holder = MainAlgorithm()) {
        holder->SetParams(kSplit, 0, area, nullptr);
    }
    return 1;
}

int CGraphProcessChain::StartMosaic(int type, void* value, void* user)
{
    // The types work in different places: 1 is a slot of the algorithm holder, while 2 is a
    // caller's function run by CallerMosaic. A change of type therefore shuts the old one down
    // first; a repeated call with the same type just replaces its values.
    if (type != m_nMosaicType.load()) {
        StopMosaic();
    }
    int result = 1;
    if (type == 2) {
        CSFAutoMutexLock guard(m_mosaicLock);
        m_pMosaicCallback = value;
        m_pMosaicUser = user;
    } else if (type == 1) {
        IVideoAlgorithmFront* holder = MainAlgorithm();
        result = holder != nullptr && holder->Start(kMosaic, value, user) == 0 ? 1 : 0;
    }
    // The type is stored after the function and its user value, so CallerMosaic does not look for
    // them before they are in place.
    m_nMosaicType.store(type);
    return result;
}

int CGraphProcessChain::StopMosaic()
{
    const int type = m_nMosaicType.load();
    if (type == 2) {
        CSFAutoMutexLock guard(m_mosaicLock);
        m_pMosaicCallback = nullptr;
        m_pMosaicUser = nullptr;
    } else if (type == 1) {
        if (IVideoAlgorithmFront* holder = MainAlgorithm()) {
            holder->Stop(kMosaic);
        }
    }
    m_nMosaicType.store(0);
    return 1;
}

// ---- text overlays ----

int CGraphProcessChain::SetYUVOSDInfo(const void* info)
{
    if (info == nullptr) {
        return 0;
    }
    CSFAutoMutexLock guard(m_osdLock);
    // Copies as many bytes as m_osdInfo holds, so the caller's record must be at least that large.
    std::memcpy(m_osdInfo, info, sizeof(m_osdInfo));
    m_nOsdChanged = 1;
    return 1;
}

int CGraphProcessChain::SetYUVOSDInfoEx(const void* info)
{
    if (info == nullptr) {
        return 0;
    }
    CSFAutoMutexLock guard(m_osdLock);
    // Only the record is copied. The font path and the items it points to remain the caller's and
    // must stay valid, because PaintItems reads them when it renders and again after a change of
    // picture size.
    std::memcpy(m_osdEx, info, sizeof(m_osdEx));
    m_bOsdEx = 1;
    m_nOsdChanged = 1;
    return 1;
}

// ---- privacy recovery ----

int CGraphProcessChain::SetPrivacyRecover(int mode)
{
    m_nPrivacyRecover.store(mode);
    if (mode != 0) {
        // This flag records that recovery was once requested. Mode 0 leaves it set, and only
        // ResetPrivacyRecover clears it.
        m_bPrivacyRecoverEver.store(1);
    }
    return 1;
}

void CGraphProcessChain::ResetPrivacyRecover()
{
    m_nPrivacyRecover.store(0);
    m_bPrivacyRecoverEver.store(0);
}

IPrivateRecoverFront* CGraphProcessChain::PrivacyRecover()
{
    // Created at first use and then kept; the result is null when the factory gives none, and the
    // next call then tries again.
    if (!m_pPrivacy) {
        m_pPrivacy.reset(CPlayFrontFactory::CreatePrivateRecover(m_graph.GetPort(), m_graph.GetPlayMethod()));
    }
    return m_pPrivacy.get();
}

void CGraphProcessChain::ClosePrivacyRecover()
{
    // The object is closed but not destroyed, so a later PrivacyRecover returns the same one.
    // Nothing is created just to be closed.
    if (m_pPrivacy) {
        m_pPrivacy->Close();
    }
}

} // namespace klplay
