/*
 * Binds three scaler functions once and forwards scaling calls to them. IsOK does the binding, and
 * after a success it returns at once. CreateScale triggers it itself, while Scale and DestroyScale
 * only test their pointers, so a handle from CreateScale comes first and goes back through
 * DestroyScale.
 */
#include "CScaleSymbol.h"

#include "Common/SFLog.h"

namespace klplay {

CScaleSymbol::CScaleSymbol() : m_ready(0), m_library(nullptr), m_create(nullptr), m_scale(nullptr), m_destroy(nullptr)
{
}

CScaleSymbol::~CScaleSymbol() = default;

bool CScaleSymbol::IsOK()
{
    if (m_ready)
        return true;
    // The scaler is part of this library: binding is taking its addresses.
    m_create = &ScalerCreate;
    m_scale = &ScalerScale;
    m_destroy = &ScalerDestroy;
    if (m_create && m_scale && m_destroy) {
        SF_LOG(6, "Init Scale success\n");
        m_ready = 1;
    }
    return m_ready != 0;
}

void CScaleSymbol::CreateScale(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride,
                               int srcFormat, int dstFormat, SCALE_HANDLE** handle)
{
    // Nothing is stored on this early return, so callers set their handle to null beforehand and
    // test it afterwards.
    if (!handle || !IsOK())
        return;
    const SCALE_PARAM param{srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, 2, srcFormat, dstFormat, 0};
    *handle = m_create(&param);
}

int CScaleSymbol::Scale(SCALE_HANDLE* handle, const SF_YUV_FRAME* dst, const SF_YUV_FRAME* src)
{
    if (!m_scale || !dst || !src)
        return -1;
    SCALE_PICTURE in{{src->pPlane[0], src->pPlane[1], src->pPlane[2], nullptr},
                     {src->nStride[0], src->nStride[1], src->nStride[2], 0}};
    SCALE_PICTURE out{{dst->pPlane[0], dst->pPlane[1], dst->pPlane[2], nullptr},
                      {dst->nStride[0], dst->nStride[1], dst->nStride[2], 0}};
    // The argument order turns round here: this method takes the destination first, the scaler the
    // source.
    return m_scale(handle, &in, &out);
}

void CScaleSymbol::DestroyScale(SCALE_HANDLE* handle)
{
    if (m_destroy)
        m_destroy(handle);
}

} // namespace klplay
