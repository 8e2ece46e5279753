/*
 * Draws a planar YUV fisheye picture onto a curved mesh with one of three GLSL programs. Setters
 * only record the view mode, lens data and rotation, marking the mesh dirty where needed, so the
 * GL work of a mode change waits for the next Render3D. That call drops a dirty mesh, reapplies
 * the presets, uploads the planes, builds the mesh if there is none and draws. CreateProgramGL and
 * CreateTextures must have run first, and m_mutex guards the mode and lens data between setters
 * and drawing.
 */
#include "VideoRender/COpenGLCommon.h"

#include "Common/SFLog.h"

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <vector>

namespace klplay {

namespace {

// Maps a direction to a texture coordinate, with the lens axis along +y and the distance from the
// circle's centre growing linearly with the angle w. For a 180 degree lens and videoR = 500, f is
// about 318 pixels per radian, so w = 90 degrees lands on the rim at 500. Directions almost on the
// axis return the centre, because p.x / l would divide by nearly zero. Needs videoAngle in radians
// and above zero.
const char* kFisheyeMapping = R"(
uniform int videoWidth;
uniform int videoHeight;
uniform int videoU0;
uniform int videoV0;
uniform int videoR;
uniform float videoAngle;
vec2 fisheye(vec3 p)
{
    float f = 2.0 * float(videoR) / videoAngle;
    float w = acos(clamp(p.y / length(p), -1.0, 1.0));
    float r = f * w;
    float l = sqrt(p.x * p.x + p.z * p.z);
    if (l > -0.00001 && l < 0.000001)
        return vec2(float(videoU0) / float(videoWidth), float(videoV0) / float(videoHeight));
    return vec2((r * p.x / l + float(videoU0)) / float(videoWidth), (float(videoV0) - r * p.z / l) / float(videoHeight));
}
)";

// Samples by the unrotated position, so the picture is fixed to the mesh and turns with it.
// YTexPos is negative below the lens's edge: for a 180 degree lens the limit is y = 0.
const char* kSphereVertex = R"(
in vec3 vPosition;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
out vec2 vOutTexCoord;
out float YTexPos;
void main()
{
    gl_Position = projection * view * model * vec4(vPosition, 1.0);
    vOutTexCoord = fisheye(vPosition);
    YTexPos = vPosition.y - cos(videoAngle / 2.0);
}
)";

// Projects the sphere stereographically from its point z = 1 onto a flat plane. The model matrix
// is applied only to the sampling direction, so rotation moves the picture across the plane rather
// than the plane itself. The factor 2.0 on p.y undoes the 0.5 scale that Render3D puts into the
// model matrix for mode 28; fisheye works with ratios and needs no such correction.
const char* kPlanetVertex = R"(
in vec3 vPosition;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
out vec2 vOutTexCoord;
out float YTexPos;
void main()
{
    float X = 2.0 * vPosition.x / (1.0 - vPosition.z);
    float Y = 2.0 * vPosition.y / (1.0 - vPosition.z);
    gl_Position = projection * view * vec4(X, Y, 1.0, 1.0);
    vec4 p = model * vec4(vPosition, 1.0);
    YTexPos = 2.0 * p.y - cos(videoAngle / 2.0);
    vOutTexCoord = fisheye(p.xyz);
}
)";

// Takes its texture coordinates from the mesh rather than from the lens mapping, so the whole
// picture is spread over the surface, mirrored in x.
const char* kDoubleEyeVertex = R"(
in vec3 vPosition;
in vec2 vTexCoord;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
out vec2 vOutTexCoord;
void main()
{
    vec4 p = model * vec4(-vPosition.x, vPosition.y, vPosition.z, 1.0);
    gl_Position = projection * view * p;
    vOutTexCoord = vTexCoord;
}
)";

// Converts limited-range YUV to RGB. Luma 16 comes out near 0 and luma 235 near 1.0: (235/255 -
// 0.0625) * 1.164 is about 1.0. Each plane is a one-channel texture, hence the .r.
const char* kYuvToRgb = R"(
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
in vec2 vOutTexCoord;
vec4 yuv()
{
    float y = 1.16438355 * (texture(SamplerY, vOutTexCoord).r - 0.0625);
    float u = texture(SamplerU, vOutTexCoord).r - 0.5;
    float v = texture(SamplerV, vOutTexCoord).r - 0.5;
    return vec4(y + 1.596 * v, y - 0.391 * u - 0.813 * v, y + 2.018 * u, 1.0);
}
)";

