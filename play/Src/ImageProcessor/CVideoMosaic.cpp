/*
 * Masks rectangles on a picture: SetParams asks the user callback for the regions and Process
 * hands them to CImageProcessor::Mosaic, so SetParams has to run first for each picture.
 */
#include "CVideoMosaic.h"

namespace klplay {

CVideoMosaic::CVideoMosaic() : m_callback(nullptr), m_user(nullptr), m_list{} {}

int CVideoMosaic::IsStart()
{
    return m_callback != nullptr;
}

int CVideoMosaic::Start(void* start, void* extra)
{
    m_callback = reinterpret_cast<MosaicCallback>(start);
    m_user = extra;
    return 0;
}

int CVideoMosaic::Stop()
{
    m_callback = nullptr;
    m_user = nullptr;
    return 0;
}

int CVideoMosaic::SetParams(int type, void* a, void* b)
{
    if (type == 4 && m_callback && a && b) {
        m_list.count = 0;
        m_callback(*static_cast<int*>(b), *static_cast<int*>(a), &m_list, m_user);
    }
    return 0;
}

int CVideoMosaic::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!in || !out)
        return -1;
    // Without a positive block size and 1 to 32 regions there is nothing to mask, and the input
    // descriptor is assigned to the output unchanged.
    if (m_list.blockSize <= 0 || m_list.count <= 0 || m_list.count > 32) {
        *out = *in;
        return 0;
    }
    return CImageProcessor::Mosaic(in, out, &m_list) == 0 ? 0 : -1;
}

} // namespace klplay
