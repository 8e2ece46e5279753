/*
 * Composes one output picture from scaled rectangles of the input. Start fixes the mode and with
 * it the number of rectangles, SetParams then stores them, and Process clamps them to the current
 * picture and draws the mode's views one after another through ScaleRect. SetParams before Start
 * stores nothing, because the count is still 0.
 */
#include "CSplitProc.h"

#include "CScaleSymbol.h"
#include "Common/SFLog.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

inline int Even(int v)
{
    // Clearing the lowest bit rounds down, 101 to 100, so that an edge also falls on a whole
    // sample of the half-size chroma planes.
    return v & ~1;
}

} // namespace

CSplitProc::CSplitProc() : m_started(0), m_mode(0), m_count(0), m_regions{}
{
    SF_LOG(6, "CSplitProc\n");
}

CSplitProc::~CSplitProc()
{
    SF_LOG(6, "~CSplitProc\n");
}

int CSplitProc::RegionCount(int mode)
{
    static const int counts[7] = {0, 3, 5, 2, 3, 6, 2};
    return mode >= 1 && mode <= 6 ? counts[mode] : 0;
}

int CSplitProc::IsStart()
{
    SF_LOG(6, "IsStart %d\n", m_started);
    return m_started;
}

int CSplitProc::Start(void* start, void*)
{
    if (!start)
        return -1;
    m_mode = *static_cast<int32_t*>(start);
    SF_LOG(6, "Start %d\n", m_mode);
    if (m_mode < 1 || m_mode > 6)
        return -1;
    m_count = RegionCount(m_mode);
    m_started = CScaleSymbol::Instance()->IsOK() ? 1 : 0;
    // Like every slot of the chain: 0 when the views will be drawn.
    return m_started ? 0 : -1;
}

int CSplitProc::Stop()
{
    SF_LOG(6, "Stop\n");
    return 0;
}

int CSplitProc::SetParams(int, void* params, void*)
{
    SF_LOG(6, "SetParams %d\n", m_count);
    if (!params)
        return -1;
    MOSAIC_REGION* regions = static_cast<MOSAIC_REGION*>(params);
    // The caller's array must hold at least the number of rectangles of the started mode, for
    // instance five for mode 2.
    for (int i = 0; i < m_count; ++i) {
        MOSAIC_REGION& r = regions[i];
        r = {Even(r.left), Even(r.top), Even(r.right), Even(r.bottom)};
        m_regions[i] = r;
    }
    return 0;
}

void CSplitProc::ScaleRect(SF_YUV_FRAME* out, const SF_YUV_FRAME* in, const MOSAIC_REGION& d, const MOSAIC_REGION& s)
{
    CScaleSymbol* scaler = CScaleSymbol::Instance();
    if (!scaler->IsOK())
        return;
    SCALE_HANDLE* handle = nullptr;
    // Each side at its own strides: the output's buffer is laid out at the output record's.
    scaler->CreateScale(s.right - s.left, s.bottom - s.top, in->nStride[0], d.right - d.left, d.bottom - d.top,
                        out->nStride[0], PIX_FMT_YUV420P, PIX_FMT_YUV420P, &handle);
    if (!handle)
        return;
    SF_YUV_FRAME from = *in, to = *out;
    for (int p = 0; p < 3; ++p) {
        const int div = p ? 2 : 1;
        // Chroma offsets are half the luma ones in both directions. With strides 1920 and 960, top
        // 540 and left 960, luma starts at 1920 * 540 + 960 = 1037760 and chroma at 960 * 540 / 2
        // + 480 = 259680.
        from.pPlane[p] = in->pPlane[p] + (ptrdiff_t(in->nStride[p]) * s.top) / div + s.left / div;
        to.pPlane[p] = out->pPlane[p] + (ptrdiff_t(out->nStride[p]) * d.top) / div + d.left / div;
    }
    scaler->Scale(handle, &to, &from);
    scaler->DestroyScale(handle);
}

