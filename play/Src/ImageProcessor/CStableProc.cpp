/*
 * Drives a stabiliser from a separately loaded library through three function pointers shared by
 * all objects. Start binds the library and creates a handle, Process passes pictures through it,
 * and Stop deletes it. The handle is the only sign of being started, so Process, Stop and Resize
 * refuse without one.
 */
#include "CStableProc.h"

#include "CompanionBinding.h"

namespace klplay {

namespace {

using CreateFunc = int (*)(void**, int, int, int, int);
using DeleteFunc = int (*)(void*);
using StabiliseFunc = int (*)(void*, SF_YUV_FRAME*, SF_YUV_FRAME*);

CompanionBinding s_binding;
// Filled in the order of s_names; the casts below pick entries by index, so both arrays must keep
// the same order.
void* s_entries[3];
const char* const s_names[3] = {"EIS_CreateHandle", "EIS_DeleteHandle", "EIS"};

} // namespace

bool CStableProc::Bind()
{
    return BindCompanion(s_binding, "libJitterless.so", s_names, s_entries, 3);
}

CStableProc::CStableProc() : m_handle(nullptr), m_width(0), m_height(0), m_stride(0) {}

int CStableProc::IsStart()
{
    return m_handle != nullptr;
}

int CStableProc::Start(void* start, void*)
{
    auto* size = static_cast<ALGORITHM_SIZE_PARAM*>(start);
    if (!size || m_handle || !Bind())
        return -1;
    if (size->width <= 0 || size->height <= 0) {
        size->width = 352;
        size->height = 288;
        size->third = 352;
    }
    const int result =
        reinterpret_cast<CreateFunc>(s_entries[0])(&m_handle, size->width, size->height, size->third, 0);
    if (result != 0) {
        // The handle alone marks a started object, so a failed creation must leave it null
        // whatever the call wrote there.
        m_handle = nullptr;
        return result;
    }
    m_width = size->width;
    m_height = size->height;
    m_stride = size->third;
    return 0;
}

int CStableProc::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!in || !out || !m_handle)
        return -1;
    return reinterpret_cast<StabiliseFunc>(s_entries[2])(m_handle, in, out) == 0 ? 0 : -1;
}

int CStableProc::Stop()
{
    if (!m_handle)
        return -1;
    const int result = reinterpret_cast<DeleteFunc>(s_entries[1])(m_handle);
    m_handle = nullptr;
    return result;
}

int CStableProc::Resize(int width, int height, int extra)
{
    if (!m_handle)
        return -1;
    if (width == m_width && height == m_height)
        return 0;
    m_width = width;
    m_height = height;
    m_stride = extra;
    // Stop has to come first, because Start refuses while a handle exists.
    Stop();
    ALGORITHM_SIZE_PARAM size{width, height, extra};
    Start(&size, nullptr);
    return 0;
}

} // namespace klplay
