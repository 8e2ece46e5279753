/*
 * Feeds a port's analysis records to the overlay drawing library and has it paint the overlay that
 * belongs to the current frame. A static object registers the creator with the play front factory
 * at load time. Open has to succeed first: until then input and drawing return 0 without reaching
 * the library. Frame numbers and the frame rate come through Query, which tests can redirect.
 */
#include "IvsDrawer/CIvsDrawer.h"

#include "Common/SFLog.h"
#include "IvsDrawer/CIvsDrawerSymbol.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "klplay/PlayAPI.h"

#include <atomic>
#include <new>

namespace klplay {

namespace {

std::atomic<CIvsDrawer::QueryInfo> g_query{nullptr};

int Query(int port, int type, char* buffer, int length, int* returned)
{
    // Read once, so the null test and the call use the same pointer even when another thread swaps
    // it in between.
    CIvsDrawer::QueryInfo query = g_query.load();
    return query ? query(port, type, buffer, length, returned) : PLAY_QueryInfo(port, type, buffer, length, returned);
}

IIvsDrawerFront* CreateIvsDrawer(int port)
{
    // Running out of memory gives the factory a null pointer instead of an exception.
    return new (std::nothrow) CIvsDrawer(port);
}

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::SetIvsDrawerCreator(CreateIvsDrawer); }
} g_register;

} // namespace

void CIvsDrawer::SetQueryInfoForTests(QueryInfo query)
{
    g_query.store(query);
}

CIvsDrawer::CIvsDrawer(int port) : hWnd(0), m_nPort(port), m_bOpen(0) {}

CIvsDrawer::~CIvsDrawer()
{
    Close();
}

int CIvsDrawer::SetWindow(PLAY_HWND window)
{
    hWnd = window;
    return 0;
}

int CIvsDrawer::Open()
{
    CIvsDrawerSymbol& s = GetIvsDrawerSymbol();
    if (!s.loaded) {
        return 0;
    }
    if (m_bOpen) {
        return 1;
    }
    // Zero means failure here, unlike pStartup, where zero means success. m_bOpen stays 0, so Open
    // can be tried again.
    if (s.pOpen(m_nPort) == 0) {
        SF_LOG(2, "IVSDrawer open failed\n");
        return 0;
    }
    for (int pen = 1; pen <= 3; ++pen) {
        s.pSetPen(m_nPort, pen, -1, 0, 0);
    }
    m_bOpen = 1;
    SF_LOG(5, "IVSDrawer open success. %d\n", m_nPort);
    return 1;
}

int CIvsDrawer::Close()
{
    if (!m_bOpen) {
        return 0;
    }
    // m_bOpen is set only with a loaded binding, so the pointers used below are not null.
    CIvsDrawerSymbol& s = GetIvsDrawerSymbol();
    s.pClean(m_nPort, 0);
    s.pClose(m_nPort);
    m_bOpen = 0;
    SF_LOG(5, "IVSDrawer close success %d\n", m_nPort);
    return 0;
}

int CIvsDrawer::InputIVSInfo(const uint8_t* data, int type, int length, int /*frameId*/, int extra)
{
    if (!m_bOpen) {
        return 0;
    }
    CIvsDrawerSymbol& s = GetIvsDrawerSymbol();
    switch (type) {
    case 5: {
        int32_t frame = 0;
        int returned = 0;
        // A JSON record is tied to a frame number; when the query fails, the record is dropped and
        // 0 is returned.
        if (!Query(m_nPort, 4, reinterpret_cast<char*>(&frame), 4, &returned)) {
            SF_LOG(2, "PLAY_QueryInfo failed\n");
            return 0;
        }
        const int result = s.pInputJsonData(m_nPort, data, length, frame);
        SF_LOG(5, "IVSDrawer input json data.result=%d, framenum=%d\n", result, frame);
        break;
    }
    case 6:
        s.pInputTrackData(m_nPort, 0, data, length, extra);
        SF_LOG(5, "IVSDraser input trackdata\n");
        break;
    case 7:
    case 19:
    case 21:
        s.pInputTrackDataEx2(m_nPort, type, data, length, extra);
        SF_LOG(5, "IVsDrawer input trackex2 data\n");
        break;
    default:
        // Unknown types are ignored but still return 1, as do records whose library call reports
        // an error.
        break;
    }
    return 1;
}

int CIvsDrawer::DrawIvs(void* deviceContext)
{
    if (!m_bOpen) {
        return 0;
    }
    int32_t frame = 0;
    int returned = 0;
    if (!Query(m_nPort, 7, reinterpret_cast<char*>(&frame), 4, &returned)) {
        SF_LOG(2, "PLAY_QueryInfo failed\n");
        return 1;
    }
    int32_t rate = 0;
    // Cleared because the frame query has already filled it; the value 4 below then proves that
    // the rate query delivered a rate.
    returned = 0;
    Query(m_nPort, 2, reinterpret_cast<char*>(&rate), 4, &returned);
    CIvsDrawerSymbol& s = GetIvsDrawerSymbol();
    if (returned == 4) {
        // Three seconds' worth of frames: a rate of 25 gives 75.
        s.pSetLifeCount(m_nPort, 2, 3 * rate);
    }
    const int result = s.pDraw(m_nPort, deviceContext, hWnd, frame);
    SF_LOG(5, "IVSDrawer DRAW_Draw. result=%d, HDC=%p, HWND=%p, framenum=%d\n", result, deviceContext,
           reinterpret_cast<void*>(hWnd), frame);
    return 1;
}

} // namespace klplay
