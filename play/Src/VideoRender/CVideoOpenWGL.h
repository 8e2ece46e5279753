// The OpenGL render (type 4): draws the 3D fisheye views with the OpenGL core while a
// view mode 26..31 is set, and hands every other picture to an inner render (Direct3D,
// else DirectDraw, else GDI). Its GL target is a child window with a context of its own.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoRender/CGlxSwapChain.h"
#include "VideoRender/COpenGLCommon.h"
#include "VideoRender/CPictureReduce.h"
#include "VideoRender/CXConnection.h"
#include "VideoRender/ISFVideoRender.h"

namespace klplay {

class CVideoOpenWGL : public ISFVideoRender, public IChangeView {
public:
    CVideoOpenWGL();
    ~CVideoOpenWGL() override;
    CVideoOpenWGL(const CVideoOpenWGL&) = delete;
    CVideoOpenWGL& operator=(const CVideoOpenWGL&) = delete;

    int Open() override;
    int Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst) override;
    int Close() override;
    int AddWindow(PLAY_HWND window) override;
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;
    int QueryInterface(int type, void** out) override;

    int SetStereoPerspectiveFovy(float degrees) override;
    int SetStereoEyeMoveDistance(int axis, float distance) override;
    int SetStereoRotate(float x, float y, float z) override;
    int SetStereoView(float dx, float dy) override;
    int SetCalibratMode(int mode) override;
    int SetStereoViewMode(int flag) override;
    int GetStereoPerspectiveFovy(float* out) override;
    int GetStereoEyeMoveDistance(int axis, float* out) override;
    int GetStereoRotate(float* x, float* y, float* z) override;
    int SetFishRenderParam(FISH_RENDER_PARAM* param) override;

    ISFVideoRender* InnerRender() const { return m_poRender; }
    bool GLActive() const { return m_bGLActive != 0; }
    const COpenGLCommon& Core() const { return m_gl; }
    // Test seam: OpenGL initialisation fails as if GLEW could not bind.
    static void FailGlewForTests(bool fail);

private:
    int InitOpenGL();
    void ReleaseOpenGL();
    int DrawGL(const SF_YUV_FRAME* picture);

    CXConnection m_display;
    CGlxSwapChain m_swapChain;     // the context and its child window
    PLAY_HWND hWnd;
    int m_bGLReady;
    ISFVideoRender* m_poRender;
    CSFMutex m_mutex;
    COpenGLCommon m_gl;
    int m_bGLActive;
    CPictureReduce m_reduce;
};

} // namespace klplay
