/*
 * Draws YUV surfaces with OpenGL, leaving the colour conversion to a fragment shader. Create
 * compiles the two programs and allocates textures for one format and size; Upload then refills
 * those textures for each picture, and Draw renders them as a quad. DrawLayer blends an overlay
 * and has to follow Draw, which paints opaquely and would cover it. The format and size stored by
 * Create decide how Upload splits the surface and which shader branch Draw selects, so a change of
 * either needs a new Create.
 */
#include "VideoRender/CGlYuvSurface.h"

#include "Common/SFLog.h"
#include "VideoRender/CGlxSwapChain.h"
#include "VideoRender/CSurfaceCopy.h"

#include <GL/glew.h>


namespace klplay {

namespace {

// Positions arrive as clip coordinates already, so placing and scaling the picture is left to the
// viewport.
const char* kVertex = R"(#version 120
attribute vec2 position;
attribute vec2 coord;
varying vec2 uv;
void main() { uv = coord; gl_Position = vec4(position, 0.0, 1.0); }
)";

// format: 0 planar three R8, 1 luma R16 + chroma RG16, 2 YUY2, 3 UYVY (RGBA8, half width).
const char* kFragment = R"(#version 120
uniform sampler2D t0;
uniform sampler2D t1;
uniform sampler2D t2;
uniform int format;
uniform float width;
varying vec2 uv;
void main() {
    float y; float u; float v;
    if (format == 0) {
        y = texture2D(t0, uv).r; u = texture2D(t1, uv).r; v = texture2D(t2, uv).r;
    } else if (format == 1) {
        y = texture2D(t0, uv).r; vec2 c = texture2D(t1, uv).rg; u = c.r; v = c.g;
    } else {
        float px = floor(uv.x * width);
        float pair = floor(px / 2.0);
        vec4 t = texture2D(t0, vec2((pair + 0.5) / ceil(width / 2.0), uv.y));
        bool odd = mod(px, 2.0) >= 1.0;
        if (format == 2) { y = odd ? t.b : t.r; u = t.g; v = t.a; }
        else { y = odd ? t.a : t.g; u = t.r; v = t.b; }
    }
    y = max(y * 255.0 - 16.0, 0.0) * 1.164383;
    u = u * 255.0 - 128.0;
    v = v * 255.0 - 128.0;
    vec3 rgb = vec3(y + 1.596027 * v, y - 0.391762 * u - 0.812968 * v, y + 2.017232 * u);
    gl_FragColor = vec4(clamp(rgb / 255.0, 0.0, 1.0), 1.0);
}
)";

// Passes the texel through with its alpha, which DrawLayer's blending needs.
const char* kLayerFragment = R"(#version 120
uniform sampler2D t0;
varying vec2 uv;
void main() { gl_FragColor = texture2D(t0, uv); }
)";

// Links the shared vertex shader with the given fragment shader. Returns 0 on failure, with the
// shaders and program made so far deleted.
unsigned Compile(const char* fragment)
{
    auto shader = [](GLenum type, const char* text) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[512] = {};
            glGetShaderInfoLog(s, sizeof(log), nullptr, log);
            SF_LOG(2, "shader compile failed: %s\n", log);
            glDeleteShader(s);
            return 0u;
        }
        return s;
    };
    const GLuint vs = shader(GL_VERTEX_SHADER, kVertex), fs = shader(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Both programs get the fixed locations 0 and 1 that Quad feeds. The binding takes effect at
    // linking, so it must come before glLinkProgram.
    glBindAttribLocation(program, 0, "position");
    glBindAttribLocation(program, 1, "coord");
    glLinkProgram(program);
    // The shaders stay alive while attached to the program, so they can be released here whether
    // or not linking succeeded.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Allocates storage without content. The filter must be set, since GL's default minifying filter
// expects mipmaps and the texture would be incomplete without them; clamping keeps linear
// filtering from mixing in the opposite edge.
void Texture(unsigned id, GLint internal, int w, int h, GLenum format, GLenum type, GLint filter)
{
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
}

// Draws a strip over the whole viewport in the order top left, top right, bottom left, bottom
// right. (u0, v0) goes to the top left, so the first uploaded row appears at the top although GL
// counts upwards. The arrays are read from client memory, so no buffer may be bound to
// GL_ARRAY_BUFFER.
void Quad(float u0, float v0, float u1, float v1)
{
    const GLfloat position[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
    const GLfloat coord[8] = {u0, v0, u1, v0, u0, v1, u1, v1};
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, position);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, coord);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
}

} // namespace

