// The Direct3D 11 render: a handle of the outside drawing library "libwindraw11.so",
// which does all the drawing. The library is bound once per process.
#pragma once

#include "VideoRender/ISFVideoRender.h"

namespace klplay {

class CD3DX11Render : public ISFVideoRender {
public:
    static constexpr const char* kLibraryName = "libwindraw11.so";

    CD3DX11Render() = default;
    ~CD3DX11Render() override { Close(); }
    CD3DX11Render(const CD3DX11Render&) = delete;
    CD3DX11Render& operator=(const CD3DX11Render&) = delete;

    // 0 when the library and its four entry points are bound (then for good), else -1.
    static int LoadD3DX11Library();
    // Test seam: forgets the binding (the library stays loaded).
    static void ResetBindingForTests();

    int Open() override { return 0; }
    int Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst) override;
    int Close() override;
    int AddWindow(PLAY_HWND window) override;
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;

private:
    void* m_hRender = nullptr;
};

} // namespace klplay
