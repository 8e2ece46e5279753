/*
 * Runs frames through a dehazing library handle that lives from Start to Stop and doubles as the
 * started flag. The entry points sit in one table shared by all objects, so Start binds it before
 * the first call. The object remembers its size and the last accepted parameters, from which
 * Resize rebuilds the handle.
 */
#include "CDeHazeProc.h"

#include "CompanionBinding.h"

namespace klplay {

namespace {

using CreateFunc = int (*)(void**, int, int, int);
using DeleteFunc = int (*)(void*);
using DehazeFunc = int (*)(void*, SF_YUV_FRAME*, SF_YUV_FRAME*);
using SetFunc = int (*)(void*, int, int, int, int);

CompanionBinding s_binding;
// Same order as s_names: the accessors below pick entries by fixed index.
void* s_entries[4];
const char* const s_names[4] = {"DehCreateHandle", "DehDeleteHandle", "Dehazing", "DehSetParameter"};

CreateFunc Create() { return reinterpret_cast<CreateFunc>(s_entries[0]); }
DeleteFunc Delete() { return reinterpret_cast<DeleteFunc>(s_entries[1]); }
DehazeFunc Dehaze() { return reinterpret_cast<DehazeFunc>(s_entries[2]); }
SetFunc Set() { return reinterpret_cast<SetFunc>(s_entries[3]); }

} // namespace

bool CDeHazeProc::Bind()
{
    return BindCompanion(s_binding, "libdehazing.so", s_names, s_entries, 4);
}

CDeHazeProc::CDeHazeProc() : m_handle(nullptr), m_params{}, m_size{} {}

int CDeHazeProc::IsStart()
{
    return m_handle != nullptr;
}

int CDeHazeProc::Start(void* start, void*)
{
    auto* size = static_cast<ALGORITHM_SIZE_PARAM*>(start);
    // A running object is refused, as creating again would overwrite the only pointer to its
    // handle.
    if (!size || m_handle || !Bind())
        return -1;
    if (size->width <= 0 || size->height <= 0) {
        size->width = 352;
        size->height = 288;
    }
    const int result = Create()(&m_handle, size->width, size->height, 0);
    if (result != 0) {
        // Keeps IsStart at 0 whatever the failed call left in the pointer.
        m_handle = nullptr;
        return result;
    }
    m_size = *size;
    return 0;
}

int CDeHazeProc::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!m_handle)
        return -1;
    return Dehaze()(m_handle, in, out);
}

int CDeHazeProc::Stop()
{
    if (!m_handle)
        return -1;
    const int result = Delete()(m_handle);
    m_handle = nullptr;
    return result;
}

int CDeHazeProc::SetParams(int, void* params, void*)
{
    auto* p = static_cast<DEHAZE_PARAM*>(params);
    if (!m_handle || !p)
        return -1;
    const int result = Set()(m_handle, p->value[0], p->value[1], p->value[2], p->value[3]);
    if (result != 0)
        return result;
    // Stored only after the library accepted the values, since Resize sends them again.
    m_params = *p;
    return 0;
}

int CDeHazeProc::Resize(int width, int height, int)
{
    if (!m_handle)
        return -1;
    if (width == m_size.width && height == m_size.height)
        return 0;
    m_size.width = width;
    m_size.height = height;
    // The size is fixed when the handle is created, so a new size needs a new handle. Stop leaves
    // m_size and m_params alone.
    Stop();
    ALGORITHM_SIZE_PARAM size = m_size;
    if (Start(&size, nullptr) == 0) {
        DEHAZE_PARAM params = m_params;
        SetParams(0, &params, nullptr);
    }
    return 0;
}

} // namespace klplay