bool CGlYuvSurface::Create(uint32_t fourcc, int width, int height)
{
    Release();
    // The shader entry points are loaded by GLEW, so this must succeed before Compile.
    if (!CGlxSwapChain::InitGlew()) {
        return false;
    }
    // The conversion expands studio range: luma 16 becomes 0 and 235 becomes 219 x 1.164383 = 255.
    // P010 samples hold their ten bits at the top of the word, so black, 64 x 64 = 4096, reads as
    // about 15.9 on the same scale and is clamped to 0.
    m_program = Compile(kFragment);
    m_layerProgram = Compile(kLayerFragment);
    if (!m_program || !m_layerProgram) {
        Release();
        return false;
    }
    m_fourcc = fourcc;
    m_width = width;
    m_height = height;
    // Halves are rounded up so that an odd last column or row keeps its chroma: 5 x 3 gives 3 x 2.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    glGenTextures(3, m_textures);
    glGenTextures(1, &m_layerTexture);
    switch (fourcc) {
    case FOURCC_YV12:
        Texture(m_textures[0], GL_R8, width, height, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR);
        Texture(m_textures[1], GL_R8, cw, ch, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR);
        Texture(m_textures[2], GL_R8, cw, ch, GL_RED, GL_UNSIGNED_BYTE, GL_LINEAR);
        break;
    case FOURCC_P010:
        Texture(m_textures[0], GL_R16, width, height, GL_RED, GL_UNSIGNED_SHORT, GL_LINEAR);
        Texture(m_textures[1], GL_RG16, cw, ch, GL_RG, GL_UNSIGNED_SHORT, GL_LINEAR);
        break;
    case FOURCC_YUY2:
    case FOURCC_UYVY:
        // One texel holds two pixels, so linear filtering would blend the luma of different pairs;
        // the shader picks the pixel itself.
        Texture(m_textures[0], GL_RGBA8, cw, height, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        break;
    default:
        Release();
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // glTexImage2D returns nothing, so a refused format or size is found only through the error
    // flag.
    if (glGetError() != GL_NO_ERROR) {
        Release();
        return false;
    }
    return true;
}

// May be called repeatedly. On a new object all names are 0 and no GL function is called, which
// matters because Create calls this before GLEW is initialised.
void CGlYuvSurface::Release()
{
    if (m_textures[0] || m_layerTexture) {
        glDeleteTextures(3, m_textures);
        glDeleteTextures(1, &m_layerTexture);
    }
    if (m_program) glDeleteProgram(m_program);
    if (m_layerProgram) glDeleteProgram(m_layerProgram);
    m_textures[0] = m_textures[1] = m_textures[2] = m_layerTexture = 0;
    m_program = m_layerProgram = 0;
}

// Needs a successful Create, and a surface of the format and size given there.
void CGlYuvSurface::Upload(const uint8_t* surface, int pitch)
{
    const int cw = (m_width + 1) / 2, ch = (m_height + 1) / 2;
    // Rows follow each other without rounding: a YV12 pitch of 322 has chroma rows of 161 bytes,
    // which the default alignment of 4 would read as 164.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // rowPixels counts pixels, not bytes, so the callers divide the pitch by the pixel size: 2
    // bytes for P010 luma, 4 for its chroma pairs and for packed texels.
    auto put = [](unsigned id, int w, int h, int rowPixels, GLenum format, GLenum type, const uint8_t* data) {
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, data);
    };
    switch (m_fourcc) {
    case FOURCC_YV12: {
        // V lies before U in YV12. For 6 x 4 with pitch 8, V starts at 32 and U at 32 + 4 x 2 =
        // 40.
        const uint8_t* v = surface + size_t(pitch) * m_height;
        const uint8_t* u = v + size_t(pitch / 2) * ch;
        put(m_textures[0], m_width, m_height, pitch, GL_RED, GL_UNSIGNED_BYTE, surface);
        put(m_textures[1], cw, ch, pitch / 2, GL_RED, GL_UNSIGNED_BYTE, u);
        put(m_textures[2], cw, ch, pitch / 2, GL_RED, GL_UNSIGNED_BYTE, v);
        break;
    }
    case FOURCC_P010:
        put(m_textures[0], m_width, m_height, pitch / 2, GL_RED, GL_UNSIGNED_SHORT, surface);
        put(m_textures[1], cw, ch, pitch / 4, GL_RG, GL_UNSIGNED_SHORT, surface + size_t(pitch) * m_height);
        break;
    default:
        // The surface's pitch holds every pair (an odd width's last pair is half filled).
        put(m_textures[0], cw, m_height, pitch / 4, GL_RGBA, GL_UNSIGNED_BYTE, surface);
        break;
    }
    // DrawLayer uploads without setting a row length and relies on this reset.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// An empty or inverted rectangle counts as null. Neither rectangle is clipped here.
void CGlYuvSurface::Draw(const SF_RECT* src, const SF_RECT* dst, int targetWidth, int targetHeight)
{
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (src && src->right > src->left && src->bottom > src->top) {
        // Texture coordinates are fractions of the picture: columns 160 to 480 of 640 give 0.25 to
        // 0.75.
        u0 = float(src->left) / float(m_width);
        u1 = float(src->right) / float(m_width);
        v0 = float(src->top) / float(m_height);
        v1 = float(src->bottom) / float(m_height);
    }
    if (dst && dst->right > dst->left && dst->bottom > dst->top) {
        // GL measures the viewport from the bottom edge: top 100 and bottom 300 in a target 480
        // high give y = 180 and height 200.
        glViewport(dst->left, targetHeight - dst->bottom, dst->right - dst->left, dst->bottom - dst->top);
    } else {
        glViewport(0, 0, targetWidth, targetHeight);
    }
    glDisable(GL_BLEND);
    glUseProgram(m_program);
    const int format = m_fourcc == FOURCC_YV12 ? 0 : m_fourcc == FOURCC_P010 ? 1 : m_fourcc == FOURCC_YUY2 ? 2 : 3;
    glUniform1i(glGetUniformLocation(m_program, "format"), format);
    // The packed formats need the width to find a pixel's pair. With width 5, uv.x 0.5 is pixel 2
    // in pair 1, sampled at (1 + 0.5) / 3 = 0.5, the centre of the second texel; pixel 2 is even,
    // so YUY2 takes its luma from r.
    glUniform1f(glGetUniformLocation(m_program, "width"), float(m_width));
    // The samplers t0 to t2 get units 0 to 2. All three are bound for every format, but the shader
    // reads just those its branch uses.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, m_textures[i]);
        const char name[3] = {'t', char('0' + i), 0};
        glUniform1i(glGetUniformLocation(m_program, name), i);
    }
    Quad(u0, v0, u1, v1);
    // Upload and DrawLayer bind textures without choosing a unit, so unit 0 must be active again.
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
}

void CGlYuvSurface::DrawLayer(const uint8_t* bgra, int width, int height)
{
    glViewport(0, 0, width, height);
    glBindTexture(GL_TEXTURE_2D, m_layerTexture);
    // This texture is not set up through Texture(), so its filters are set here. Nearest suffices
    // because layer and viewport have the same size, one texel per pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Storage is specified anew on each call, so the layer may change size between calls.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    glEnable(GL_BLEND);
    // Colours are expected not to be multiplied by alpha: alpha 0 leaves the picture as it is, 255
    // replaces it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(m_layerProgram);
    glUniform1i(glGetUniformLocation(m_layerProgram, "t0"), 0);
    Quad(0, 0, 1, 1);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
}

} // namespace klplay
