/*
 * Decodes a frame whose masked regions travel as separate streams and puts those regions back into
 * a copy of the main picture. Decode has DemixProcess fill m_out, from which the later steps read
 * streams and regions; without privacy data the frame is left to the caller. DecodeStreams runs
 * the main and privacy streams through their own fronts into m_pictures, then CopyMain and
 * MemcpyCover build the restored picture. Close frees the handle and buffers but leaves the new
 * set-up to the next Decode.
 */
#include "VideoDecode/PrivateRecoverDecode.h"

#include "Common/FrameTypes.h"
#include "Common/SFLog.h"

#include <algorithm>
#include <cstring>

namespace klplay {

CPrivateRecover::CPrivateRecover(IGetRefFrame* supply, const CVideoDecode::Hooks* hooks)
    : m_out(new DEMIX_OUTPUT()), m_pSupply(supply)
{
    // The fronts are made once and live as long as the object: Close closes them without deleting
    // them, and Reset connects them to their buffer supplies again.
    for (auto& front : m_fronts) {
        front.reset(hooks != nullptr ? new CVideoDecode(0, *hooks) : new CVideoDecode(0));
    }
    std::memset(m_pictures, 0, sizeof(m_pictures));
    Reset();
}

CPrivateRecover::~CPrivateRecover()
{
    Close();
}

void CPrivateRecover::Reset()
{
    std::memset(m_out.get(), 0, sizeof(DEMIX_OUTPUT));
    // The main stream decodes into the graph's buffers, each privacy stream into its own
    // pool (closing a privacy decoder then frees only that pool's buffers).
    for (int i = 0; i < kStreams; ++i) {
        m_fronts[i]->SetRefFrameGetter(i == 0 ? m_pSupply : &m_pools[i]);
        m_pools[i].pool.Init();
    }
    std::memset(m_pictures, 0, sizeof(m_pictures));
    m_bPrivacy = false;
    m_bResetPending = false;
}

int CPrivateRecover::DemixProcess(SF_FRAME_INFO* frame)
{
    if (frame == nullptr || !CDemixSymbol::Instance().IsOK()) {
        return -1;
    }
    const DEMIX_API_TABLE& api = CDemixSymbol::Instance().Api();
    CSFAutoMutexLock lock(m_lock);
    if (m_hDemix == nullptr) {
        if (frame->nFrameSubType != kSubTypeI && frame->nFrameSubType != kSubTypeRefI) {
            return -1;
        }
        m_hDemix = api.open();
        if (m_hDemix == nullptr) {
            SF_LOG(2, "Demix_parse_open failed\n");
            return -1;
        }
    }
    int codec = 0;
    if (IsH264EncodeType(frame->nEncodeType)) {
        codec = 0;
    } else if (frame->nEncodeType == VIDEO_H265) {
        codec = 1;
    } else {
        SF_LOG(4, "the stream is not h264 or h265\n");
        return -1;
    }
    // Cleared before the call, so that after a failure Decode sees no privacy data instead of the
    // previous frame's streams and regions.
    std::memset(m_out.get(), 0, sizeof(DEMIX_OUTPUT));
    m_bPrivacy = false;
    const DEMIX_INPUT in{codec, frame->pFrameBodyData, int32_t(frame->nFrameBodyLen)};
    const int r = api.process(m_hDemix, &in, m_out.get());
    if (r < 0) {
        SF_LOG(2, "demix process failed, error code:%d\n", r);
        return r;
    }
    // Privacy streams alone are not enough: layout flag 1 or at least one region on stream 1 is
    // needed too.
    if (m_out->nPrivacyStreams > 0 && (m_out->nLayoutFlag == 1 || m_out->nRegionCount[1] > 0)) {
        m_bPrivacy = true;
    }
    return r;
}

int CPrivateRecover::GetPrivacyFrame(SF_FRAME_INFO* frame, SF_FRAME_INFO* out)
{
    if (frame == nullptr || out == nullptr || !m_bPrivacy) {
        SF_LOG(3, "no privacy data!\n");
        return -1;
    }
    // The header fields stay those of the container frame; the body is switched to the first
    // privacy stream. That pointer comes from the last DemixProcess, so both calls must concern
    // the same frame.
    std::memcpy(out, frame, sizeof(SF_FRAME_INFO));
    out->pFrameBodyData = const_cast<uint8_t*>(m_out->pStream[1]);
    out->nFrameBodyLen = m_out->nStreamLen[1];
    return 1;
}

int CPrivateRecover::Decode(int restore, SF_INDEX_INFO* entry, VIDEO_DECODE_INPUT* input, SF_INDEX_INFO* slots,
                            SF_YUV_FRAME* picture, int* handled, int* slot)
{
    if (entry == nullptr || input == nullptr || picture == nullptr || handled == nullptr) {
        return -1;
    }
    // Runs before DemixProcess, because Reset clears m_out and would wipe its result.
    if (m_bResetPending) {
        Reset();
    }
    DemixProcess(&entry->stFrameInfo);
    if (!m_bPrivacy) {
        *handled = 0;
        return 1;
    }
    *handled = 1;
    // Without the matrix-fix entry the matrix kind is only decoded, never restored.
    const int r = DecodeStreams(m_out->nRecoverKind == 1 ? 0 : restore, entry, input, slots, picture, slot);
    return r < 0 ? -1 : r;
}

int CPrivateRecover::DecodeStreams(int restore, SF_INDEX_INFO* entry, VIDEO_DECODE_INPUT* input,
                                   SF_INDEX_INFO* slots, SF_YUV_FRAME* picture, int* slot)
{
    // Index 0 is the main stream and privacy streams take 1 to 4, so a larger count from the
    // demixer is cut to stay inside the arrays.
    const int streams = std::min<int>(m_out->nPrivacyStreams, kStreams - 1);
    const SF_FRAME_INFO& container = entry->stFrameInfo;
    int r = -1;
    for (int i = 0; i <= streams; ++i) {
        // Each pass starts from fresh copies of the input and header, so one stream's body and
        // buffer do not carry over to the next.
        VIDEO_DECODE_INPUT in = *input;
        SF_FRAME_INFO frame = container;
        if (i == 0) {
            in.pData = container.pFrameBodyData;
            in.nDataLen = int32_t(container.nFrameBodyLen);
        } else {
            if (m_out->pStream[i] == nullptr || m_out->nStreamLen[i] == 0) {
                break;
            }
            m_pools[i].pool.SetFrameSize(container.nWidth, container.nHeight);
            in.pOutBuffer = nullptr;
            for (int attempt = 0; attempt < 8 && in.pOutBuffer == nullptr; ++attempt) {
                in.pOutBuffer = m_pools[i].pool.GetRefFrame(nullptr, 1);
            }
            if (in.pOutBuffer == nullptr) {
                // The main picture is decoded: it is shown without this frame's regions.
                SF_LOG(2, "malloc Ref Frame failed\n");
                *picture = m_pictures[0];
                if (slot != nullptr) {
                    *slot = m_pictures[0].nBufIndex;
                }
                return 1;
            }
            in.pData = m_out->pStream[i];
            in.nDataLen = int32_t(m_out->nStreamLen[i]);
            frame.pFrameBodyData = const_cast<uint8_t*>(m_out->pStream[i]);
            frame.nFrameBodyLen = m_out->nStreamLen[i];
        }
        std::memset(&m_pictures[i], 0, sizeof(SF_YUV_FRAME));
        r = m_fronts[i]->DecodeBegin(&frame, &in, &m_pictures[i]);
        if (r == 1) {
            if (i == 0) {
                // The container record is filed once DecodeBegin has accepted the frame, so that a
                // picture's buffer index leads back to its record. An index outside the pool's
                // slots is not filed.
                if (slots != nullptr && in.pOutBuffer != nullptr && in.pOutBuffer->nIndex >= 0 &&
                    in.pOutBuffer->nIndex < CRefFramePool::kSlots) {
                    slots[in.pOutBuffer->nIndex] = *entry;
                }
                *input = in;
            }
            r = m_fronts[i]->Decode(&frame, &in, &m_pictures[i]);
        }
        // A failing main stream ends the frame: a result below 1 is passed on, and success without
        // a picture counts as 0. A failing privacy stream still shows the main picture and returns
        // 1.
        if (r < 1 || m_pictures[i].nFrameType == kPictureNone) {
            SF_LOG(3, "decode begin or decode failed, stream number %d\n", i);
            if (i == 0) {
                *picture = m_pictures[0];
                return r < 1 ? r : 0;
            }
            *picture = m_pictures[0];
            if (slot != nullptr) {
                *slot = m_pictures[0].nBufIndex;
            }
            return 1;
        }
    }
    *picture = m_pictures[0];
    if (slot != nullptr) {
        *slot = m_pictures[0].nBufIndex;
    }
    // Nothing is to be put back here, so the main picture is returned in the buffer it was decoded
    // into.
    if (m_out->nLayoutFlag == 0 || m_out->nRegionCount[1] == 0 || restore == 0) {
        return r;
    }
    // Only regions the copy can take (16 pixels or more each way) are restored; a frame
    // without any is shown as its main picture.
    bool any = false;
    // Scanned before CopyMain, so that a frame with nothing but small regions does not take a
    // second buffer.
    for (int i = 1; i <= streams && !any; ++i) {
        const int regions = std::min<int>(m_out->nRegionCount[i], DEMIX_MAX_REGIONS);
        for (int j = 0; j < regions && !any; ++j) {
            any = m_pictures[i].nFrameType != kPictureNone && Restorable(m_out->cover[i][j]);
        }
    }
    if (!any) {
        SF_LOG(3, "ROI height width is invalid\n");
        return r;
    }
    // The copy lives in another buffer; the main picture's slot keeps naming its record.
    // Without a free buffer the main picture is shown unrestored.
    if (!CopyMain(picture)) {
        SF_LOG(3, "no free buffer for the restored picture: shown without its regions\n");
        return r;
    }
    int result = r;
    // Regions are copied in stream order, so where two overlap the later one stays. A refused
    // region (-1) leaves the result as it was.
    for (int i = 1; i <= streams; ++i) {
        const int regions = std::min<int>(m_out->nRegionCount[i], DEMIX_MAX_REGIONS);
        for (int j = 0; j < regions; ++j) {
            if (m_pictures[i].nFrameType == kPictureNone) {
                continue;
            }
            const int c = MemcpyCover(m_out->cover[i][j], m_pictures[i], *picture);
            if (c >= 0) {
                result = c;
            }
        }
    }
    return result;
}

bool CPrivateRecover::Restorable(const DEMIX_REGION& region)
{
    // Anything below 16 would round down to nothing in MemcpyCover.
    return region.x >= 0 && region.y >= 0 && region.width >= 16 && region.height >= 16;
}

// The main picture into a buffer of the graph, which the regions then overwrite.
bool CPrivateRecover::CopyMain(SF_YUV_FRAME* picture)
{
    if (m_pSupply == nullptr) {
        return false;
    }
    const SF_YUV_FRAME main = m_pictures[0];
    SF_REF_FRAME* buffer = nullptr;
    for (int attempt = 0; attempt < 8 && buffer == nullptr; ++attempt) {
        // The main picture's luma plane is passed as the one in use, since its rows are still read
        // below.
        buffer = m_pSupply->GetRefFrame(main.pPlane[0], 1);
    }
    if (buffer == nullptr || buffer->pY == nullptr) {
        return false;
    }
    uint8_t* planes[3] = {buffer->pY, buffer->pU, buffer->pV};
    const int strides[3] = {buffer->nStrideY, buffer->nStrideU, buffer->nStrideV};
    const int lines[3] = {buffer->nLinesY, buffer->nLinesU, buffer->nLinesV};
    const int bytes = main.nBitDepth == 10 ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
        // The copy is limited to what the new buffer holds. Widths are compared in bytes, as
        // strides are: 1920 samples of 10 bits take 3840 bytes, and a stride of 2048 would cut
        // them to 1024 samples.
        const int rows = std::min(main.nHeight[p], lines[p]);
        const int width = std::min(main.nWidth[p] * bytes, strides[p]);
        for (int y = 0; y < rows; ++y) {
            std::memcpy(planes[p] + size_t(y) * size_t(strides[p]), main.pPlane[p] + size_t(y) * size_t(main.nStride[p]),
                        size_t(width));
        }
        // The caller has already put the main picture's description into picture, so only the
        // fields that differ for the copy are replaced; the bit depth stays.
        picture->pPlane[p] = planes[p];
        picture->nStride[p] = strides[p];
        picture->nWidth[p] = width / bytes;
        picture->nHeight[p] = rows;
    }
    picture->nBufIndex = buffer->nIndex;
    picture->nFrameType = kPictureMemory;
    return true;
}

