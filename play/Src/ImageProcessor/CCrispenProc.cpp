/*
 * Passes frames to one function of a sharpening library, reached through a binding that all
 * objects share, with a level and mode kept per object. Process refuses work until Start has
 * succeeded.
 */
#include "CCrispenProc.h"

#include "CompanionBinding.h"

#include <algorithm>

namespace klplay {

namespace {

using CrispenFunc = int (*)(SF_YUV_FRAME*, SF_YUV_FRAME*, int, int);

CompanionBinding s_binding;
void* s_entries[1];
const char* const s_names[1] = {"CrispenImage"};

} // namespace

bool CCrispenProc::Bind()
{
    return BindCompanion(s_binding, "libCrispen.so", s_names, s_entries, 1);
}

CCrispenProc::CCrispenProc() : m_running(0), m_level(4), m_mode(0) {}

int CCrispenProc::IsStart()
{
    return m_running;
}

int CCrispenProc::Start(void* start, void* extra)
{
    if (!Bind())
        return -1;
    // A null pointer keeps the value held so far, initially level 4; a level of 9 becomes 6.
    if (start)
        m_level = std::clamp(*static_cast<int32_t*>(start), 0, 6);
    if (extra)
        m_mode = *static_cast<int32_t*>(extra);
    m_running = 1;
    return 0;
}

int CCrispenProc::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!m_running || !s_binding.bound)
        return -1;
    return reinterpret_cast<CrispenFunc>(s_entries[0])(in, out, m_level, m_mode);
}

int CCrispenProc::Stop()
{
    m_running = 0;
    return 0;
}

} // namespace klplay