int CSplitProc::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!in || !out)
        return -1;
    const int W = in->nWidth[0], H = in->nHeight[0];
    // Regions are clamped to the picture; an inverted one passes the picture through.
    MOSAIC_REGION R[6];
    for (int i = 0; i < 6; ++i) {
        const MOSAIC_REGION& r = m_regions[i];
        R[i] = {std::clamp(r.left, 0, W), std::clamp(r.top, 0, H), std::clamp(r.right, 0, W),
                std::clamp(r.bottom, 0, H)};
        // Only the rectangles in use are tested. The assignment below copies the record, so the
        // output then points at the input's planes and no pixels move.
        if (i < m_count && (R[i].left > R[i].right || R[i].top > R[i].bottom)) {
            *out = *in;
            return 0;
        }
    }
    const MOSAIC_REGION whole{0, 0, W, H};
    static const MOSAIC_REGION zero[3] = {};
    // Three zero rectangles at the front stand for none set yet, and the whole picture is then
    // scaled over the whole output in any mode.
    if (memcmp(m_regions, zero, sizeof(zero)) == 0) {
        ScaleRect(out, in, whole, whole);
        return 0;
    }
    // For 1920 x 1080 this gives a = 640 and b = 360; p is 1119.6 cut to 1119 and made even, 1118;
    // q is 630; q2 is 315 made even, 314. Last columns and rows run to W and H, so they take up
    // what the rounding leaves over.
    const int a = W / 3, b = H / 3;
    const int p = Even(int(double(W) / 16 * 9.33));
    const int q = Even(int(double(H) / 9 * 5.25));
    const int q2 = Even(int(double(H) / 9 * 5.25 * 0.5));
    auto view = [&](const MOSAIC_REGION& src, MOSAIC_REGION dst) { ScaleRect(out, in, dst, src); };
    switch (m_mode) {
    case 1:
        view(whole, {0, 0, Even(W / 2), Even(H / 2)});
        view(R[0], {Even(W / 2), 0, W, Even(H / 2)});
        view(R[1], {0, Even(H / 2), Even(W / 2), H});
        view(R[2], {Even(W / 2), Even(H / 2), W, H});
        break;
    case 2:
        view(whole, {0, 0, 2 * a, 2 * b});
        view(R[0], {2 * a, 0, W, Even(b)});
        view(R[1], {2 * a, Even(b), W, 2 * b});
        view(R[2], {0, 2 * b, Even(a), H});
        view(R[3], {Even(a), 2 * b, 2 * a, H});
        view(R[4], {2 * a, 2 * b, W, H});
        break;
    case 3:
        // Here R[1] is a source, drawn first as the background, and R[0] is the place in the
        // output where the whole picture is laid over it. The order matters, since the later view
        // covers the earlier.
        view(R[1], whole);
        view(whole, R[0]);
        break;
    case 4:
        view(whole, {0, q, W, H});
        view(R[0], {0, 0, p, q});
        view(R[1], {p, 0, W, q2});
        view(R[2], {p, q2, W, q});
        break;
    case 5:
        view(whole, {0, q, W, H});
        view(R[0], {0, 0, Even(a), q2});
        view(R[1], {Even(a), 0, 2 * a, q2});
        view(R[2], {2 * a, 0, W, q2});
        view(R[3], {0, q2, Even(a), q});
        view(R[4], {Even(a), q2, 2 * a, q});
        view(R[5], {2 * a, q2, W, q});
        break;
    case 6: {
        // The first rectangle's width also sets the split: 600 wide in a 1920 picture gives views
        // 0 to 600 and 600 to 1920, both of full height.
        const int d = Even(R[0].right - R[0].left);
        view(R[0], {0, 0, d, H});
        view(R[1], {d, 0, W, H});
        break;
    }
    default:
        break;
    }
    return 0;
}

} // namespace klplay
