// The GL side of a YUV surface: textures for one surface format (P010: R16 + RG16, YV12:
// three R8, YUY2/UYVY: RGBA8 at half width), a program converting studio-range BT.601 to
// RGB, and the BGRA overlay layer a draw callback paints, blended over the picture.
// Every call needs the owner's context current.
#pragma once

#include "PlayGraph/PlayFronts.h"

#include <cstdint>

namespace klplay {

class CGlYuvSurface {
public:
    CGlYuvSurface() = default;
    ~CGlYuvSurface() = default; // Release with the context current
    CGlYuvSurface(const CGlYuvSurface&) = delete;
    CGlYuvSurface& operator=(const CGlYuvSurface&) = delete;

    // Textures of width x height for the FourCC; false when GL cannot make them.
    bool Create(uint32_t fourcc, int width, int height);
    void Release();
    bool Valid() const { return m_program != 0; }

    // Uploads a surface laid out as CSurfaceCopy writes it.
    void Upload(const uint8_t* surface, int pitch);
    // Draws the src part of the picture (null: all) stretched over the viewport rectangle
    // dst of a target of targetWidth x targetHeight (null: all), filtered bilinearly.
    void Draw(const SF_RECT* src, const SF_RECT* dst, int targetWidth, int targetHeight);
    // Blends a BGRA layer of the target's size over it.
    void DrawLayer(const uint8_t* bgra, int width, int height);

private:
    uint32_t m_fourcc = 0;
    int m_width = 0, m_height = 0;
    unsigned m_textures[3] = {0, 0, 0};
    unsigned m_program = 0;
    unsigned m_layerProgram = 0;
    unsigned m_layerTexture = 0;
};

} // namespace klplay
