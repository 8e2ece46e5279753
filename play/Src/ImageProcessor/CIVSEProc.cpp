/*
 * Copies a picture and runs stored region records over the copy through three functions bound from
 * a companion library. Start creates the library handle for one picture size, Process needs that
 * handle, and Stop releases it. SetParams fills the region map, which belongs to the object and
 * not to the handle, so regions survive a Stop and the restart in Resize. The bound entries are
 * shared by every object in the process.
 */
#include "CIVSEProc.h"

#include "CompanionBinding.h"

#include <algorithm>
#include <cstring>

namespace klplay {

namespace {

using InitFunc = int (*)(void**, IVSE_INIT_PARAM*);
using ProcessFunc = int (*)(void*, IVSE_REGION*, IVSE_IMAGE*);
using ReleaseFunc = int (*)(void**);

CompanionBinding s_binding;
void* s_entries[3];
const char* const s_names[3] = {"IVSE_Init", "IVSE_Process", "IVSE_Release"};

} // namespace

bool CIVSEProc::Bind()
{
    // The order of the names fixes the index of each entry: 0, 1 and 2 are cast to the matching
    // function types below.
    return BindCompanion(s_binding, "libRegionfx.so", s_names, s_entries, 3);
}

CIVSEProc::CIVSEProc() : m_handle(nullptr), m_width(0), m_height(0), m_stride(0) {}

int CIVSEProc::IsStart()
{
    return m_handle != nullptr;
}

int CIVSEProc::Start(void* start, void*)
{
    auto* size = static_cast<ALGORITHM_SIZE_PARAM*>(start);
    // A second Start without a Stop is refused, so a live handle is not overwritten.
    if (!size || m_handle || !Bind())
        return -1;
    const int32_t s = size->third, w = size->width, h = size->height;
    IVSE_INIT_PARAM init{{s, s / 2, s / 2}, {w, w / 2, w / 2}, {h, h / 2, h / 2}};
    const int result = reinterpret_cast<InitFunc>(s_entries[0])(&m_handle, &init);
    if (result != 0) {
        // IsStart looks only at the handle, so a failed initialisation must leave it null.
        m_handle = nullptr;
        return result;
    }
    m_width = w;
    m_height = h;
    m_stride = s;
    return 0;
}

int CIVSEProc::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!m_handle || !in || !out)
        return -1;
    for (int i = 0; i < 3; ++i) {
        if (!in->pPlane[i] || !out->pPlane[i] || in->nStride[i] < 0 || in->nHeight[i] < 0 || out->nStride[i] < 0)
            return -1;
        // With equal strides the rows line up and the whole plane, padding included, goes in one
        // copy.
        if (in->nStride[i] == out->nStride[i]) {
            memcpy(out->pPlane[i], in->pPlane[i], size_t(in->nStride[i]) * size_t(in->nHeight[i]));
            continue;
        }
        // Rows of another length: copy each row's samples at both strides.
        const size_t bytes = size_t(std::clamp(in->nWidth[i], 0, std::min(in->nStride[i], out->nStride[i])));
        for (int r = 0; r < in->nHeight[i]; ++r)
            memcpy(out->pPlane[i] + ptrdiff_t(out->nStride[i]) * r, in->pPlane[i] + ptrdiff_t(in->nStride[i]) * r,
                   bytes);
    }
    IVSE_IMAGE image{};
    for (int i = 0; i < 3; ++i) {
        image.plane[i] = out->pPlane[i];
        image.stride[i] = out->nStride[i];
        image.width[i] = out->nWidth[i];
        image.height[i] = out->nHeight[i];
    }
    const auto process = reinterpret_cast<ProcessFunc>(s_entries[1]);
    // The first region that fails ends the pass; the output then keeps the effects of the regions
    // before it.
    for (auto& region : m_regions)
        if (process(m_handle, &region.second, &image) != 0)
            return -1;
    return 0;
}

int CIVSEProc::Stop()
{
    if (!m_handle || !s_entries[2])
        return -1;
    const int result = reinterpret_cast<ReleaseFunc>(s_entries[2])(&m_handle);
    m_handle = nullptr;
    return result;
}

int CIVSEProc::SetParams(int, void* params, void* extra)
{
    auto* region = static_cast<IVSE_REGION*>(params);
    if (!m_handle || !region || !extra)
        return -1;
    if (*static_cast<int32_t*>(extra) != 0) {
        m_regions[region->key] = *region;
        return 0;
    }
    // Removing a key that is not stored counts as a failure.
    return m_regions.erase(region->key) ? 0 : -1;
}

int CIVSEProc::Resize(int width, int height, int extra)
{
    if (!m_handle)
        return -1;
    if (width == m_width && height == m_height)
        return 0;
    m_width = width;
    m_height = height;
    m_stride = extra;
    // Start refuses to run while a handle exists, so Stop has to come first.
    Stop();
    ALGORITHM_SIZE_PARAM size{width, height, extra};
    Start(&size, nullptr);
    return 0;
}

} // namespace klplay
