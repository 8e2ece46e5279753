// The OpenGL core of the 3D fisheye views: the circular fisheye picture as three R8
// textures, mapped by GLSL programs onto a hemisphere, cylinder, planet view or sphere,
// seen through a movable camera. The owner keeps the context current around every call
// that touches GL.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoRender/CCamera.h"
#include "VideoRender/ISFVideoRender.h"

#include <cstdint>
#include <vector>

namespace klplay {

// A picture as the core draws it: planes with their own strides (so pictures whose
// chroma rows are padded are not sheared), luma width and height.
struct GL_PICTURE {
    const uint8_t* pY;
    const uint8_t* pU;
    const uint8_t* pV;
    int32_t nStride;
    int32_t nUStride;
    int32_t nVStride;
    int32_t nWidth;
    int32_t nHeight;
};

class COpenGLCommon {
public:
    static constexpr int kRows = 320;
    static constexpr int kColumns = 640;

    COpenGLCommon();
    ~COpenGLCommon() = default; // ReleaseAll with the context current

    // 1 hemisphere, 2 planet, 3 double eye; 1 built, 0 failed.
    int CreateProgramGL(int program);
    void CreateTextures();
    void SetViewport(int width, int height);
    // Records the view size without presets and sets the viewport.
    void InitViewport(int width, int height);
    void SetViewMode(int mode);
    void SetFishParam(const FISH_RENDER_PARAM* param);
    void SetStereoViewMode(int flag);
    void SetFovy(float degrees) { m_camera.fovy = degrees; }
    float GetFovy() const { return m_camera.fovy; }
    void SetEye(int axis, float d) { m_camera.SetEye(axis, d); }
    float GetEye(int axis) const { return m_camera.GetEye(axis); }
    void SetRotate(float x, float y, float z);
    void GetRotate(float* x, float* y, float* z) const;
    void Look(float dx, float dy) { m_camera.Look(dx, dy, true); }
    void Render3D(const GL_PICTURE* picture);
    void ReleaseAll();
    void MarkMeshDirty() { m_bMeshDirty = 1; }
    int ViewWidth() const { return m_nViewWidth; }
    int ViewHeight() const { return m_nViewHeight; }
    int ViewMode() const { return m_fish.nViewMode; }
    const CCamera& Camera() const { return m_camera; }

    // The presets of the current mode, mounting kind and flag (without GL).
    void UpdatePresets();
    // The mesh of a view mode: 8 floats per vertex (position, position, texture
    // coordinate), indices of one triangle strip.
    static void BuildMesh(int mode, float lensAngle, std::vector<float>* vertices, std::vector<uint32_t>* indices);

private:
    void ReleaseMesh();
    void BuildVertexArrays();

    int m_nViewWidth, m_nViewHeight;
    int m_bMeshDirty;
    unsigned m_nVAO, m_nVBO, m_nEBO;
    int m_nIndexCount;
    float m_fRotX, m_fRotY, m_fRotZ;
    CCamera m_camera;
    int m_nStereoViewMode;
    unsigned m_nTexY, m_nTexU, m_nTexV;
    unsigned m_nProgramSphere, m_nProgramPlanet, m_nProgramDoubleEye;
    FISH_RENDER_PARAM m_fish;
    CSFMutex m_mutex;
};

} // namespace klplay