int CPrivateRecover::MemcpyCover(const DEMIX_REGION& region, const SF_YUV_FRAME& source, SF_YUV_FRAME& target)
{
    if (region.width <= 0 || region.height <= 0 || region.x < 0 || region.y < 0) {
        SF_LOG(3, "ROI height width is invalid\n");
        return -1;
    }
    const int w = region.width & ~15;
    const int h = region.height & ~15;
    if (w == 0 || h == 0) {
        SF_LOG(3, "ROI height width is invalid\n");
        return -1;
    }
    // The margin on each side is half the size, rounded down to 16, so a region narrower than 32
    // gets none. For x 100 and width 70, w is 64, mx 32, left 96 - 32 = 64 and cw 128: columns 64
    // to 191, if the picture is wide enough.
    const int mx = (w / 2) & ~15;
    const int my = (h / 2) & ~15;
    const int left = std::max(0, (region.x & ~15) - mx);
    const int top = std::max(0, (region.y & ~15) - my);
    // Both pictures bound the copy, each with its own strides.
    const int width = std::min(source.nWidth[0], target.nWidth[0]);
    const int height = std::min(source.nHeight[0], target.nHeight[0]);
    // With left and top inside both pictures, cw and ch below come out positive.
    if (left >= width || top >= height) {
        return -1;
    }
    // Near the right or bottom edge the size is cut to what remains. With left 64, w 64, mx 32 and
    // a picture width of 176, 128 is not below 112, so cw becomes 176 - 64 = 112.
    const int cw = left + w < width - 2 * mx ? w + 2 * mx : width - left;
    const int ch = top + h < height - 2 * my ? h + 2 * my : height - top;
    const int bytes = source.nBitDepth == 10 ? 2 : 1;
    for (int y = top; y < top + ch; ++y) {
        std::memcpy(target.pPlane[0] + size_t(y) * target.nStride[0] + size_t(left) * bytes,
                    source.pPlane[0] + size_t(y) * source.nStride[0] + size_t(left) * bytes, size_t(cw) * bytes);
    }
    // Chroma is taken as half size each way: luma columns 64 to 191 become 32 to 95. Since left
    // and top are multiples of 16, halving them is exact. The planes' own sizes bound the copy
    // again.
    for (int p = 1; p < 3; ++p) {
        const int rows = std::min(source.nHeight[p], target.nHeight[p]);
        const int cols = std::min(source.nWidth[p], target.nWidth[p]);
        const int cl = left / 2;
        const int cc = std::min(cw / 2, cols - cl);
        if (cc <= 0) {
            continue;
        }
        for (int y = top / 2; y < (top + ch) / 2 && y < rows; ++y) {
            std::memcpy(target.pPlane[p] + size_t(y) * target.nStride[p] + size_t(cl) * bytes,
                        source.pPlane[p] + size_t(y) * source.nStride[p] + size_t(cl) * bytes, size_t(cc) * bytes);
        }
    }
    return 1;
}

int CPrivateRecover::Close()
{
    // Already closed with no Decode since: returns at once, so a Close followed by the destructor
    // does not close the fronts twice.
    if (m_bResetPending) {
        return 1;
    }
    {
        // Held for the demix handle, which DemixProcess opens and uses under the same lock.
        CSFAutoMutexLock lock(m_lock);
        if (m_hDemix != nullptr) {
            if (CDemixSymbol::Instance().IsOK()) {
                CDemixSymbol::Instance().Api().close(m_hDemix);
            }
            m_hDemix = nullptr;
        }
    }
    for (int i = 0; i < kStreams; ++i) {
        // A privacy front is closed before its pool is released, because its decoder was given
        // that pool's buffers to write into.
        m_fronts[i]->Close();
        m_pools[i].pool.Release();
    }
    m_bResetPending = true;
    return 1;
}

} // namespace klplay