// Paints black whatever lies outside the lens's field, where the mapping would reach beyond the
// image circle.
const char* kHorizonFragment = R"(
in float YTexPos;
void main()
{
    gl_FragColor = YTexPos < 0.0 ? vec4(0.0, 0.0, 0.0, 1.0) : yuv();
}
)";

const char* kPlainFragment = R"(
void main() { gl_FragColor = yuv(); }
)";

unsigned LoadShader(GLenum type, const std::vector<const char*>& parts)
{
    // GLEW leaves these pointers null until it has been initialised, so an early call fails here
    // instead of jumping to null.
    if (!glCreateShader || !glShaderSource || !glCompileShader) {
        SF_LOG(2, "opengl fun is NULL!\n");
        return 0;
    }
    // GLSL wants the version directive ahead of any code, so it is put in once here and the shared
    // parts carry none. GL joins the strings in order, so a part defining a function must precede
    // the part that calls it.
    std::vector<const char*> sources = {"#version 130\n"};
    sources.insert(sources.end(), parts.begin(), parts.end());
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, GLsizei(sources.size()), sources.data(), nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The buffer is zero-filled, so the log prints as a terminated string even if the driver
        // writes nothing.
        std::vector<char> log(length > 0 ? size_t(length) : 4096, 0);
        glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
        SF_LOG(2, "shader compile error is %s!\n", log.data());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns 0 on any failure with nothing left allocated. The fragment shader is not tried when the
// vertex shader failed.
unsigned BuildProgram(const std::vector<const char*>& vertex, const std::vector<const char*>& fragment,
                      bool texCoord)
{
    const GLuint vs = LoadShader(GL_VERTEX_SHADER, vertex);
    const GLuint fs = vs ? LoadShader(GL_FRAGMENT_SHADER, fragment) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Locations take effect only at link time, so they are bound before it. They must agree with
    // the attribute numbers in BuildVertexArrays.
    glBindAttribLocation(program, 0, "vPosition");
    if (texCoord) {
        glBindAttribLocation(program, 1, "vTexCoord");
    }
    glLinkProgram(program);
    // The program still holds the attached shaders; GL frees them when the program is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != 1) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Angles in degrees about the x and y axes.
struct Rotation {
    float x, y;
};

// [kind 3, 2, other][angle 220, other][flag 0, non-zero][mode 26..28]
const Rotation kRotations[3][2][2][3] = {
    {{{{-23, 0}, {334, 0}, {90, 0}}, {{-6, 0}, {373, 0}, {-16, 0}}},
     {{{-23, 0}, {335, 0}, {90, 0}}, {{-26.4f, 0}, {368, 0}, {0, 0}}}},
    {{{{252, 0}, {230, 0}, {90, 0}}, {{252, 0}, {181, -5}, {90, 0}}},
     {{{270, 0}, {270, 0}, {90, 0}}, {{252, 0}, {181, -5}, {90, 0}}}},
    {{{{210, 0}, {230, 0}, {90, 0}}, {{166, 0}, {181, -5}, {156, 0}}},
     {{{193, 0}, {230, 0}, {90, 0}}, {{193, 0}, {181, -5}, {125, 0}}}},
};

} // namespace

COpenGLCommon::COpenGLCommon()
    : m_nViewWidth(0), m_nViewHeight(0), m_bMeshDirty(0), m_nVAO(0), m_nVBO(0), m_nEBO(0), m_nIndexCount(0),
      m_fRotX(0), m_fRotY(0), m_fRotZ(0), m_nStereoViewMode(0), m_nTexY(0), m_nTexU(0), m_nTexV(0),
      m_nProgramSphere(0), m_nProgramPlanet(0), m_nProgramDoubleEye(0), m_fish{}
{
}

// The result is stored in the member that Render3D selects by view mode: 1 serves modes 26 and 27,
// 2 serves mode 28, 3 serves modes 29 to 31.
int COpenGLCommon::CreateProgramGL(int program)
{
    unsigned made = 0;
    switch (program) {
    case 1:
        made = m_nProgramSphere = BuildProgram({kFisheyeMapping, kSphereVertex}, {kYuvToRgb, kHorizonFragment}, false);
        break;
    case 2:
        made = m_nProgramPlanet = BuildProgram({kFisheyeMapping, kPlanetVertex}, {kYuvToRgb, kHorizonFragment}, false);
        break;
    case 3:
        made = m_nProgramDoubleEye = BuildProgram({kDoubleEyeVertex}, {kYuvToRgb, kPlainFragment}, true);
        break;
    default:
        SF_LOG(2, "create gl program mode %d is not reloved!\n", program);
        return 0;
    }
    if (!made) {
        SF_LOG(2, "create gl program failed, mode is %d!\n", program);
        return 0;
    }
    return 1;
}

void COpenGLCommon::CreateTextures()
{
    unsigned* textures[3] = {&m_nTexY, &m_nTexU, &m_nTexV};
    for (unsigned* t : textures) {
        glGenTextures(1, t);
        glBindTexture(GL_TEXTURE_2D, *t);
        // Only level 0 is ever uploaded. With the default mipmap filter the textures would be
        // incomplete and could not be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void COpenGLCommon::InitViewport(int width, int height)
{
    m_nViewWidth = width;
    m_nViewHeight = height;
    glViewport(0, 0, width, height);
}

void COpenGLCommon::SetViewport(int width, int height)
{
    InitViewport(width, height);
    // The preset camera distance depends on the view's proportions, so a new size needs new
    // presets. This also puts the rotation about x and y back to its preset; with the stereo flag
    // set, both are kept.
    if (m_nStereoViewMode == 0) {
        UpdatePresets();
    }
}

void COpenGLCommon::SetViewMode(int mode)
{
    CSFAutoMutexLock lock(m_mutex);
    if (mode != m_fish.nViewMode) {
        m_bMeshDirty = 1;
    }
    m_fish.nViewMode = mode;
}

void COpenGLCommon::SetFishParam(const FISH_RENDER_PARAM* param)
{
    if (!param) {
        return;
    }
    CSFAutoMutexLock lock(m_mutex);
    // The mounting type does not shape the mesh, but it selects the preset rotation, and the dirty
    // flag makes Render3D reapply presets through ReleaseMesh.
    if (param->nViewMode != m_fish.nViewMode || param->nMountType != m_fish.nMountType) {
        m_bMeshDirty = 1;
    }
    m_fish = *param;
}

void COpenGLCommon::SetStereoViewMode(int flag)
{
    m_nStereoViewMode = flag;
    UpdatePresets();
}

void COpenGLCommon::SetRotate(float x, float y, float z)
{
    m_fRotX = x;
    m_fRotY = y;
    m_fRotZ = z;
}

void COpenGLCommon::GetRotate(float* x, float* y, float* z) const
{
    *x = m_fRotX;
    *y = m_fRotY;
    *z = m_fRotZ;
}

void COpenGLCommon::UpdatePresets()
{
    const int mode = m_fish.nViewMode;
    // Other modes have no presets, so the camera and rotation stay as they are.
    if (mode < 26 || mode > 31) {
        return;
    }
    if (mode >= 29) {
        m_fRotX = 0;
        m_fRotY = -90;
    } else {
        const int kind = m_fish.nMountType == 3 ? 0 : m_fish.nMountType == 2 ? 1 : 2;
        // The mode index stays within 0 to 2, as modes from 29 on took the other branch. Mount
        // type 3, angle 220, flag 0 and mode 27 read kRotations[0][0][0][1], which is 334 degrees
        // about x.
        const Rotation& r = kRotations[kind][m_fish.nAngle == 220 ? 0 : 1][m_nStereoViewMode ? 1 : 0][mode - 26];
        m_fRotX = r.x;
        m_fRotY = r.y;
    }
    // A 1920x1080 view gives 1080 * 2.414 / 1920, about 1.36. A view without width gives 0 instead
    // of a division by zero.
    const float distance = m_nViewWidth > 0 ? float(m_nViewHeight) * 2.414f / float(m_nViewWidth) : 0.0f;
    m_camera.SetMode(mode, m_nStereoViewMode, distance, float(m_fish.nAngle), m_fish.nMountType);
}

void COpenGLCommon::BuildMesh(int mode, float lensAngle, std::vector<float>* vertices, std::vector<uint32_t>* indices)
{
    const float pi = 3.1415927f;
    vertices->clear();
    indices->clear();
    vertices->reserve(size_t(kRows + 1) * (kColumns + 1) * 8);
    // Both loops include their end value, giving 321 x 641 vertices. The last column repeats the
    // position of the first but has u = 1, so the texture closes without running backwards across
    // the seam.
    for (int i = 0; i <= kRows; ++i) {
        for (int j = 0; j <= kColumns; ++j) {
            const float u = float(j) / kColumns, v = float(i) / kRows;
            const float phi = 2 * pi * u;
            // Half the lens angle is reached on the last row: for 180 degrees theta runs from 0 to
            // pi / 2, for 220 up to 110 degrees.
            const float theta = v * lensAngle / 360.0f * pi;
            float x = 0, y = 0, z = 0;
            switch (mode) {
            case 26:
                x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
                break;
            case 27:
                // A cylinder of radius 1 whose height follows the lens angle; mode 30 is the same
                // but always runs from y = 1 to -1.
                x = std::cos(phi), y = std::cos(theta), z = std::sin(phi);
                break;
            case 30:
                x = std::cos(phi), y = std::cos(v * pi), z = std::sin(phi);
                break;
            case 28:
            case 29:
            case 31:
                // A full sphere, whatever the lens angle.
                x = std::sin(v * pi) * std::cos(phi), y = std::cos(v * pi), z = std::sin(v * pi) * std::sin(phi);
                break;
            default:
                break;
            }
            const float vertex[8] = {x, y, z, x, y, z, u, v};
            vertices->insert(vertices->end(), vertex, vertex + 8);
        }
    }
    indices->reserve(size_t(kRows) * (kColumns + 1) * 2);
    for (int s = 0; s < kRows; ++s) {
        for (int k = 0; k <= kColumns; ++k) {
            // Even rows run left to right and odd rows right to left, so the single strip goes on
            // from the column where the last row ended and needs no restart index. The total is
            // 320 * 641 * 2 = 410240 indices.
            const int j = (s % 2 == 0) ? k : kColumns - k;
            const uint32_t top = uint32_t(s * (kColumns + 1) + j), bottom = uint32_t((s + 1) * (kColumns + 1) + j);
            if (s % 2 == 0) {
                indices->push_back(top);
                indices->push_back(bottom);
            } else {
                indices->push_back(bottom);
                indices->push_back(top);
            }
        }
    }
}

void COpenGLCommon::ReleaseMesh()
{
    // A dirty mesh means the mode or mounting changed, so the rotation and camera are reset along
    // with it. The caller holds m_mutex.
    UpdatePresets();
    if (m_nVBO) glDeleteBuffers(1, &m_nVBO);
    if (m_nEBO) glDeleteBuffers(1, &m_nEBO);
    if (m_nVAO) glDeleteVertexArrays(1, &m_nVAO);
    // A zero m_nVAO is what makes Render3D build the new mesh.
    m_nVBO = m_nEBO = m_nVAO = 0;
    m_bMeshDirty = 0;
}

void COpenGLCommon::BuildVertexArrays()
{
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    BuildMesh(m_fish.nViewMode, float(m_fish.nAngle), &vertices, &indices);
    glGenVertexArrays(1, &m_nVAO);
    glGenBuffers(1, &m_nVBO);
    glGenBuffers(1, &m_nEBO);
    glBindVertexArray(m_nVAO);
    glBindBuffer(GL_ARRAY_BUFFER, m_nVBO);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    // The vertex array records this binding, so it must be made while m_nVAO is bound; drawing
    // then needs only the vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_nEBO);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    // A vertex is 8 floats, 32 bytes, with its position first. The texture coordinate follows six
    // floats, at byte 24.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
    glEnableVertexAttribArray(0);
    // Only the double eye program reads attribute 1. A mode change rebuilds the arrays, so this
    // choice stays in step with the mode.
    if (m_fish.nViewMode >= 29) {
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<void*>(24));
        glEnableVertexAttribArray(1);
    }
    glBindVertexArray(0);
    m_nIndexCount = int(indices.size());
}

void COpenGLCommon::Render3D(const GL_PICTURE* picture)
{
    SF_LOG(6, "COpenGLCommon::render3D\n");
    CSFAutoMutexLock lock(m_mutex);
    // Done before the mode and matrices are read, since ReleaseMesh replaces the rotation and
    // camera presets.
    if (m_bMeshDirty) {
        ReleaseMesh();
    }
    const int mode = m_fish.nViewMode;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glm::mat4 model(1.0f);
    // glm multiplies on the right, so the last rotation reaches the vertex first: z, x, y in mode
    // 28 and z, y, x in the others.
    if (mode == 28) {
        model = glm::scale(model, glm::vec3(0.5f));
        model = glm::rotate(model, glm::radians(m_fRotY), glm::vec3(0, 1, 0));
        model = glm::rotate(model, glm::radians(m_fRotX), glm::vec3(1, 0, 0));
    } else {
        model = glm::rotate(model, glm::radians(m_fRotX), glm::vec3(1, 0, 0));
        model = glm::rotate(model, glm::radians(m_fRotY), glm::vec3(0, 1, 0));
    }
    model = glm::rotate(model, glm::radians(m_fRotZ), glm::vec3(0, 0, 1));
    const glm::mat4 view = m_camera.GetViewMatrix();
    const float aspect = m_nViewHeight > 0 ? float(m_nViewWidth) / float(m_nViewHeight) : 1.0f;
    const glm::mat4 projection = glm::perspective(glm::radians(m_camera.fovy), aspect, 0.1f, 100.0f);

    unsigned program = 0;
    if (mode == 26 || mode == 27) {
        program = m_nProgramSphere;
    } else if (mode == 28) {
        program = m_nProgramPlanet;
    } else if (mode >= 29 && mode <= 31) {
        program = m_nProgramDoubleEye;
    }
    // The clear has already happened, so without a picture or program the view shows the plain
    // background.
    if (!program || !picture) {
        return;
    }
    // Each plane at its own stride: only the visible width is uploaded.
    const int cw = (picture->nWidth + 1) / 2, ch = (picture->nHeight + 1) / 2;
    const struct {
        unsigned texture;
        const uint8_t* data;
        int width, height, stride;
    } planes[3] = {{m_nTexY, picture->pY, picture->nWidth, picture->nHeight, picture->nStride},
                   {m_nTexU, picture->pU, cw, ch, picture->nUStride},
                   {m_nTexV, picture->pV, cw, ch, picture->nVStride}};
    // Rows may start at any byte, as strides need not be multiples of 4. The row length counts
    // pixels, which equals the stride in bytes because a sample is one byte.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, planes[i].texture);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, planes[i].stride);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, planes[i].width, planes[i].height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     planes[i].data);
    }
    // Back to the default, or later uploads elsewhere in this context would use the last chroma
    // stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "model"), 1, GL_FALSE, glm::value_ptr(model));
    glUniformMatrix4fv(glGetUniformLocation(program, "view"), 1, GL_FALSE, glm::value_ptr(view));
    glUniformMatrix4fv(glGetUniformLocation(program, "projection"), 1, GL_FALSE, glm::value_ptr(projection));
    // Samplers take texture unit numbers, matching the order of the planes. A uniform a program
    // lacks yields location -1, which GL ignores, so one list serves all the programs.
    glUniform1i(glGetUniformLocation(program, "SamplerY"), 0);
    glUniform1i(glGetUniformLocation(program, "SamplerU"), 1);
    glUniform1i(glGetUniformLocation(program, "SamplerV"), 2);
    glUniform1i(glGetUniformLocation(program, "videoStride"), picture->nStride);
    glUniform1i(glGetUniformLocation(program, "videoWidth"), picture->nWidth);
    glUniform1i(glGetUniformLocation(program, "videoHeight"), picture->nHeight);
    glUniform1f(glGetUniformLocation(program, "videoAngle"), float(m_fish.nAngle) * 3.1415926f / 180.0f);
    // The circle is given in 1/8192 of the picture's width and height; the textures hold
    // exactly the visible width.
    glUniform1i(glGetUniformLocation(program, "videoU0"),
                int((uint32_t(picture->nWidth) * uint32_t(m_fish.nCenterX)) >> 13));
    glUniform1i(glGetUniformLocation(program, "videoV0"),
                int((uint32_t(picture->nHeight) * uint32_t(m_fish.nCenterY)) >> 13));
    glUniform1i(glGetUniformLocation(program, "videoR"),
                int((uint32_t(picture->nHeight) * uint32_t(m_fish.nRadius)) >> 13));
    // Built on first use, and again after ReleaseMesh or ReleaseAll cleared the name.
    if (!m_nVAO) {
        BuildVertexArrays();
    }
    glBindVertexArray(m_nVAO);
    glDrawElements(GL_TRIANGLE_STRIP, m_nIndexCount, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
}

void COpenGLCommon::ReleaseAll()
{
    CSFAutoMutexLock lock(m_mutex);
    if (m_nProgramSphere) glDeleteProgram(m_nProgramSphere);
    if (m_nProgramPlanet) glDeleteProgram(m_nProgramPlanet);
    if (m_nProgramDoubleEye) glDeleteProgram(m_nProgramDoubleEye);
    m_nProgramSphere = m_nProgramPlanet = m_nProgramDoubleEye = 0;
    unsigned textures[3] = {m_nTexY, m_nTexU, m_nTexV};
    // The three textures are created together, so the first name stands for all of them.
    if (m_nTexY) glDeleteTextures(3, textures);
    m_nTexY = m_nTexU = m_nTexV = 0;
    if (m_nVBO) glDeleteBuffers(1, &m_nVBO);
    if (m_nEBO) glDeleteBuffers(1, &m_nEBO);
    if (m_nVAO) glDeleteVertexArrays(1, &m_nVAO);
    m_nVBO = m_nEBO = m_nVAO = 0;
    // The next Render3D goes through ReleaseMesh and starts again from the presets of the current
    // mode.
    m_bMeshDirty = 1;
}

} // namespace klplay
