// The render of last resort: each picture becomes a top-down BGR24 picture in memory,
// which is stretched to the window's client size as BGRX and put with XPutImage.
#pragma once

#include "SF_Platform/CSFMutex.h"
#include "VideoRender/CPictureReduce.h"
#include "VideoRender/CXConnection.h"
#include "VideoRender/ISFVideoRender.h"

#include <cstdint>
#include <vector>

struct SwsContext;

namespace klplay {

struct RGB24_BUFFER {
    uint8_t* pData;
    int32_t nPadding; // bytes after 3 x width in each row
    int32_t nWidth;
    int32_t nHeight;
};

class CGDIRender : public ISFVideoRender {
public:
    static constexpr int kOutOfMemory = 6;
    static constexpr int kNoDrawObject = 8;

    CGDIRender();
    ~CGDIRender() override;
    CGDIRender(const CGDIRender&) = delete;
    CGDIRender& operator=(const CGDIRender&) = delete;

    int Open() override { return 0; }
    // 0 shown (or no window), 6 out of memory, 8 the window cannot be drawn to.
    int Render(SF_YUV_FRAME* picture, const SF_RECT* src, const SF_RECT* dst) override;
    int Close() override;
    // Binds the window; -1 when no display can be opened or the window cannot be read.
    int AddWindow(PLAY_HWND window) override;
    int SetVideoRenderCallback(ISFVideoRenderCallback* callback, int region) override;

    // The BGR24 picture of the last Render (rows 3 x width + padding bytes apart).
    const RGB24_BUFFER& Rgb() const { return m_rgb; }
    // True when the last conversion used the own converter (no scaler for the size).
    bool UsedOwnConverter() const { return m_pScaler == nullptr; }

private:
    int FitRgb(int width, int height);
    void ConvertPicture(const SF_YUV_FRAME* picture);
    int Show(const SF_RECT* src);
    void CallDraw(void* deviceContext);

    RGB24_BUFFER m_rgb;
    PLAY_HWND hWnd;
    CXConnection m_display;
    ISFVideoRenderCallback* m_pCallback;
    int m_nRegion;
    CSFMutex m_mutex;
    int m_nLastWidth, m_nLastHeight;
    SwsContext* m_pScaler;   // YUV 4:2:0 to BGR24 at the same size; null for odd sizes
    SwsContext* m_pStretch;  // BGR24 part to BGRX client size
    std::vector<uint8_t> m_image;
    CPictureReduce m_reduce;
};

} // namespace klplay
