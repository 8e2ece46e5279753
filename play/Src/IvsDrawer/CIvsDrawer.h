// The analysis overlay of a port: hands the stream's analysis records to the overlay
// drawing library and has it draw the overlay of the frame on screen into the device
// context a render passes to its draw callback.
#pragma once

#include "PlayGraph/PlayFronts.h"

namespace klplay {

class CIvsDrawer : public IIvsDrawerFront {
public:
    // The frame queries of the play graph (PLAY_QueryInfo's shape).
    typedef int (*QueryInfo)(int port, int type, char* buffer, int length, int* returned);

    explicit CIvsDrawer(int port);
    ~CIvsDrawer() override;

    int Open() override;
    int Close() override;
    int SetWindow(PLAY_HWND window) override;
    int InputIVSInfo(const uint8_t* data, int type, int length, int frameId, int extra) override;
    int DrawIvs(void* deviceContext) override;

    bool IsOpen() const { return m_bOpen != 0; }
    // Test seam: the query used for frame numbers and the frame rate; null restores it.
    static void SetQueryInfoForTests(QueryInfo query);

private:
    PLAY_HWND hWnd;
    int m_nPort;
    int m_bOpen;
};

} // namespace klplay
